/*
 * Sends one GET per Start, with at most 5 redirects and a transfer time-out, and emits finished
 * once per reply that is still connected. A newer Start disconnects and aborts the older reply
 * first, so only the latest test reports.
 */
#include "console/Sheets/UrlTester.h"

#include <QNetworkReply>
#include <QNetworkRequest>

UrlTester::UrlTester(QObject* parent, int timeoutMs) : QObject(parent), timeoutMs_(timeoutMs) {}

void UrlTester::Start(const QUrl& url) {
  if (reply_) {
    // The disconnect comes before the abort, so the finished signal that abort raises does not
    // reach the handler.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  QNetworkRequest request(url);
  request.setMaximumRedirectsAllowed(5);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(timeoutMs_);
  reply_ = manager_.get(request);
  QNetworkReply* reply = reply_;
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    // reply_ is cleared only if no newer test has replaced it.
    if (reply_ == reply) reply_ = nullptr;
    // A status of 0 means no HTTP answer (network error or time-out) and counts as failure. For
    // example, 200 succeeds and 404 fails.
    emit finished(status > 0 && status < 400);
  });
}

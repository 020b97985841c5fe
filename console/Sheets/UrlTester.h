#pragma once
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

class QNetworkReply;

// Tests a software-update URL with one plain HTTP GET: success when the
// server answers with a status below 400 (after at most 5 redirects,
// within the time-out). Nothing the page serves is run or shown.
class UrlTester final : public QObject {
  Q_OBJECT
 public:
  explicit UrlTester(QObject* parent = nullptr, int timeoutMs = 15000);
  // Starts a test; a test still running is abandoned.
  void Start(const QUrl& url);

 signals:
  void finished(bool success);

 private:
  QNetworkAccessManager manager_;
  QNetworkReply* reply_ = nullptr;
  int timeoutMs_;
};

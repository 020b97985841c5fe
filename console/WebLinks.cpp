/*
 * Parses trimmed text strictly and keeps it only as an http or https URL with a host.
 */
#include "console/WebLinks.h"

QUrl CheckedWebUrl(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return {};
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
  if (url.host().isEmpty()) return {};
  return url;
}

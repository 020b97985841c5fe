#pragma once
#include <QString>
#include <QUrl>

// A web page address the console may hand to the system browser: parsed
// strictly, http or https, with a host. Anything else (file:, custom
// schemes, no host) gives an invalid URL.
QUrl CheckedWebUrl(const QString& text);

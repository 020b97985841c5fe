#pragma once
#include <string>

#include <QString>

// The text of language string `id`, with the built-in English `fallback`
// (an id of 0 or less: a text without a string number, always `fallback`).
QString Text(int id, const char16_t* fallback);
// A hint or caption that may be a string number (TranslateText).
QString Translated(const QString& text);
QString FromUtf16(const std::u16string& text);
std::u16string ToU16(const QString& text);

#pragma once
#include <QString>

// The text of language string `id`, or `fallback` when the language
// library has none.
QString Tr(int id, const char16_t* fallback);

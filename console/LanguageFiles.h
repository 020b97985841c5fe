#pragma once
#include <optional>
#include <string_view>

// The language id of a language file's name "PCZarnRes_XXXX.txt": the four
// hexadecimal digits after "PCZarnRes_". A name with fewer or other
// characters there gives none.
std::optional<int> LanguageIdFromFileName(std::string_view fileName);

#pragma once
#include <memory>
#include <string>
#include <unordered_map>

// The strings of one language file: UTF-8 text, one string a line as
// "number<TAB>text"; a line ending in CR LF, a leading byte-order mark and
// lines of any other shape are ignored, and the first line of a number wins.
// Immutable once loaded, so any thread may read it.
class LanguageTable {
 public:
  // Reads the file at `path`. Returns null when it cannot be opened or read.
  static std::shared_ptr<const LanguageTable> Load(const std::string& path);

  // The text of string `id`, or null when the file has none (an empty text
  // counts as none).
  const std::u16string* Find(int id) const;

 private:
  std::unordered_map<int, std::u16string> strings_;
};

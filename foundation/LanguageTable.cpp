/*
 * Parses one language file into an immutable map from string number to UTF-16 text. Load reads the
 * whole file, skips a leading byte-order mark, splits the rest at LF and keeps each valid
 * "number<TAB>text" line. Find then looks a number up in that map.
 */
#include "foundation/LanguageTable.h"

#include <charconv>
#include <string_view>

#include "foundation/Utf16.h"
#include "platform/AtomicFile.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::shared_ptr<const LanguageTable> LanguageTable::Load(const std::string& path) {
  std::string content;
  if (!platform::ReadWholeFile(path, content)) return nullptr;
  auto table = std::make_shared<LanguageTable>();
  std::string_view rest = content;
  if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // On the last line, which has no LF, rest becomes empty, so the loop ends after this line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    // A line with no tab, or with the tab first and so no number, is skipped.
    if (tab == std::string_view::npos || tab == 0) continue;
    int id = 0;
    const auto [ptr, error] = std::from_chars(line.data(), line.data() + tab, id);
    // The number must fill everything before the tab. "12a<TAB>x" stops at 'a' and is skipped, and
    // "+5" fails because from_chars takes no plus sign. "-3" parses but is dropped by the id < 0
    // test.
    if (error != std::errc() || ptr != line.data() + tab || id < 0) continue;
    const std::string_view text = line.substr(tab + 1);
    // emplace keeps an existing key, so the first line of a number wins. An empty text is never
    // stored, which is why Find reports it as none.
    if (!text.empty()) table->strings_.emplace(id, ToUtf16(text));
  }
  return table;
}

const std::u16string* LanguageTable::Find(int id) const {
  const auto it = strings_.find(id);
  return it != strings_.end() ? &it->second : nullptr;
}

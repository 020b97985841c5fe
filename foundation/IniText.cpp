/*
 * Parses ini text into a vector of Line records whose views point into the caller's content, and
 * rebuilds text by joining each line's text with its own line end. Each public function splits the
 * content with SplitLines, finds the first matching section with FindSection and the first
 * matching key with FindKey, then edits the vector and joins it, so untouched lines come back byte
 * for byte. Because Line holds string_views, the content must outlive the vector, and any new
 * line's text must sit in a string that lives until Join.
 */
#include "foundation/IniText.h"

#include <vector>

namespace {

// Only spaces and tabs; a CR before LF is already split off by SplitLines as part of the line end.
constexpr std::string_view kBlanks = " \t";

// Returns an empty view for an all-blank text; for example "  a b\t" gives "a b".
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// ASCII-only case folding: bytes outside 'A'-'Z' compare as they are, so non-ASCII names match
// only when spelled identically.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

enum class LineKind { kOther, kSection, kKey };

// One line of the text: its content without the line end, and what it is.
struct Line {
  std::string_view text;
  std::string_view end;  // "\r\n", "\n" or "" for a last line without one
  LineKind kind = LineKind::kOther;
  std::string_view name{};   // section or key name, trimmed
  std::string_view value{};  // key value, trimmed and unquoted
};

// A '[' line without ']' stays kOther, and text after ']' is ignored, so "[ Main ] x" names
// "Main". A key's name may be empty ("=v"). Quotes go only in matching pairs: "\"a\"" gives a,
// while "'a\"" and a lone "\"" stay as they are.
Line Classify(std::string_view text, std::string_view end) {
  Line line{text, end};
  const std::string_view body = Trim(text);
  if (body.empty() || body.front() == ';') return line;
  if (body.front() == '[') {
    const std::size_t close = body.find(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = Trim(body.substr(1, close - 1));
    }
    return line;
  }
  const std::size_t equals = body.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = LineKind::kKey;
  line.name = Trim(body.substr(0, equals));
  std::string_view value = Trim(body.substr(equals + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.value = value;
  return line;
}

// Empty content gives no lines, and a final "\n" adds no empty line; "a\r\nb" gives ("a", "\r\n")
// and ("b", ""). A CR is counted as part of the line end only when it comes right before LF.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const std::size_t lf = content.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(Classify(content, {}));
      break;
    }
    // The lf > 0 test keeps the CR check from reading before the start of an empty first line.
    const std::size_t textEnd = (lf > 0 && content[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back(Classify(content.substr(0, textEnd), content.substr(textEnd, lf + 1 - textEnd)));
    content.remove_prefix(lf + 1);
  }
  return lines;
}

// The lines of the first section of the name: [first, last) after its
// header; found is false when there is no such section.
struct SectionRange {
  std::size_t first, last;
  bool found;
};

// The range runs to the next header of any name, so a later section with the same name is never
// searched. Lines before the first header belong to no section.
SectionRange FindSection(const std::vector<Line>& lines, std::string_view section) {
  const std::string_view wanted = Trim(section);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !SameName(lines[i].name, wanted)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end].kind != LineKind::kSection) ++end;
    return {i + 1, end, true};
  }
  return {0, 0, false};
}

// Returns lines.size() as the not-found mark, which can never be a valid index.
std::size_t FindKey(const std::vector<Line>& lines, const SectionRange& range,
                    std::string_view key) {
  const std::string_view wanted = Trim(key);
  for (std::size_t i = range.first; i < range.last; ++i) {
    if (lines[i].kind == LineKind::kKey && SameName(lines[i].name, wanted)) return i;
  }
  return lines.size();
}

// The first non-empty line end decides the style; text with no line break gets LF.
std::string_view LineEndOf(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.end.empty()) return line.end;
  }
  return "\n";
}

std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    out += line.end;
  }
  return out;
}

}  // namespace

// `value` is left untouched when false is returned.
bool IniFindValue(std::string_view content, std::string_view section, std::string_view key,
                  std::string& value) {
  const std::vector<Line> lines = SplitLines(content);
  const SectionRange range = FindSection(lines, section);
  if (!range.found) return false;
  const std::size_t at = FindKey(lines, range, key);
  if (at == lines.size()) return false;
  value.assign(lines[at].value);
  return true;
}

// Leading and trailing blanks are ignored, but '=', CR or LF anywhere in the trimmed name makes it
// invalid.
bool IniKeyIsValid(std::string_view key) {
  const std::string_view name = Trim(key);
  return !name.empty() && name.front() != '[' && name.front() != ';' &&
         name.find_first_of("=\r\n") == std::string_view::npos;
}

std::string IniSetValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::vector<Line> lines = SplitLines(content);
  const std::string_view eol = LineEndOf(lines);
  // For example "a\nb" is stored as "a?b", so the value cannot start a new line.
  std::string safeValue(value);
  for (char& c : safeValue) {
    if (c == '\r' || c == '\n') c = '?';
  }
  const SectionRange range = FindSection(lines, section);
  // When the section is missing, `at` is set to lines.size(), which selects the add paths below.
  const std::size_t at = range.found ? FindKey(lines, range, key) : lines.size();

  // The edited and added lines live here; `lines` only views them.
  std::string keyLine;
  std::string header;
  if (at < lines.size()) {
    // Only the first line with the key is rewritten. It keeps its name spelling but loses any
    // blanks around '=' and any quotes around the old value.
    keyLine = std::string(lines[at].name) + "=" + safeValue;
    lines[at].text = keyLine;
    return Join(lines);
  }
  keyLine = std::string(Trim(key)) + "=" + safeValue;
  // A last line without a line end gets one, so the appended line starts on its own line.
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
  if (!range.found) {
    header = "[" + std::string(Trim(section)) + "]";
    lines.push_back(Line{header, eol});
    lines.push_back(Line{keyLine, eol});
    return Join(lines);
  }
  // Inserts after the section's last key line, or right after the header when it has no key.
  // Trailing comments and blank lines therefore stay after the new key.
  std::size_t insertAt = range.first;
  for (std::size_t i = range.first; i < range.last; ++i) {
    if (lines[i].kind == LineKind::kKey) insertAt = i + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{keyLine, eol});
  return Join(lines);
}

std::string IniRemoveKey(std::string_view content, std::string_view section, std::string_view key,
                         bool& removed) {
  std::vector<Line> lines = SplitLines(content);
  SectionRange range = FindSection(lines, section);
  removed = false;
  // An absent section returns a copy of the original text.
  if (!range.found) return std::string(content);
  // Every line of the name goes, so no later duplicate comes to light.
  while (true) {
    const std::size_t at = FindKey(lines, range, key);
    if (at == lines.size()) break;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    // Shrinks the end bound to match the erased line; `first` is unchanged because every erased
    // line lies after it.
    --range.last;
    removed = true;
  }
  return removed ? Join(lines) : std::string(content);
}

// Also removes matching key lines that come before the first header.
std::string IniRemoveKeyEverywhere(std::string_view content, std::string_view key) {
  std::vector<Line> lines = SplitLines(content);
  const std::string_view wanted = Trim(key);
  std::erase_if(lines, [wanted](const Line& line) {
    return line.kind == LineKind::kKey && SameName(line.name, wanted);
  });
  return Join(lines);
}

// A "[x" line without ']' is kOther and fails the check, as does a key line with an empty name
// such as "=v".
bool IniIsWellFormed(std::string_view content, std::string_view section) {
  const std::vector<Line> lines = SplitLines(content);
  for (const Line& line : lines) {
    const std::string_view body = Trim(line.text);
    if (line.kind == LineKind::kOther && !body.empty() && body.front() != ';') return false;
    if (line.kind == LineKind::kKey && line.name.empty()) return false;
  }
  return FindSection(lines, section).found;
}

#pragma once
#include <string>
#include <string_view>

// The rules of the ini text, apart from any file: lines end in CR LF or LF;
// a line whose first non-blank character is ';' is a comment; "[name]"
// starts a section; "name=value" is a key. Section and key names compare
// without regard to ASCII case; names and values are trimmed of blanks and
// tabs, and a value enclosed in matching single or double quotes loses them.
// The first section and the first key of a name count. Everything else in
// the text (comments, other sections, blank lines, line ends) is kept by the
// edits.

// Finds `key` in `section`. Returns true with its value when the key is
// listed there (the value may be empty); false when the section or key is
// missing.
bool IniFindValue(std::string_view content, std::string_view section, std::string_view key,
                  std::string& value);

// True when `key` may be written: not empty after trimming, and free of '=',
// line breaks and a leading '[' or ';', which would change the text's
// structure.
bool IniKeyIsValid(std::string_view key);

// `content` with `key` of `section` set to `value`. An existing key keeps its
// line and spelling; a new key follows the section's last key; a missing
// section is appended. Line breaks in the value become '?', so a value
// cannot add lines. New lines take the text's line end (LF for a new text).
// Requires IniKeyIsValid(key).
std::string IniSetValue(std::string_view content, std::string_view section, std::string_view key,
                        std::string_view value);

// `content` without the lines of `key` in `section` (every one of that name,
// so no duplicate takes its place); sets `removed` to whether there was one.
// The rest of the text is unchanged.
std::string IniRemoveKey(std::string_view content, std::string_view section, std::string_view key,
                         bool& removed);

// `content` without any line of `key`, in whatever section (or before the
// first one). The rest of the text is unchanged.
std::string IniRemoveKeyEverywhere(std::string_view content, std::string_view key);

// True when every line of `content` is blank, a comment, a section header
// or a key with a name, and `section` is among the sections.
bool IniIsWellFormed(std::string_view content, std::string_view section);

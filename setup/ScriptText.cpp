/*
 * Reads a database script into one text, inlining every "\ir" or "\include_relative" line with the
 * included file's text. Append recurses once per include, resolving relative names against the
 * including file's folder, checking each file with TrustedFile, and stops past a fixed nesting
 * depth. The first failure sets the error and stops the whole read, leaving the text partly
 * filled.
 */
#include "setup/ScriptText.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "setup/SetupFiles.h"

namespace {

// The top file is depth 0, so it plus eight nested levels are read; a file that includes itself
// fails here.
constexpr int kIncludeDepthLimit = 8;

// NAME of a line "\ir NAME" or "\include_relative NAME" (blanks around it
// allowed), "" for any other line.
std::string IncludedName(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r";
  line.remove_prefix(std::min(line.find_first_not_of(kBlanks), line.size()));
  // When the line is all blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole
  // line is removed.
  line.remove_suffix(line.size() - std::min(line.find_last_not_of(kBlanks) + 1, line.size()));
  for (const std::string_view command : {"\\ir", "\\include_relative"}) {
    // The blank required after the command keeps a longer word such as "\irx" from matching.
    if (line.size() > command.size() && line.starts_with(command) &&
        kBlanks.find(line[command.size()]) != std::string_view::npos) {
      std::string_view name = line.substr(command.size());
      name.remove_prefix(name.find_first_not_of(kBlanks));
      return std::string(name);
    }
  }
  return "";
}

bool Append(const std::string& path, int depth, std::string& text, std::string& error) {
  if (depth > kIncludeDepthLimit) {
    error = path + ": includes nested deeper than " + std::to_string(kIncludeDepthLimit);
    return false;
  }
  if (!TrustedFile(path)) {
    error = path + ": missing, or not a file of root's (or this user's) that only its owner may write";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // For a path without '/', rfind gives npos and npos + 1 is 0, so relative includes resolve
  // against the current folder.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::string line;
  while (std::getline(in, line)) {
    const std::string name = IncludedName(line);
    if (name.empty()) {
      // getline strips the newline, so one is added back; a last line without one gains it.
      text += line;
      text += '\n';
    } else if (!Append(name.front() == '/' ? name : folder + name, depth + 1, text, error)) {
      return false;
    }
  }
  // bad() separates a read error from the normal end of file that also ends the loop.
  if (in.bad()) {
    error = path + ": could not be read";
    return false;
  }
  return true;
}

}  // namespace

bool ReadScriptText(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  return Append(path, 0, text, error);
}

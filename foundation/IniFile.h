#pragma once
#include <functional>
#include <string>
#include <string_view>

// Access to ini files on disk with the rules of IniText.h. Every call opens
// the file anew; nothing is cached, so a change made by another thread or
// process is seen by the next call.
//
// Writers take the ini write lock: one mutex for every writer of the process
// and an exclusive flock on "<ini>.lock" beside the file, so writers of other
// processes (the console writes the service's file) are kept out as well.
// A write reads the file, edits the text and replaces the file atomically
// (mode 0640); readers take no lock and see the old file or the new one,
// never a half-written one.

// Reads `key` of `section`. True with the value when the key is listed;
// false when the file, the section or the key is missing or the file cannot
// be read.
bool IniReadValue(const std::string& path, std::string_view section, std::string_view key,
                  std::string& value);

// Sets `key` of `section` to `value`, adding the key, the section or the file
// as needed. False, leaving the file as it was, when the path is empty, the
// key is not valid (IniKeyIsValid), the file exists but cannot be read, or it
// cannot be replaced.
bool IniWriteValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value);

// Removes `key` from `section`. A missing file, section or key is left alone
// (true). False when the path is empty or the file cannot be read or
// replaced.
bool IniDeleteValue(const std::string& path, std::string_view section, std::string_view key);

// Replaces the whole file with rewrite(current text) ("" for a missing
// file), under the ini write lock. False, leaving the file as it was, when
// the path is empty or the file exists but cannot be read or replaced.
bool IniRewriteFile(const std::string& path,
                    const std::function<std::string(std::string_view current)>& rewrite);

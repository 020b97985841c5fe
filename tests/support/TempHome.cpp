/*
 * Gives each test a private temporary tree with home and etc subfolders and points ZARNPC_HOME and
 * ZARNPC_ETC at them. On destruction it deletes the tree and restores the variables from the
 * values saved at construction. Small helpers read, write and count text for the tests.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TempHome::TempHome() : oldHome_(GetEnv("ZARNPC_HOME")), oldEtc_(GetEnv("ZARNPC_ETC")) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "zarnpc-test-XXXXXX").string();
  root_ = ::mkdtemp(pattern.data());
  home_ = root_ + "/home/";
  etc_ = root_ + "/etc/";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(etc_);
  ::setenv("ZARNPC_HOME", home_.c_str(), 1);
  ::setenv("ZARNPC_ETC", etc_.c_str(), 1);
}

TempHome::~TempHome() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
  RestoreEnv("ZARNPC_HOME", oldHome_);
  RestoreEnv("ZARNPC_ETC", oldEtc_);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlaps: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace testsupport

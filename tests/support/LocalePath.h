#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// Points LOCPATH (where the C library looks for locales before its archive)
// at `folder`, made if missing, for the object's life; the old value comes
// back after. An empty folder leaves only the built-in locales installed.
class LocalePath {
 public:
  explicit LocalePath(const std::string& folder) {
    if (const char* old = std::getenv("LOCPATH")) old_ = old;
    std::filesystem::create_directories(folder);
    ::setenv("LOCPATH", folder.c_str(), 1);
  }
  ~LocalePath() {
    if (old_) {
      ::setenv("LOCPATH", old_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  LocalePath(const LocalePath&) = delete;
  LocalePath& operator=(const LocalePath&) = delete;

 private:
  std::optional<std::string> old_;
};

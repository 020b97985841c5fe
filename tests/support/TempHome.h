#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace testsupport {

// Points $ZARNPC_HOME and $ZARNPC_ETC at fresh temporary folders for the
// life of the object, then removes them and puts the variables back as they
// were, so no test touches /var or /etc. Paths carry a trailing '/'.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Home() const { return home_; }
  const std::string& Etc() const { return etc_; }

 private:
  std::string root_, home_, etc_;
  std::optional<std::string> oldHome_, oldEtc_;  // the variables before, if set
};

// Writes `content` to `path`, replacing it; fails the test on error.
void WriteFile(const std::string& path, const std::string& content);
// The content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// How many times `part` stands in `text` (overlapping ones counted).
std::size_t CountOf(const std::string& text, const std::string& part);

}  // namespace testsupport

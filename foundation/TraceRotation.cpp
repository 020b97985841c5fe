#include "foundation/TraceRotation.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// "-MM-DD-YYYY-hh-mm" and "-MM-DD-YYYY-hh-mm-ss": the two forms of a
// piece's time, as placed between the trace's base name and extension.
constexpr std::size_t kMinuteStamp = 17;
constexpr std::size_t kSecondStamp = 20;

std::string Stamp(const platform::LocalTime& t, bool withSecond) {
  char text[32];
  if (withSecond) {
    std::snprintf(text, sizeof text, "-%02d-%02d-%04d-%02d-%02d-%02d", t.month, t.day, t.year,
                  t.hour, t.minute, t.second);
  } else {
    std::snprintf(text, sizeof text, "-%02d-%02d-%04d-%02d-%02d", t.month, t.day, t.year, t.hour,
                  t.minute);
  }
  return text;
}

// The time of a stamp as digits in the order year, month, day, hour, minute
// (and second), so that comparing two keys compares the times; a stamp to
// the minute sorts before the stamps to the second of that minute. Nothing
// when `stamp` has neither form.
std::optional<std::string> SortKey(std::string_view stamp) {
  if (stamp.size() != kMinuteStamp && stamp.size() != kSecondStamp) return std::nullopt;
  // Dashes stand at 0, 3, 6, 11, 14 (and 17); digits everywhere else.
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool dash = i == 0 || i == 3 || i == 6 || i == 11 || i == 14 || i == 17;
    if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
  }
  std::string key;
  key.append(stamp.substr(7, 4)).append(stamp.substr(1, 2)).append(stamp.substr(4, 2));
  key.append(stamp.substr(12, 2)).append(stamp.substr(15, 2));
  if (stamp.size() == kSecondStamp) key.append(stamp.substr(18, 2));
  return key;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Removes the oldest pieces "<base><stamp><ext>" in `folder` beyond
// kTraceKeptPieces.
void RemoveOldPieces(const std::filesystem::path& folder, const std::string& base,
                     const std::string& ext) {
  std::vector<std::pair<std::string, std::filesystem::path>> pieces;  // key, path
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= base.size() + ext.size() || name.compare(0, base.size(), base) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0) {
      continue;
    }
    const std::string_view stamp =
        std::string_view(name).substr(base.size(), name.size() - base.size() - ext.size());
    if (const std::optional<std::string> key = SortKey(stamp)) pieces.emplace_back(*key, it->path());
  }
  if (error || pieces.size() <= kTraceKeptPieces) return;
  std::sort(pieces.begin(), pieces.end());
  for (std::size_t i = 0; i + kTraceKeptPieces < pieces.size(); ++i) {
    std::filesystem::remove(pieces[i].second, error);
  }
}

}  // namespace

void RotateTrace(const std::string& path, const platform::LocalTime& now) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < kTraceRotateSize) return;
  const std::filesystem::path file(path);
  const std::string base = file.stem().string();
  const std::string ext = file.extension().string();
  const std::filesystem::path folder = file.parent_path();
  const std::string prefix = (folder / base).string();
  // Both names are taken only when pieces were made in this same second (or
  // the clock stood here before): the older piece of that second gives way,
  // so the live file never grows past the rotation size.
  if (!RenameNoReplace(path, prefix + Stamp(now, false) + ext) &&
      std::rename(path.c_str(), (prefix + Stamp(now, true) + ext).c_str()) != 0) {
    return;
  }
  RemoveOldPieces(folder, base, ext);
}

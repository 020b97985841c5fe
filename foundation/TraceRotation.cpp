#include "foundation/TraceRotation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// The forms of a piece's time, as placed between the trace's base name and
// extension: "-MM-DD-YYYY-hh-mm", "-MM-DD-YYYY-hh-mm-ss" and
// "-MM-DD-YYYY-hh-mm-ss-N" (N from 1, without leading zeros).
constexpr std::size_t kMinuteStamp = 17;
constexpr std::size_t kSecondStamp = 20;
constexpr std::size_t kCountDigits = 9;  // the most a count has; its width in a sort key

// The names a piece made at `t` may take, in the order they sort: `n` 0 is
// to the minute, 1 to the second, 2 and on to the second with the count
// n - 1.
std::string Stamp(const platform::LocalTime& t, int n) {
  char text[48];
  if (n == 0) {
    std::snprintf(text, sizeof text, "-%02d-%02d-%04d-%02d-%02d", t.month, t.day, t.year, t.hour,
                  t.minute);
  } else if (n == 1) {
    std::snprintf(text, sizeof text, "-%02d-%02d-%04d-%02d-%02d-%02d", t.month, t.day, t.year,
                  t.hour, t.minute, t.second);
  } else {
    std::snprintf(text, sizeof text, "-%02d-%02d-%04d-%02d-%02d-%02d-%d", t.month, t.day, t.year,
                  t.hour, t.minute, t.second, n - 1);
  }
  return text;
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The time of a stamp as digits in the order year, month, day, hour, minute
// (and second, and the count zero-filled to kCountDigits), so that
// comparing two keys compares the pieces' order: a stamp to the minute
// sorts before the stamps to the second of that minute, a stamp to the
// second before the counted ones of that second, and counts by their
// value. Nothing when `stamp` has none of the forms.
std::optional<std::string> SortKey(std::string_view stamp) {
  std::string_view count;
  if (stamp.size() > kSecondStamp) {
    count = stamp.substr(kSecondStamp + 1);
    if (stamp[kSecondStamp] != '-' || count.empty() || count.size() > kCountDigits ||
        count[0] == '0' || !AllDigits(count)) {
      return std::nullopt;
    }
    stamp = stamp.substr(0, kSecondStamp);
  }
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
  if (!count.empty()) key.append(kCountDigits - count.size(), '0').append(count);
  return key;
}

struct Piece {
  std::string key;  // SortKey of its stamp
  std::filesystem::path path;
  bool operator<(const Piece& other) const { return key < other.key; }
};

// The pieces "<base><stamp><ext>" in `folder`; nothing when it cannot be
// read.
std::optional<std::vector<Piece>> ListPieces(const std::filesystem::path& folder,
                                             const std::string& base, const std::string& ext) {
  std::vector<Piece> pieces;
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
    if (std::optional<std::string> key = SortKey(stamp)) {
      pieces.push_back({std::move(*key), it->path()});
    }
  }
  if (error) return std::nullopt;
  return pieces;
}

// The first of Stamp's names for a piece made at `now` that sorts after
// every piece made earlier in that minute, so that the new piece counts as
// the newest: a name freed by the removal of old pieces is never taken
// again within its minute. Pieces of a later second (the clock went back)
// are passed over.
int FirstNameAfter(const std::vector<Piece>& pieces, const platform::LocalTime& now) {
  const std::optional<std::string> minute = SortKey(Stamp(now, 0));
  const std::optional<std::string> second = SortKey(Stamp(now, 1));
  if (!minute || !second) return 0;  // a time no piece's name can hold
  int first = 0;
  for (const Piece& piece : pieces) {
    const std::string& key = piece.key;
    if (key.compare(0, minute->size(), *minute) != 0) continue;  // another minute
    if (key.compare(0, second->size(), *second) != 0) {
      if (key < *second) first = std::max(first, 1);  // to the minute, or an earlier second
      continue;
    }
    const int counted = key.size() == second->size() ? 0 : std::stoi(key.substr(second->size()));
    first = std::max(first, counted + 2);
  }
  return first;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Removes the oldest of `pieces` until kTraceKeptPieces remain.
void RemoveOldPieces(std::vector<Piece>& pieces) {
  if (pieces.size() <= kTraceKeptPieces) return;
  std::sort(pieces.begin(), pieces.end());
  std::error_code error;
  for (std::size_t i = 0; i + kTraceKeptPieces < pieces.size(); ++i) {
    std::filesystem::remove(pieces[i].path, error);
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
  std::optional<std::vector<Piece>> pieces = ListPieces(folder, base, ext);
  // A name taken all the same (the listing failed, or another process
  // rotated meanwhile) is passed over for the next one: a piece never
  // replaces another.
  std::string stamp;
  for (int n = pieces ? FirstNameAfter(*pieces, now) : 0;; ++n) {
    stamp = Stamp(now, n);
    if (RenameNoReplace(path, prefix + stamp + ext)) break;
    if (errno != EEXIST) return;
  }
  if (!pieces) return;
  if (std::optional<std::string> key = SortKey(stamp)) {
    pieces->push_back({std::move(*key), prefix + stamp + ext});
  }
  RemoveOldPieces(*pieces);
}

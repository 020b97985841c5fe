/*
 * Loads the Contact ID description table from fixed 33-byte records and answers lookups on it.
 * LoadFile builds a local map, skipping bad or repeated records with a trace line, then swaps it
 * into table_ under the exclusive lock. DoTrans and Count read under the shared lock.
 * CreateCIDLookup and DeleteCIDLookup manage one process-wide instance through gpCIDLookup, and
 * own it only when they created it.
 */
#include "CentralStation/Alarms/CIDLookup.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "platform/Paths.h"

platform::InstanceSlot<CIDLookup> gpCIDLookup;

namespace {

constexpr char kCIDFileName[] = "cid.pf";

// The object CreateCIDLookup made; its presence is the "created" flag.
std::unique_ptr<CIDLookup> gCreatedCIDLookup;

// Every byte up to and including the space counts as blank, so NUL padding is trimmed as well as
// spaces.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // DEL counts as a control character too.
  return u < 0x20 || u == 0x7F;
}

// Blanks and control characters stripped from both ends, as the table keeps
// its texts.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// The code of a record, or -1 unless it is exactly three decimal digits.
int ParseCode(const char (&code)[kCIDCodeSize]) {
  int value = 0;
  for (char c : code) {
    // Any non-digit rejects the code: "13a" and " 13" give -1, while "007" gives 7.
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

void TraceSkipped(std::size_t recordNumber, const CIDRecord& record, const char* reason) {
  const std::string code = ReplaceControls(std::string_view(record.code, kCIDCodeSize));
  TracePrintf(0, "CIDLookup: record %zu (code '%s') skipped: %s", recordNumber, code.c_str(),
              reason);
}

}  // namespace

CIDLookup::CIDLookup() { LoadFile(); }

CIDLookup::CIDLookup(std::string path) : path_(std::move(path)) { LoadFile(); }

std::string CIDLookup::FilePath() const {
  return path_.empty() ? platform::DataFilePath(kCIDFileName) : path_;
}

std::size_t CIDLookup::LoadFile() {
  const std::string path = FilePath();
  std::map<int, std::string> table;
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open also fails the first read, so the loop does not run and an empty
  // table is swapped in.
  if (!in) {
    TracePrintf(0, "CIDLookup: cannot open %s, no Contact ID descriptions",
                ReplaceControls(path).c_str());
  }
  CIDRecord record;
  // A short final record fails the read and ends the loop unused.
  for (std::size_t number = 1; in.read(reinterpret_cast<char*>(&record), sizeof record); ++number) {
    const int code = ParseCode(record.code);
    if (code < 0) {
      TraceSkipped(number, record, "code is not three digits");
      continue;
    }
    const std::string_view text = Trim(std::string_view(record.text, kCIDTextSize));
    bool hasControl = false;
    for (char c : text) hasControl = hasControl || IsControl(c);
    if (hasControl) {
      TraceSkipped(number, record, "control character in text");
      continue;
    }
    // The first record with a code wins; a later duplicate is traced and dropped.
    if (!table.emplace(code, std::string(text)).second) {
      TraceSkipped(number, record, "code repeats an earlier record");
    }
  }
  // Taken before the swap, because after it `table` holds the old table.
  const std::size_t count = table.size();
  {
    std::unique_lock lock(tableMutex_);
    // The old table, now in `table`, is destroyed after the lock is released, so readers are not
    // held up while it is freed.
    table_.swap(table);
  }
  TracePrintf(0, "CIDLookup: %zu Contact ID codes loaded", count);
  return count;
}

void CIDLookup::Clear() {
  // Declared before the lock, so the old map is destroyed after the lock is released.
  std::map<int, std::string> old;
  std::unique_lock lock(tableMutex_);
  table_.swap(old);
}

bool CIDLookup::DoTrans(int eventNumber, char* out, std::size_t outSize) const {
  if (out == nullptr || outSize < kCIDTransSize) return false;
  {
    std::shared_lock lock(tableMutex_);
    // Codes of 0 or below skip the lookup and go to the fallback text.
    const auto found = eventNumber > 0 ? table_.find(eventNumber) : table_.end();
    if (found != table_.end() && !found->second.empty()) {
      // Cuts to kCIDTransSize rather than outSize, so at most 30 bytes are written even into a
      // larger buffer.
      CopyBounded(out, kCIDTransSize, found->second);
      return true;
    }
  }
  // Written after the shared lock is released. Event 5 gives "CID translation for 005", 23
  // characters, which fits.
  std::snprintf(out, kCIDTransSize, "CID translation for %03d", eventNumber);
  return true;
}

std::size_t CIDLookup::Count() const {
  std::shared_lock lock(tableMutex_);
  return table_.size();
}

void CreateCIDLookup() {
  // A slot filled by someone else is left alone, and no object is created.
  if (gCreatedCIDLookup != nullptr || gpCIDLookup != nullptr) return;
  gCreatedCIDLookup = std::make_unique<CIDLookup>();
  gpCIDLookup.Claim(gCreatedCIDLookup.get());
}

void DeleteCIDLookup() {
  if (gCreatedCIDLookup == nullptr) return;
  // The slot is released before the object is freed, so it never points at a deleted object.
  gpCIDLookup.Release(gCreatedCIDLookup.get());
  gCreatedCIDLookup.reset();
}

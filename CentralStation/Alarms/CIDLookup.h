#pragma once
#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>

#include "platform/InstanceSlot.h"

// The Contact ID description table: event code to short description, read
// from the shipped file "cid.pf".
//
// "cid.pf" is a sequence of 33-byte records (CIDRecord) with no header and no
// separators. A short final record is ignored. A record whose code is not
// three decimal digits, whose trimmed text holds a control character, or
// whose code repeats an earlier record's is skipped, with a trace line
// giving its record number.
//
// Locks: tableMutex_ guards table_. Readers (the dispatcher, the console)
// take it shared; LoadFile builds the new table without the lock and swaps
// it in under the exclusive lock, so a reader sees the old table or the new
// one, never a part of either.

constexpr std::size_t kCIDCodeSize = 3;
constexpr std::size_t kCIDTextSize = 30;
// DoTrans's output needs this many bytes: 29 characters and a terminator.
constexpr std::size_t kCIDTransSize = 30;

// One record of "cid.pf": the event code as three digits ("130"), then its
// description, space-padded.
struct CIDRecord {
  char code[kCIDCodeSize];
  char text[kCIDTextSize];
};
static_assert(sizeof(CIDRecord) == 33, "a cid.pf record is 33 bytes");

class CIDLookup {
 public:
  // Loads "cid.pf" found with platform::DataFilePath (looked up again at
  // every LoadFile).
  CIDLookup();
  // Loads the file at `path`; LoadFile reads the same path.
  explicit CIDLookup(std::string path);
  CIDLookup(const CIDLookup&) = delete;
  CIDLookup& operator=(const CIDLookup&) = delete;

  // Replaces the table with the file's records. A missing or unreadable
  // file leaves the table empty and writes a trace line. Returns the number
  // of codes loaded.
  std::size_t LoadFile();

  // Empties the table; every lookup then gives the fallback text.
  void Clear();

  // Writes the description of Contact ID event `eventNumber` (130 for event
  // 130) into out[outSize], terminated: the record's text trimmed of blanks
  // and cut to 29 bytes (never inside a UTF-8 character). A code of 0 or
  // less, a code not in the table and a blank text give
  // "CID translation for %03d". Returns false, writing nothing, when out is
  // null or outSize is below kCIDTransSize.
  bool DoTrans(int eventNumber, char* out, std::size_t outSize) const;

  // The number of codes in the table.
  std::size_t Count() const;

 private:
  std::string FilePath() const;

  const std::string path_;  // empty: found with platform::DataFilePath
  mutable std::shared_mutex tableMutex_;
  std::map<int, std::string> table_;  // code -> trimmed text
};

// The engine's Contact ID table, created by engine start and deleted by
// engine delete; null outside that span. Callers on other threads may use it
// only while the engine's threads run, which are joined before delete.
extern platform::InstanceSlot<CIDLookup> gpCIDLookup;

// Creates gpCIDLookup over the shipped "cid.pf" unless it is already set
// (then the existing object is used and not owned). A second call does
// nothing.
void CreateCIDLookup();

// Deletes the object CreateCIDLookup created and empties gpCIDLookup; does
// nothing when it created none.
void DeleteCIDLookup();

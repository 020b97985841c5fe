#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/DbRecords.h"

// What the database's change reader (sp_GetSubscriberChanges,
// db/subscriber_changes.sql) hands to the subscriber table.

// A subscriber's key data as it is held in memory, never in the clear for
// longer than it takes to seal it.
struct StoredKey {
  enum class Form : std::uint8_t {
    kNone,    // no valid key data
    kBlob,    // the database's secure form (kSecureKeyBlobSize bytes), as stored
    kPlain,   // plain key data (256 bytes), only on its way into the table
    kSealed,  // plain key data sealed by the table (KeySeal::kSealedSize bytes)
  };
  Form form = Form::kNone;
  std::uint8_t bytes[kSecureKeyBlobSize] = {};

  StoredKey() = default;
  StoredKey(const StoredKey&) = default;
  StoredKey& operator=(const StoredKey&) = default;
  // Wipes the bytes.
  ~StoredKey();
};

// What the MAC look-ups read of one subscriber or site row.
struct SubscriberRow {
  DbId subscriberId = DbId::None();
  std::int32_t status = -1;  // the status column; -1 when it is NULL
  std::int32_t supervisionSeconds = 0;
  std::int32_t lookupValue = 0;
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  char account[5] = {};
  SystemTime lastTime;
  StoredKey key;
};

// A MAC's six bytes as one number, the key of the table's rows.
std::uint64_t PackedMac(const std::uint8_t mac[6]);

// How a read of one page of changes ended.
enum class ChangeRead {
  kRead,    // the page came
  kLate,    // the server answered, but the read waited out its lock time-out:
            // another session holds the table (a schema change, a VACUUM
            // FULL), so none of its rows changes while it does
  kFailed,  // no connection, or the call failed
};

// One page of changes, as QueryMaker::GetSubscriberChanges reads it.
struct SubscriberChangePage {
  std::string snapshot;                // of the call: what to read changes after
  std::vector<std::uint64_t> removed;  // MACs (PackedMac) removed
  std::vector<std::pair<std::uint64_t, SubscriberRow>> rows;  // by MAC, in id order
  int changedRows = 0;  // rows read, also those without a MAC of 12 hex digits
  DbId lastId{0};      // of the last row read
};

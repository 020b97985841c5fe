#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "data/DbId.h"
#include "data/DbRecords.h"

// The security patch: every communicator whose plain key data has no
// enciphered copy yet gets one (a fresh 16-byte vector and the 256 key bytes
// enciphered with AES type 3 under the upper half of WorkingKeyTable, 288
// bytes, the form the receiver reads in secure mode).

// One row of sp_GetPatchMACs.
struct PatchRow {
  DbId id = DbId::None();
  std::uint8_t mac[6] = {};
  char macText[13] = {};
  std::uint8_t key[SubscriberKeys::kKeySize] = {};
  bool keyValid = false;  // exactly 256 bytes of key data arrived
};

// The most rows one save sends.
constexpr std::size_t kPatchBatchSize = 501;

// The database side of the patch.
class IPatchStore {
 public:
  virtual ~IPatchStore() = default;
  // Replaces `rows` with every row sp_GetPatchMACs gives. False when the
  // call failed.
  virtual bool ReadPatchRows(std::vector<PatchRow>& rows) = 0;
  // Enciphers and saves `rows` (1 to kPatchBatchSize, every one keyValid) in
  // one transaction: committed only when every row was enciphered and the
  // database's answer was a plain success, else rolled back. False unless
  // committed.
  virtual bool SavePatchRows(std::span<const PatchRow> rows) = 0;
};

// The patch loop: reads, saves the first kPatchBatchSize usable rows, and
// reads again until a read brings no row not yet handled. A row without
// usable key data is left out (never saved with other data) and makes the
// result false at the end. A row saved in this run that comes back, a
// failed read or a failed save ends the loop with false at once.
bool PatchSubscriberKeys(IPatchStore& store);

// The result texts.
inline constexpr char kPatchSuccess[] = "DBSecurity Patch success.";
inline constexpr char kPatchFailed[] = "DBSecurity Patch failed.";
inline constexpr char kPatchConnectFailed[] = "DBSecurity Database Connect failed.";

// "MM-DD-YYYY hh:mm:ss <text>\n" for the local time `when`.
std::string PatchResultLine(const std::tm& when, const char* text);

// The whole run: the installation's key material and key fragment, the
// database login (GetDBLogin), a connection test, the patch loop, then the
// result line appended to `logPath` (made with mode 0640, never through a
// link). Returns the result text written.
const char* RunDBKeldrin(const std::string& logPath);

/*
 * Reads and saves subscriber rows, found by MAC or by account, through stored procedures on the
 * QueryMaker's connection. The two MAC lookups share ReadMacRowHead for columns 1 to 9.
 * GetAllSubscriberParams then reads the keys, either as one enciphered blob or as separate key,
 * S-box and P-array columns, depending on the secure-key option and on what the row holds.
 * SaveSubscriber picks the enciphered or clear form from the option and from KeysPatched, and the
 * two finds share FoundId.
 */
#include "data/SubscriberCalls.h"

#include <cstring>

#include "data/DataOptions.h"
#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCipher.h"
#include "data/SubscriberRows.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"

namespace {

// MAC texts are 12 hex digits; the local buffers have 13 bytes to leave room for the NUL.
constexpr std::size_t kMacTextChars = 12;

// Log texts of this file: a line of the SQL log, cut to 255 bytes.
constexpr std::size_t kLogTextBytes = 255;

// Two bytes as a big-endian value: {0x12, 0x34} gives 0x1234.
std::uint16_t BigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Two bytes as four upper-case hex digits: {0x01, 0xAB} gives "01AB".
std::string AccountText(const std::uint8_t* p) {
  return FormatBounded(kLogTextBytes, "%02X%02X", p[0], p[1]);
}

// Columns 1 to 9 of the two MAC lookups. Returns the status column, or -1
// when it is NULL (the status field is then left as it was).
int ReadMacRowHead(SQLHSTMT st, SubscriberRec& rec) {
  // Column 2 is skipped, but the reads still go in ascending order, as SQLGetData needs.
  GetId(st, 1, rec.subscriberId);
  GetU16(st, 3, rec.csid);
  GetU16(st, 4, rec.city);
  GetText(st, 5, rec.account, sizeof rec.account);
  std::uint16_t status = 0;
  int result = -1;
  // A NULL status returns -1 and leaves rec.status as the caller had it.
  if (GetU16(st, 6, status).HasValue()) {
    rec.status = status;
    result = status;
  }
  GetTimestamp(st, 7, rec.lastTime);
  GetS32(st, 8, rec.supervisionSeconds);
  GetS32(st, 9, rec.lookupValue);
  return result;
}

// The id and status of the row a find call gave: kNotFound without a row
// (or without an id); the call counts as succeeded either way.
DbResult<DbId> FoundId(DbCall& call, std::uint16_t& status) {
  // id starts as none, so a missing row and a NULL id column both give kNotFound; status is
  // written only from a fetched row.
  DbId id = DbId::None();
  if (call.Fetch()) {
    GetId(call.Statement(), 1, id);
    GetU16(call.Statement(), 2, status);
  }
  // Succeed is called whether or not a row came back, because an empty result is a valid answer.
  call.Succeed();
  if (id.IsNone()) return DbStatus::kNotFound;
  return id;
}

}  // namespace

SubscriberCalls QueryMaker::Subscribers() { return SubscriberCalls(*this); }

DbResult<int> SubscriberCalls::GetAllSubscriberParams(const std::uint8_t mac[6], SubscriberRec& rec,
                                                      SubscriberKeys* keys, bool& keysValid) {
  // The outputs are reset first, so every early return leaves keysValid false and *keys empty.
  keysValid = false;
  if (keys) *keys = SubscriberKeys{};
  char macText[13];
  MACToText(mac, macText);
  const bool secure = GetDataOptions().secureKeyMode;
  DbCall call(db_, FormatBounded(kLogTextBytes, "sp_GetMACRecordAll %.13s", macText),
              CallKind::kReadOnly);
  if (!call.Ready()) return DbStatus::kFailed;
  call.Params().Char(kMacTextChars, macText);
  // An execute failure returns kFailed without a statement report.
  if (!SQL_SUCCEEDED(call.Execute(secure ? u"{call sp_GetMACRecordAllSecure(?)}"
                                         : u"{call sp_GetMACRecordAll(?)}"))) {
    return DbStatus::kFailed;
  }
  // No row (SQL_NO_DATA) gives kNotFound, and any other fetch failure gives kFailed; neither path
  // calls Succeed.
  if (!call.Fetch()) return call.LastFetch() == SQL_NO_DATA ? DbStatus::kNotFound : DbStatus::kFailed;
  SQLHSTMT st = call.Statement();
  // status is -1 when the column is NULL. The keys are still read and rec is filled before
  // kNotFound is returned below.
  int status = ReadMacRowHead(st, rec);
  SubscriberKeys read;
  bool valid = false;
  // The enciphered form in `column`; false, logged, when it is missing or
  // not valid.
  auto readBlob = [&](SQLUSMALLINT column) {
    // The blob must come back at exactly kSecureKeyBlobSize bytes and then decipher. Any other
    // length, or a NULL, is logged and rejected.
    std::uint8_t blob[kSecureKeyBlobSize] = {};
    ColumnRead r = GetBinary(st, column, blob, sizeof blob);
    if (r.HasValue() && r.length == static_cast<SQLLEN>(sizeof blob)) {
      if (DecryptSubscriberKeys(blob, read)) return true;
      call.Log(FormatBounded(kLogTextBytes, "SQLGetData: Key blob rejected for %.13s.", macText));
    } else if (!secure && r.IsNull()) {
      call.Log(FormatBounded(kLogTextBytes,
                             "GetAllSubscriberParams: SQLGetData: Key Data is Null for %.13s .",
                             macText));
    } else {
      call.Log(FormatBounded(kLogTextBytes,
                             "SQLGetData: Expected len incorrect, recved %ld for %.13s.",
                             static_cast<long>(r.length), macText));
    }
    return false;
  };
  if (secure) {
    valid = readBlob(10);
  } else {
    // In clear mode column 10 holds the raw key, and an info result on it, such as truncation, is
    // logged through ProcessErrorMsg.
    ColumnRead key = GetBinary(st, 10, read.keyData, sizeof read.keyData);
    if (key.rc == SQL_SUCCESS_WITH_INFO) db_.ProcessErrorMsg(SQL_HANDLE_STMT, st, "sp_GetMACRecordAll Info\n\n");
    if (key.IsNull()) {
      // A patched row keeps only the enciphered form (column 13).
      valid = readBlob(13);
    } else {
      // Each of the three columns must hold a value of exactly its field's size. SQL_NO_TOTAL
      // means the driver could not give the length, and that is logged as partial data.
      bool keyOk = key.HasValue() && key.length == static_cast<SQLLEN>(sizeof read.keyData);
      if (!keyOk && key.length == SQL_NO_TOTAL) {
        call.Log(FormatBounded(
            kLogTextBytes,
            "GetAllSubscriberParams: SQLGetData: Key Data - partial data recved for %.13s.",
            macText));
      } else if (!keyOk) {
        call.Log(FormatBounded(kLogTextBytes,
                               "GetAllSubscriberParams: SQLGetData:  recved %ld for %.13s.",
                               static_cast<long>(key.length), macText));
      }
      ColumnRead sboxes = GetBinary(st, 11, read.sBoxes, sizeof read.sBoxes);
      bool sboxesOk = sboxes.HasValue() && sboxes.length == static_cast<SQLLEN>(sizeof read.sBoxes);
      if (!sboxesOk) {
        call.Log(FormatBounded(kLogTextBytes,
                               "GetAllSubscriberParams: SQLGetData:  recved %ld for %.13s.",
                               static_cast<long>(sboxes.length), macText));
      }
      ColumnRead parray = GetBinary(st, 12, read.pArray, sizeof read.pArray);
      bool parrayOk = parray.HasValue() && parray.length == static_cast<SQLLEN>(sizeof read.pArray);
      if (!parrayOk) {
        call.Log(FormatBounded(kLogTextBytes,
                               "GetAllSubscriberParams: SQLGetData:  recved %ld for %.13s.",
                               static_cast<long>(parray.length), macText));
      }
      // All three columns must pass. For example, a correct key and S-boxes with a short P-array
      // give valid false, and *keys stays empty.
      valid = keyOk && sboxesOk && parrayOk;
    }
  }
  if (valid && keys) *keys = read;
  keysValid = valid;
  // The MAC is copied into rec only when a row was fetched.
  std::memcpy(rec.mac, mac, sizeof rec.mac);
  call.Succeed();
  // A fetched row with a NULL status still gives kNotFound, though rec and possibly keys were
  // filled.
  if (status < 0) return DbStatus::kNotFound;
  return status;
}

// Uses the same head columns as above. Any execute or fetch failure, including no row, gives false
// without Succeed.
bool SubscriberCalls::GetSubscriberRecByMACDB(const std::uint8_t mac[6], SubscriberRec& rec) {
  char macText[13];
  MACToText(mac, macText);
  DbCall call(db_, "GetSubscriberRecByMACDB", CallKind::kReadOnly);
  if (!call.Ready()) return false;
  call.Params().Char(kMacTextChars, macText);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_GetSubscriberInfoByMAC(?)}")) || !call.Fetch()) {
    return false;
  }
  ReadMacRowHead(call.Statement(), rec);
  std::memcpy(rec.mac, mac, sizeof rec.mac);
  call.Succeed();
  return true;
}

DbResult<DbId> SubscriberCalls::FindSubscriberByAccountDB(const char* account, std::uint16_t city,
                                                          std::uint16_t csid, std::uint16_t& status,
                                                          int kind) {
  DbCall call(db_, "FindSubscriberByAccountDB", CallKind::kReadOnly);
  if (!call.Ready()) return DbStatus::kFailed;
  ParamBinder& p = call.Params();
  p.IntegerU16(city);
  p.IntegerU16(csid);
  p.Char(4, account ? account : "");
  // kind 1 or 2 binds 1; every other kind, 0 included, binds 0.
  p.Smallint(kind == 1 || kind == 2 ? 1 : 0);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_FindSubscriberByAccount(?,?,?,?)}"))) {
    call.ReportStatement("FindSubscriberByAccountDB Failed\n\n");
    return DbStatus::kFailed;
  }
  return FoundId(call, status);
}

DbResult<DbId> SubscriberCalls::FindSubscriberByMACDB(const char* macText, std::uint16_t& status) {
  DbCall call(db_, "FindSubscriberByMACDB", CallKind::kReadOnly);
  if (!call.Ready()) return DbStatus::kFailed;
  call.Params().Char(kMacTextChars, macText ? macText : "");
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_FindSubscriberByMAC(?)}"))) {
    call.ReportStatement("FindSubscriberByMACDB Failed\n\n");
    return DbStatus::kFailed;
  }
  return FoundId(call, status);
}

DbResult<bool> SubscriberCalls::KeysPatched() {
  DbCall call(db_, "sp_GetKeyPatchState", CallKind::kReadOnly);
  if (!call.Ready()) return DbStatus::kFailed;
  // Starts out of range, so an output the procedure never sets fails the check below.
  std::int16_t patched = -1;
  call.Params().OutSmallint(&patched);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_GetKeyPatchState(?)}"))) return DbStatus::kFailed;
  call.DrainResults();
  // Only 0 or 1 is accepted, and the value is read after DrainResults, once output parameters are
  // set.
  if (patched != 0 && patched != 1) return DbStatus::kFailed;
  call.Succeed();
  return patched == 1;
}

DbResult<DbId> SubscriberCalls::SaveSubscriber(const char* macText, int updateFlag,
                                               const std::uint8_t* registration, DbId subscriberId) {
  // Once the database is patched no key is stored in the clear; a database
  // that cannot tell is treated so.
  bool secure = GetDataOptions().secureKeyMode;
  // The secure form is chosen when the option is set, when the database reports patched, or when
  // the patch state cannot be read.
  if (!secure) {
    const DbResult<bool> patched = KeysPatched();
    secure = !patched.Ok() || patched.Value();
  }
  const std::uint8_t* key = registration + kRegistrationKeyOffset;
  SubscriberKeys keys;
  std::uint8_t blob[kSecureKeyBlobSize];
  // Enciphering happens before the call opens, so a failure here stores nothing.
  if (secure) {
    if (!EncryptSubscriberKey(key, blob)) return DbStatus::kFailed;
  } else {
    // Clear mode builds the key data, S-boxes and P-array that are bound below.
    MakeBlowfishSchedule(key, keys);
  }
  const bool update = updateFlag == 1;
  DbId id = subscriberId.IsSet() ? subscriberId : DbId::None();
  std::uint32_t seconds =
      static_cast<std::uint32_t>(SupervisionTimeToSeconds(registration + kRegistrationSupervisionOffset));
  DbCall call(db_, "sp_SaveSubscriberSQLNow");
  if (!call.Ready()) return DbStatus::kFailed;
  ParamBinder& p = call.Params();
  // On an update the id goes in and comes back; for a new subscriber it is output only.
  p.Id(update ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, &id);
  p.Char(kMacTextChars, macText ? macText : "");
  p.IntegerU16(BigEndian16(registration + 4));
  p.IntegerU16(BigEndian16(registration + 2));
  p.Char(4, AccountText(registration + 6));
  // The fifth parameter is always 1 here.
  p.IntegerU32(1);
  p.IntegerU32(seconds);
  p.IntegerU32(seconds);
  SQLRETURN rc;
  // The secure form binds 10 parameters (the blob, then the flag) and the clear form binds 12 (the
  // three key columns, then the flag); each count must match its call text.
  if (secure) {
    p.Binary(kSecureKeyBlobSize, blob, sizeof blob);
    p.Smallint(static_cast<std::int16_t>(updateFlag));
    rc = call.Execute(u"{call sp_SaveSubscriberSQLNowSecure(?,?,?, ?, ?,? ,?, ?,?, ? ) }");
  } else {
    p.Binary(SubscriberKeys::kKeySize, keys.keyData, sizeof keys.keyData);
    p.Binary(SubscriberKeys::kSBoxSize, keys.sBoxes, sizeof keys.sBoxes);
    p.Binary(SubscriberKeys::kPArraySize, keys.pArray, sizeof keys.pArray);
    p.Smallint(static_cast<std::int16_t>(updateFlag));
    rc = call.Execute(u"{call sp_SaveSubscriberSQLNow(?,?,?, ?, ?,? ,?, ?,?, ?,?,? ) }");
  }
  if (!SQL_SUCCEEDED(rc)) {
    call.ReportStatement("sp_SaveSubscriberSQLNowSecure Failed\n\n");
    return DbStatus::kFailed;
  }
  call.DrainResults();
  // A call that succeeded without setting the id returns kFailed, without Succeed.
  if (id.IsNone()) return DbStatus::kFailed;
  call.Succeed();
  return id;
}

bool SubscriberCalls::UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status) {
  DbCall call(db_, "sp_UpdateSubscriberStatusByMAC");
  if (!call.Ready()) return false;
  call.Params().Char(kMacTextChars, macText ? macText : "");
  call.Params().IntegerU32(status);
  // There is no DrainResults or statement report here; a failure just gives false.
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_UpdateSubscriberStatusByMAC(?,?)}"))) return false;
  call.Succeed();
  return true;
}

bool SubscriberCalls::UpdateSubscriberByMAC(const char* macText) {
  // The version text is taken before the call opens and bound as a 19-character parameter.
  std::string version = db_.GetDBVersionText(0);
  DbCall call(db_, "sp_UpdateSubscriberByMAC");
  if (!call.Ready()) return false;
  call.Params().Char(kMacTextChars, macText ? macText : "");
  call.Params().Char(19, version);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_UpdateSubscriberByMAC(?,?)}"))) return false;
  call.Succeed();
  return true;
}

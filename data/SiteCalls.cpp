/*
 * Writes and reads this receiver's site row through stored procedures on the QueryMaker's
 * connection. The two saves derive their parameters from the registration bytes or the installer
 * key, execute, drain results so the output id is filled, and return that id. The read fetches at
 * most one row by MAC and deciphers its stored installer key.
 */
#include "data/SiteCalls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCipher.h"
#include "foundation/Utf16.h"

namespace {
// Two bytes as a big-endian value: {0x12, 0x34} gives 0x1234.
std::uint16_t BigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
}  // namespace

SiteCalls QueryMaker::Sites() { return SiteCalls(*this); }

DbResult<DbId> SiteCalls::SiteRegistrationSave(int updateFlag, const SiteRec& site,
                                               DbId siteId) {
  const std::uint8_t* reg = site.registration;
  const bool update = updateFlag == 1;
  DbId id = siteId.IsSet() ? siteId : DbId::None();
  std::uint32_t seconds =
      static_cast<std::uint32_t>(SupervisionTimeToSeconds(reg + kRegistrationSupervisionOffset));
  char account[5];
  // Registration bytes 6 and 7 as four upper-case hex digits, so 0x0A, 0xFF gives "0AFF"; the
  // buffer holds the four digits and the NUL.
  std::snprintf(account, sizeof account, "%02X%02X", reg[6], reg[7]);
  char16_t name[50] = {};
  // At most 49 UTF-16 units are copied into the zeroed 50-unit array, so name stays terminated; a
  // 60-unit name is cut to 49.
  std::u16string_view given(site.siteName, Utf16Length(site.siteName) < 50 ? Utf16Length(site.siteName) : 49);
  std::memcpy(name, given.data(), given.size() * sizeof(char16_t));
  TrimRightW(name);

  DbCall call(db_, "sp_SiteRegistrationSave");
  if (!call.Ready()) return DbStatus::kFailed;
  ParamBinder& p = call.Params();
  // On an update the id goes in and comes back; for a new site it is output only.
  p.Id(update ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, &id);
  p.Char(12, site.macText);
  // Registration bytes 4-5 are bound before bytes 2-3.
  p.IntegerU16(BigEndian16(reg + 4));
  p.IntegerU16(BigEndian16(reg + 2));
  p.Char(4, account);
  p.IntegerU32(static_cast<std::uint32_t>(site.siteType));
  p.IntegerU32(seconds);
  p.IntegerU32(seconds);
  p.Smallint(static_cast<std::int16_t>(updateFlag));
  p.WChar(49, name);
  p.Smallint(site.receiverNumber);
  p.Smallint(site.groupNumber);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_SaveSiteSecure(?,?,?,?,?,?,?,?,?,?,?,?) }"))) {
    call.ReportStatement("sp_SiteRegistrationSave Failed\n\n");
    return DbStatus::kFailed;
  }
  call.DrainResults();
  // A call that succeeded but gave no id still returns kFailed, without Succeed.
  if (id.IsNone()) return DbStatus::kFailed;
  call.Succeed();
  return id;
}

DbResult<DbId> SiteCalls::SaveSiteGuid(DbId siteId, const char* installerKey) {
  if (siteId.IsNone() || installerKey == nullptr) return DbStatus::kRefused;
  // key is zero-filled and takes at most kInstallerKeyLength bytes of the input, so a shorter key
  // is zero-padded and a longer one is cut; key need not end in a NUL.
  char key[kInstallerKeyLength] = {};
  std::memcpy(key, installerKey, strnlen(installerKey, sizeof key));
  std::uint8_t stored[kStoredInstallerKeySize];
  // Enciphering happens before the call opens, so a failure here touches no database.
  if (!EncryptInstallerKey(key, stored)) return DbStatus::kFailed;
  DbId id = siteId;
  DbCall call(db_, "sp_SaveSiteGuid");
  if (!call.Ready()) return DbStatus::kFailed;
  call.Params().Id(SQL_PARAM_INPUT_OUTPUT, &id);
  call.Params().Binary(kStoredInstallerKeySize, stored, sizeof stored);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_SaveSiteGuid(?,?) }"))) {
    call.ReportStatement("Update Site GUID Failed\n\n");
    return DbStatus::kFailed;
  }
  call.DrainResults();
  if (id.IsNone()) return DbStatus::kFailed;
  call.Succeed();
  return id;
}

bool SiteCalls::GetSiteInfoByMAC(const char* macText, SiteInfoRec& info) {
  DbCall call(db_, "Get Current Site Info Failed\n\n", CallKind::kReadOnly);
  if (!call.Ready()) return false;
  call.Params().Char(12, macText ? macText : "");
  SQLRETURN rc = call.Execute(u"{call sp_GetSiteInfoByMAC (?)}");
  if (!SQL_SUCCEEDED(rc)) {
    call.ReportStatement("Get Current Site Info Failed\n\n");
    return false;
  }
  if (call.Fetch()) {
    SQLHSTMT st = call.Statement();
    GetId(st, 1, info.siteId);
    GetText(st, 2, info.firstText, sizeof info.firstText);
    GetText(st, 3, info.secondText, sizeof info.secondText);
    GetTimestamp(st, 4, info.time);
    GetS32(st, 5, info.value);
    GetU16(st, 6, info.secondU16);
    GetU16(st, 7, info.firstU16);
    GetText(st, 8, info.account, sizeof info.account);
    // The buffer is one byte larger than the expected stored size, so a value of exactly that size
    // fits and a longer value shows in its length.
    std::uint8_t stored[kStoredInstallerKeySize + 1] = {};
    ColumnRead r = GetBinary(st, 9, stored, sizeof stored);
    char line[96];
    // A column error, a wrong length or a rejected key is only logged. The method still returns
    // true, and no key is taken.
    if (r.rc == SQL_ERROR) {
      call.ReportStatement("Get Current Site Info Failed\n\n");
    } else if (r.HasValue()) {
      if (r.length != kStoredInstallerKeySize) {
        std::snprintf(line, sizeof line, "SQLGetData: Expected len incorrect, recved %ld for %.12s.",
                      static_cast<long>(r.length), macText ? macText : "");
        call.Log(line);
      } else if (!DecryptInstallerKey(stored, info.installerKey)) {
        std::snprintf(line, sizeof line, "SQLGetData: Installer key rejected for %.12s.",
                      macText ? macText : "");
        call.Log(line);
      }
    }
  }
  call.Succeed();
  return true;
}

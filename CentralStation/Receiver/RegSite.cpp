#include "CentralStation/Receiver/RegSite.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DbRecords.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/HexText.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"

namespace {

constexpr std::int32_t kSiteTypeReceiver = 101;
constexpr std::int32_t kSiteTypeSupervisor = 201;
constexpr std::uint16_t kSubstitutableSiteStatus = 103;
constexpr std::size_t kSiteNameUnits = 49;
constexpr int kInstallerKeyChars = 10;
constexpr char kDefaultInstallerKey[] = "0000000000";
// Supervision time of the site: 0 hours, 1 minute, 30 seconds.
constexpr std::uint8_t kSiteSupervisionTime[4] = {0, 0, 1, 30};

// Serialises whole registrations: SiteId, InstallerKeySecured and the move
// of "OVLINSTALLKEY_" are written by one registration at a time.
std::mutex RegSiteLock;

void PutBigEndian16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

SiteRec BuildSiteRec(Network& network, std::uint16_t city, std::uint16_t csid,
                     std::uint16_t account, std::uint16_t receiverNumber,
                     std::uint16_t groupNumber) {
  SiteRec site;
  network.ChooseAdapterMAC();
  CopyBounded(site.macText, sizeof site.macText, network.GetAdapterMAC());
  TracePrintf(0, "RegSite: MAC %.13s from NIC", site.macText);
  site.siteType = SupervisorFlag == 1 ? kSiteTypeSupervisor : kSiteTypeReceiver;
  std::u16string name = ToUtf16(network.GetHostName());
  std::u16string_view cut = CutUtf16(name, kSiteNameUnits);
  std::memcpy(site.siteName, cut.data(), cut.size() * sizeof(char16_t));
  site.receiverNumber = static_cast<std::int16_t>(receiverNumber);
  site.groupNumber = static_cast<std::int16_t>(groupNumber);
  PutBigEndian16(site.registration + 2, city);
  PutBigEndian16(site.registration + 4, csid);
  PutBigEndian16(site.registration + 6, account);
  std::memcpy(site.registration + kRegistrationSupervisionOffset, kSiteSupervisionTime,
              sizeof kSiteSupervisionTime);
  return site;
}

// The adapters' MACs other than `tried`, in the order the adapters are
// listed.
std::vector<std::string> FurtherMACs(const Network& network, const char* tried) {
  std::vector<std::string> macs;
  for (const NetworkAdapter& adapter : network.GetAdapters()) {
    if (adapter.macText.empty() || strcasecmp(adapter.macText.c_str(), tried) == 0) continue;
    macs.push_back(adapter.macText);
  }
  return macs;
}

// The account a registration asks for: its city, CSID and account text.
struct Account {
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  char text[5] = {};  // "%02X%02X"
};

// "city-CSID-account", as the registration's trace lines write one.
std::string AccountName(std::uint16_t city, std::uint16_t csid, const char* accountText) {
  char name[32];
  std::snprintf(name, sizeof name, "%d-%d-%.4s", city, csid, accountText);
  return name;
}

// Whose a site row is.
enum class RowAccount {
  kThis,    // it holds the account asked for
  kOther,   // it holds another
  kUnread,  // it could not be read
  kLookUpFailed,  // the look-up of who holds the account asked for failed
};

// Reads the row of `macText` (site `id`) into `row`, traced. kThis when the
// row's account text, city and CSID match `account`, or (a row written
// otherwise, such as in small letters) the account lookup finds this very
// site. kLookUpFailed when the account lookup failed. Otherwise `found` is
// the site the lookup found, -1 none.
RowAccount ReadRowAccount(const char* macText, DbId id, const Account& account,
                          SubscriberRec& row, DbId& found) {
  std::uint8_t mac[6] = {};
  MACTextToBytes(macText, mac);
  const bool read = PData::GetSubscriberRecByMAC(mac, row);
  TracePrintf(0, "RegSite: Subscriber %g info for MAC %d-%d-%.5s, acctstatus %d", id.value(),
              row.city, row.csid, row.account, row.status);
  found = id;
  if (std::strncmp(row.account, account.text, 4) == 0 && row.city == account.city &&
      row.csid == account.csid) {
    return RowAccount::kThis;
  }
  TracePrintf(0, "RegSite: Subscriber account info does not match, search requested city-cs-acct");
  std::uint16_t status = 0;
  const DbResult<DbId> holder = PData::FindSubscriberByAccount(
      account.text, account.city, account.csid, status, EnterpriseMode);
  // A failed look-up says nothing of who holds the account: never read as
  // "nobody", or the row would move onto an account another may hold.
  if (!holder.Ok() && holder.status() != DbStatus::kNotFound) return RowAccount::kLookUpFailed;
  found = holder.Ok() ? holder.Value() : DbId::None();
  if (found == id) return RowAccount::kThis;
  return read ? RowAccount::kOther : RowAccount::kUnread;
}

// A MAC look-up that answered: the site found, or none. A failed one says
// nothing of which site the MAC is: read as "none", the account look-up
// would then find this receiver's own site as the account's holder.
bool Answered(const DbResult<DbId>& found) {
  return found.Ok() || found.status() == DbStatus::kNotFound;
}

// Step 4: SiteId from the chosen MAC, else from the first further MAC the
// database knows, which then replaces the record's MAC. Unless the account
// may move, a further MAC counts only when its row holds this receiver's
// account: another adapter of this machine may carry another receiver's
// site. False when a MAC look-up failed (SiteId none).
bool FindSiteByMAC(const Network& network, SiteRec& site, const Account& account,
                   SiteAccountChange change) {
  std::uint16_t status = 0;
  const DbResult<DbId> chosen = PData::FindSubscriberByMAC(site.macText, status);
  SiteId = chosen.Ok() ? chosen.Value() : DbId::None();
  if (chosen.Ok()) return true;
  if (!Answered(chosen)) {
    TracePrintf(0, "RegSite: Subscriber Registration Failed - the look-up of MAC %.13s failed",
                site.macText);
    return false;
  }
  TracePrintf(0, "RegSite: MAC %.13s not found", site.macText);
  std::vector<std::string> others = FurtherMACs(network, site.macText);
  if (others.empty()) return true;
  TracePrintf(0, "RegSite: Try other %d MACs in list", static_cast<int>(others.size()));
  for (const std::string& mac : others) {
    TracePrintf(0, "RegSite: Try next MAC %.13s ", mac.c_str());
    const DbResult<DbId> further = PData::FindSubscriberByMAC(mac.c_str(), status);
    if (!Answered(further)) {
      TracePrintf(0, "RegSite: Subscriber Registration Failed - the look-up of MAC %.13s failed",
                  mac.c_str());
      return false;
    }
    if (!further.Ok()) {
      TracePrintf(0, "RegSite: MAC %.13s not found", mac.c_str());
      continue;
    }
    const DbId id = further.Value();
    SubscriberRec row;
    DbId found = DbId::None();
    if (change == SiteAccountChange::kRefuse &&
        ReadRowAccount(mac.c_str(), id, account, row, found) != RowAccount::kThis) {
      TracePrintf(0, "RegSite: MAC %.13s is the site of %s, passed over", mac.c_str(),
                  AccountName(row.city, row.csid, row.account).c_str());
      continue;
    }
    SiteId = id;
    CopyBounded(site.macText, sizeof site.macText, mac);
    return true;
  }
  return true;
}

int StoredResult(const DbResult<DbId>& id) {
  return id.Ok() ? kRegSiteRegistered : kRegSiteDatabaseFailure;
}

// Step 6: the site is known by MAC. Its row must carry the account, or be
// this site's own under the account lookup; else the account must be free,
// and the row moves onto it only when the change allows, since a row found
// by a shared MAC may be another receiver's.
int UpdateKnownSite(const SiteRec& site, const Account& account, SiteAccountChange change,
                    std::string* refusal) {
  SubscriberRec row;
  DbId found = DbId::None();
  const RowAccount holder = ReadRowAccount(site.macText, SiteId, account, row, found);
  if (holder == RowAccount::kThis) {
    TracePrintf(0, "RegSite: Subscriber account info match, update account");
    return StoredResult(PData::UpdateSite(SiteId, site));
  }
  if (holder == RowAccount::kLookUpFailed) return kRegSiteDatabaseFailure;
  if (found.IsSet()) {
    TracePrintf(0, "RegSite: Subscriber %g found for %d-%d-%.5s Acct in use", found.value(),
                account.city, account.csid, account.text);
    return kRegSiteAccountInUse;
  }
  if (change == SiteAccountChange::kRefuse) {
    if (holder == RowAccount::kUnread) return kRegSiteDatabaseFailure;
    char text[200];
    std::snprintf(text, sizeof text,
                  "Receiver Account already in use: the site of MAC %.12s is account %s, "
                  "this receiver's account is %s",
                  site.macText, AccountName(row.city, row.csid, row.account).c_str(),
                  AccountName(account.city, account.csid, account.text).c_str());
    TracePrintf(0, "RegSite: %s", text);
    if (refusal != nullptr) *refusal = text;
    return kRegSiteAccountInUse;
  }
  TracePrintf(0, "RegSite: Subscriber not found for %d-%d-%.5s update", account.city,
              account.csid, account.text);
  return StoredResult(PData::UpdateSite(SiteId, site));
}

// Step 7: the MAC is unknown. A substitutable site holding the account is
// taken over; any other holder refuses; a failed look-up stores nothing;
// otherwise a new site is made.
int RegisterNewSite(const SiteRec& site, const Account& account) {
  std::uint16_t status = 0;
  const DbResult<DbId> holder = PData::FindSubscriberByAccount(
      account.text, account.city, account.csid, status, EnterpriseMode);
  if (!holder.Ok() && holder.status() != DbStatus::kNotFound) {
    TracePrintf(0, "RegSite: Subscriber Registration Failed - the account look-up failed");
    return kRegSiteDatabaseFailure;
  }
  DbResult<DbId> id = DbStatus::kNotFound;
  if (holder.Ok()) {
    if (status != kSubstitutableSiteStatus) {
      TracePrintf(0, "RegSite: Subscriber Registration Failed - Substitution Not Allowed");
      return kRegSiteAccountInUse;
    }
    const DbResult<DbId> updated = PData::UpdateSite(holder.Value(), site);
    id = updated.Ok() ? holder : updated;
  } else {
    id = PData::RegisterSite(site);
  }
  if (id.Ok()) SiteId = id.Value();
  return StoredResult(id);
}

// Step 9: the installer key comes from the site row; a key still in the ini
// file is stored in the database once and then removed from the file (only
// after the store succeeded, so it is never lost). Either way the key, or
// none, is placed in the cipher key table. The key itself is never traced.
void SecureInstallerKey(const char* macText) {
  SiteInfoRec info;
  bool read = PData::GetSiteInfoByMAC(macText, info);
  if (read && info.installerKey[0] != '\0') {
    InstallerKeySecured = true;
    TracePrintf(0, "RegSite: Secure Installer Key set");
  } else {
    TracePrintf(0, "RegSite: No Account Info or No Installer Key set");
    ConfigFile ini;
    char key[kInstallerKeyChars + 1] = {};
    int status = 1;
    ini.ReadString(kKeyOvlInstallKey, key, sizeof key, kDefaultInstallerKey, &status);
    bool stored = false;
    if (status == 0) {
      TracePrintf(0, "RegSite: Securing Installer Key");
      stored = PData::SaveSiteGuid(SiteId, key).Ok();
      CopyBounded(info.installerKey, sizeof info.installerKey, key);
      if (stored) ini.DeleteKey(kKeyOvlInstallKey);
    }
    InstallerKeySecured = stored;
    if (!stored) TracePrintf(0, "RegSite: Secure Installer Key NOT set");
  }
  InstallKeyBytes(reinterpret_cast<const unsigned char*>(info.installerKey), kInstallerKeyChars,
                  kKeyTableUpperHalf);
}

}  // namespace

int RegSite(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
            std::uint16_t receiverNumber, std::uint16_t groupNumber, SiteAccountChange change,
            std::string* refusal) {
  std::lock_guard<std::mutex> lock(RegSiteLock);
  TracePrintf(0, "RegSite: RegSite");
  const bool allDefault = city == kRegSiteDefaultValue && csid == kRegSiteDefaultValue &&
                          account == kRegSiteDefaultValue;
  const bool anyDefault = city == kRegSiteDefaultValue || csid == kRegSiteDefaultValue ||
                          account == kRegSiteDefaultValue;
  if (EnterpriseMode == 2) {
    if (allDefault) return kRegSiteNoAccount;
  } else if (anyDefault) {
    TracePrintf(0, "RegSite: No Registration Account is default");
    return kRegSiteNoAccount;
  }
  TracePrintf(0, "RegSite: Register %d-%d-%d", city, csid, account);

  int result = kRegSiteDatabaseFailure;
  Network* network = gpNetwork;
  if (network != nullptr) {
    SiteRec site = BuildSiteRec(*network, city, csid, account, receiverNumber, groupNumber);
    Account asked{city, csid, {}};
    std::snprintf(asked.text, sizeof asked.text, "%02X%02X", account >> 8, account & 0xFF);
    if (!FindSiteByMAC(*network, site, asked, change)) {
      result = kRegSiteDatabaseFailure;
    } else if (SiteId.load().IsSet()) {
      result = UpdateKnownSite(site, asked, change, refusal);
    } else {
      result = RegisterNewSite(site, asked);
    }
    if (result == kRegSiteRegistered) network->SetAdapterMAC(site.macText);
    // A site refused for its account is another's: its installer key is
    // neither taken nor given this receiver's.
    if (SiteId.load().IsSet() && DirectMode != 1 && result != kRegSiteAccountInUse) {
      SecureInstallerKey(site.macText);
    }
  }

  if (result != kRegSiteRegistered) {
    TracePrintf(0, "RegSite: Registration failed %d", result);
  } else if (gpConfigMgmt != nullptr) {
    gpConfigMgmt->SaveConfigToDB(SiteId.load().value());
  }
  return result;
}

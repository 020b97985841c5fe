/*
 * Stores the ini file in the database through a ConfigStore and fetches it back, keeping the
 * local-only keys out of the database in both directions. SaveConfigToDB reads the file from the
 * home folder, strips those keys and hands the text to the store. LoadConfigFromDB fetches and
 * checks the text, strips it, then rewrites the file under the ini write lock with the local
 * file's own values of those keys put back. Both calls need a store given by SetStore first.
 */
#include "foundation/ConfigMgmt.h"

#include "foundation/ConfigKeys.h"
#include "foundation/IniFile.h"
#include "foundation/IniText.h"
#include "foundation/Trace.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

platform::InstanceSlot<ConfigMgmt> gpConfigMgmt;

namespace {

constexpr char kSection[] = "NETWORKCFG";
constexpr char kFileType[] = "ini";
// Secrets of this machine: never stored in the database, never taken from it.
constexpr const char* kLocalOnlyKeys[] = {kKeyOvlInstallKey, kKeyDatabasePassword};

// A name that stays inside the program folder.
bool IsBareFileName(std::string_view name) {
  // The name is appended directly to HomeDir(), so a slash, "." or ".." could point outside it;
  // the two-character view also rejects an embedded NUL, which a plain literal would cut off.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string WithoutLocalOnlyKeys(std::string_view content) {
  std::string out(content);
  for (const char* key : kLocalOnlyKeys) out = IniRemoveKeyEverywhere(out, key);
  return out;
}

}  // namespace

ConfigMgmt::ConfigMgmt(const char* iniName) : ConfigFile(iniName), iniName_(GetIniBareName()) {
  gpConfigMgmt.Claim(this);
}

ConfigMgmt::~ConfigMgmt() {
  gpConfigMgmt.Release(this);
}

bool ConfigMgmt::SaveConfigToDB(double siteId) {
  // Loaded once, so a concurrent SetStore cannot swap the store partway through this call.
  ConfigStore* store = store_.load();
  if (store == nullptr) return false;
  if (!IsBareFileName(iniName_)) {
    TracePrintf(0, "ConfigMgmt: the ini name is not a bare file name; not stored");
    return false;
  }
  std::string content;
  if (!platform::ReadWholeFile(platform::HomeDir() + iniName_, content)) {
    TracePrintf(0, "ConfigMgmt: %.100s cannot be read; not stored", iniName_.c_str());
    return false;
  }
  // The limit applies to the stripped text, the bytes actually stored.
  const std::string stored = WithoutLocalOnlyKeys(content);
  if (stored.size() >= kStoredIniLimit) {
    TracePrintf(0, "ConfigMgmt: %.100s holds %zu bytes, %zu or more cannot be stored; not stored",
                iniName_.c_str(), stored.size(), kStoredIniLimit);
    return false;
  }
  return store->SaveFile(siteId, iniName_, kFileType, stored);
}

bool ConfigMgmt::LoadConfigFromDB(double siteId) {
  ConfigStore* store = store_.load();
  if (store == nullptr) return false;
  if (!IsBareFileName(iniName_)) {
    TracePrintf(0, "ConfigMgmt: the ini name is not a bare file name; not loaded");
    return false;
  }
  std::string fetched;
  if (!store->GetFile(siteId, iniName_, fetched)) return false;
  if (fetched.empty() || !IniIsWellFormed(fetched, kSection)) {
    TracePrintf(0, "ConfigMgmt: the stored %.100s is empty or not an ini file; local file kept",
                iniName_.c_str());
    return false;
  }
  const std::string incoming = WithoutLocalOnlyKeys(fetched);
  // The merge runs inside the rewrite, under the lock, so the local values come from the file as
  // it stands at write time; a local-only key absent from the local file stays absent.
  return IniRewriteFile(platform::HomeDir() + iniName_, [&incoming](std::string_view current) {
    std::string next = incoming;
    for (const char* key : kLocalOnlyKeys) {
      std::string value;
      if (IniFindValue(current, kSection, key, value)) next = IniSetValue(next, kSection, key, value);
    }
    return next;
  });
}

#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/ConfigFile.h"
#include "platform/InstanceSlot.h"

// Where ConfigMgmt keeps the ini file in the database: the two stored-file
// calls, given by the data layer (which foundation cannot include). A site
// id travels as the number of the data layer's DbId.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // Stores `content` (shorter than ConfigMgmt::kStoredIniLimit bytes) under
  // the site id, file name and type. False when the database is not valid
  // or the store fails.
  virtual bool SaveFile(double siteId, const std::string& name, const char* type,
                        std::string_view content) = 0;
  // The content stored under the site id and file name. False when the
  // database is not valid, the call fails or nothing is stored.
  virtual bool GetFile(double siteId, const std::string& name, std::string& content) = 0;
};

// A ConfigFile that can also store the whole ini file in the database under
// the site id and fetch it back. The engine holds one for the process in
// gpConfigMgmt.
//
// The keys "OVLINSTALLKEY_" and "DATABASE_PASSWORD_" never travel through
// the database: they are left out of what is stored, and a fetched file
// keeps the local values of them.
class ConfigMgmt : public ConfigFile {
 public:
  // The stored content is shorter than this many bytes.
  static constexpr std::size_t kStoredIniLimit = 8000;

  // Sets the ini location from `iniName` as ConfigFile does, and registers
  // this object in gpConfigMgmt when that is empty.
  explicit ConfigMgmt(const char* iniName);
  // Clears gpConfigMgmt when it holds this object.
  ~ConfigMgmt() override;
  ConfigMgmt(const ConfigMgmt&) = delete;
  ConfigMgmt& operator=(const ConfigMgmt&) = delete;

  // The database calls to use; null (the default) makes both calls below
  // fail. `store` must outlive this object or be replaced first.
  void SetStore(ConfigStore* store) { store_.store(store); }

  // Stores the ini file's content, without the local-only keys, under
  // `siteId`, the bare ini name and the type "ini". False, with a trace
  // line, when there is no store, the name is not a bare file name, the
  // file cannot be read, the content is kStoredIniLimit bytes or longer, or
  // the store fails.
  bool SaveConfigToDB(double siteId);
  // Fetches the content stored under `siteId` and the bare ini name and
  // replaces the ini file with it (atomically, under the ini write lock),
  // keeping the local-only keys of the local file. False, leaving the file
  // as it was, when nothing could be fetched or the content is empty or not
  // an ini text with the section "NETWORKCFG".
  bool LoadConfigFromDB(double siteId);

  // The bare ini file name taken when this object was made ("" when the name
  // was too long to keep).
  const char* GetIniName() const { return iniName_.c_str(); }

 private:
  std::string iniName_;
  std::atomic<ConfigStore*> store_{nullptr};
};

// The process's configuration manager, made first by engine start; null
// when there is none.
extern platform::InstanceSlot<ConfigMgmt> gpConfigMgmt;

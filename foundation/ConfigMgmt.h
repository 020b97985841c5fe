#pragma once
#include "foundation/ConfigFile.h"

// A ConfigFile that can also store the whole ini file in the database under
// the site id and fetch it back. The engine holds one for the process in
// gpConfigMgmt.
class ConfigMgmt : public ConfigFile {
 public:
  // Sets the ini location from `iniName` as ConfigFile does, and registers
  // this object in gpConfigMgmt when that is empty.
  explicit ConfigMgmt(const char* iniName);
  // Clears gpConfigMgmt when it holds this object.
  ~ConfigMgmt() override;
  ConfigMgmt(const ConfigMgmt&) = delete;
  ConfigMgmt& operator=(const ConfigMgmt&) = delete;

  // Stores the ini file's content in the database under `siteId`, the bare
  // ini name and the type "ini". Returns false when the database is not
  // reachable or the store fails; the database layer is not part of this
  // build yet, so it always returns false.
  bool SaveConfigToDB(double siteId);
  // Fetches the content stored under `siteId` and the bare ini name and
  // writes it over the ini file. Returns false, leaving the file as it was,
  // when nothing could be fetched; the database layer is not part of this
  // build yet, so it always returns false.
  bool LoadConfigFromDB(double siteId);

  // The bare ini file name taken when this object was made ("" when the name
  // was too long to keep).
  const char* GetIniName() const { return iniName_.c_str(); }

 private:
  std::string iniName_;
};

// The process's configuration manager, made first by engine start; null
// when there is none.
extern ConfigMgmt* gpConfigMgmt;

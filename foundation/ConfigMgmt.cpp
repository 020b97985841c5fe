#include "foundation/ConfigMgmt.h"

ConfigMgmt* gpConfigMgmt = nullptr;

ConfigMgmt::ConfigMgmt(const char* iniName) : ConfigFile(iniName), iniName_(GetIniBareName()) {
  if (gpConfigMgmt == nullptr) gpConfigMgmt = this;
}

ConfigMgmt::~ConfigMgmt() {
  if (gpConfigMgmt == this) gpConfigMgmt = nullptr;
}

bool ConfigMgmt::SaveConfigToDB(double siteId) {
  // Will store the ini file through the shared QueryMaker's SaveFile(siteId, name, "ini").
  return false;
}

bool ConfigMgmt::LoadConfigFromDB(double siteId) {
  // Will fetch through the shared QueryMaker's GetFile(siteId, name) and replace the ini atomically.
  return false;
}

#include "data/PData.h"
#include "data/QueryMaker.h"
#include "data/StoredFileCalls.h"

namespace PData {
namespace {

// Stored files through the shared QueryMaker, while the database is valid.
// ConfigMgmt gives the site id as its number (foundation has no DbId).
class DatabaseConfigStore final : public ConfigStore {
 public:
  bool SaveFile(double siteId, const std::string& name, const char* type,
                std::string_view content) override {
    std::shared_ptr<QueryMaker> qm = Valid();
    return qm && qm->StoredFiles().SaveFile(DbId(siteId), name.c_str(), type, content);
  }
  bool GetFile(double siteId, const std::string& name, std::string& content) override {
    std::shared_ptr<QueryMaker> qm = Valid();
    return qm && qm->StoredFiles().GetFile(DbId(siteId), name.c_str(), content);
  }

 private:
  static std::shared_ptr<QueryMaker> Valid() {
    std::shared_ptr<QueryMaker> qm = GetQueryMaker();
    if (!qm || !QueryMaker::getDBValid()) return nullptr;
    return qm;
  }
};

}  // namespace

ConfigStore& ConfigFileStore() {
  static DatabaseConfigStore store;
  return store;
}

}  // namespace PData

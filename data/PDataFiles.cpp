#include "data/PData.h"
#include "data/QueryMaker.h"
#include "data/StoredFileCalls.h"

namespace PData {
namespace {

// Stored files through the shared QueryMaker, while the database is valid.
class DatabaseConfigStore final : public ConfigStore {
 public:
  bool SaveFile(DbId siteId, const std::string& name, const char* type,
                std::string_view content) override {
    std::shared_ptr<QueryMaker> qm = Valid();
    return qm && qm->StoredFiles().SaveFile(siteId, name.c_str(), type, content);
  }
  bool GetFile(DbId siteId, const std::string& name, std::string& content) override {
    std::shared_ptr<QueryMaker> qm = Valid();
    return qm && qm->StoredFiles().GetFile(siteId, name.c_str(), content);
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

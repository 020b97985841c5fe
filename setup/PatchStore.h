#pragma once
#include <sql.h>
#include <sqlext.h>

#include "data/OdbcHandle.h"
#include "data/QueryMaker.h"
#include "setup/PatchRun.h"

// The patch's calls on the receiver's database, each on a connection of its
// own made with the process-wide login texts (login time-out 5 s).
// Diagnostics and the patch's own lines go to `log`'s SQLUpdate log. Key
// material never goes there: a line names a row by its MAC only.
class OdbcPatchStore : public IPatchStore {
 public:
  // `log` must outlive the object.
  explicit OdbcPatchStore(QueryMaker& log);
  OdbcPatchStore(const OdbcPatchStore&) = delete;
  OdbcPatchStore& operator=(const OdbcPatchStore&) = delete;

  // "{call sp_GetPatchMACs}". A row whose key data is not 256 bytes is kept
  // with keyValid false and logged as "SQLGetData: Expected 256, recved %d
  // for %s." (the length, -1 for NULL, and the MAC text).
  bool ReadPatchRows(std::vector<PatchRow>& rows) override;
  // One array execution of "{call sp_SaveSubscriberPatch(?,?)}" with
  // autocommit off, then commit or roll back.
  bool SavePatchRows(std::span<const PatchRow> rows) override;

 private:
  OdbcConnection Connect(bool autocommit);

  QueryMaker& log_;
  OdbcEnvironment env_;
};

/*
 * Reads and writes file contents stored in the database by id and name. GetFile binds the content
 * as a wide output parameter and converts it to UTF-8. SaveFile checks the lengths against the
 * column widths before it opens a call.
 */
#include "data/StoredFileCalls.h"

#include <string>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"

namespace {
// Each limit is one under the column width bound below: 999 of 1000 and 19 of 20.
constexpr std::size_t kNameLimit = 999;
constexpr std::size_t kTypeLimit = 19;
constexpr std::size_t kContentColumn = 8000;
}  // namespace

StoredFileCalls QueryMaker::StoredFiles() { return StoredFileCalls(*this); }

bool StoredFileCalls::GetFile(DbId id, const char* fileName, std::string& content) {
  content.clear();
  // An id of none is sent as 0.
  DbId storedId = id.IsNone() ? DbId(0) : id;
  DbCall call(db_, "GetFile");
  if (!call.Ready()) return false;
  // The buffer is one unit longer than the column, so a full 8000-unit value still ends in a NUL.
  std::u16string stored(kContentColumn + 1, u'\0');
  SQLLEN length = SQL_NULL_DATA;
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_INPUT, &storedId);
  p.Char(1000, fileName ? fileName : "");
  p.OutWChar(kContentColumn, stored.data(), stored.size(), &length);
  const SQLRETURN rc = call.Execute(u"{call sp_GetFile(?,?,?)}");
  if (!SQL_SUCCEEDED(rc)) {
    call.ReportStatement("GetFile Failed\n\n");
    return false;
  }
  if (rc == SQL_SUCCESS_WITH_INFO) call.ReportStatement("GetFile OK with info\n\n");
  call.DrainResults();
  call.Succeed();
  // Output parameters are set only after draining; a NULL output means nothing is stored.
  if (length == SQL_NULL_DATA) return false;
  stored.resize(Utf16Length(stored.c_str()));
  content = ToUtf8(stored);
  // For an all-blank text, find_last_not_of gives npos and npos + 1 wraps to 0, so everything is
  // erased and the method returns false.
  content.erase(content.find_last_not_of(' ') + 1);
  return !content.empty();
}

bool StoredFileCalls::SaveFile(DbId id, const char* fileName, const char* typeText,
                               std::string_view content) {
  const std::string name = fileName ? fileName : "";
  const std::string type = typeText ? typeText : "";
  // Content must stay under kStoredFileLimit, so 7999 bytes pass and 8000 are refused before any
  // call.
  if (name.size() > kNameLimit || type.size() > kTypeLimit || content.size() >= kStoredFileLimit) {
    db_.WriteLog("SaveFile Failed: name, type or content too long");
    return false;
  }
  DbId storedId = id.IsNone() ? DbId(0) : id;
  DbCall call(db_, "SaveFile");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_INPUT, &storedId);
  p.Char(1000, name);
  p.Char(20, type);
  p.Char(kContentColumn, content);
  const SQLRETURN rc = call.Execute(u"{call sp_SaveFile(?,?,?,?)}");
  if (!SQL_SUCCEEDED(rc)) {
    call.ReportStatement("SaveFile Failed\n\n");
    return false;
  }
  call.DrainResults();
  call.Succeed();
  return true;
}

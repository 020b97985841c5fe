/*
 * Stored-procedure calls for operator rows, each run through a DbCall on the QueryMaker's
 * connection. Run and RunAndFetch execute a call and report errors, and ReadOperatorRow copies the
 * three row columns. Every public method returns false on any early exit and calls Succeed only
 * once its work is done. SaveUser first looks the name up and refuses a name held by another
 * operator, then inserts or updates.
 */
#include "data/OperatorCalls.h"

#include <cstdio>
#include <cstring>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"

namespace {

// The bound column size of a name used as a lookup key.
constexpr std::size_t kLookupNameUnits = 50;

// The name without its trailing blanks.
std::u16string_view TrimmedName(const char16_t* name) {
  // Utf16Length gives the number of units before the terminator.
  std::u16string_view text(name, Utf16Length(name));
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// Columns 1 to 3 of an operator row: id, name (trailing blanks cut), level.
// False when the name column is NULL (the name is then left empty).
bool ReadOperatorRow(SQLHSTMT statement, OperatorRec& rec) {
  GetId(statement, 1, rec.operatorId);
  // The name is read into a buffer of units, and the trailing blanks are cut in that same buffer.
  ColumnRead name = GetWText(statement, 2, rec.name, sizeof rec.name / sizeof rec.name[0]);
  TrimRightW(rec.name);
  GetU16(statement, 3, rec.level);
  // HasValue is false for a NULL name.
  return name.HasValue();
}

// Executes the call; a failure's diagnostics are written with `label`.
bool Run(DbCall& call, std::u16string_view callText, const char* label) {
  SQLRETURN rc = call.Execute(callText);
  if (SQL_SUCCEEDED(rc)) return true;
  // Only SQL_ERROR is reported; any other code that is not a success returns false without a
  // report.
  if (rc == SQL_ERROR) call.ReportStatement(label);
  return false;
}

// What a call that reads one row found.
enum class Lookup { kFailed, kNone, kFound };

// Run, then the first row. Without a row the call has succeeded.
Lookup RunAndFetch(DbCall& call, std::u16string_view callText, const char* label) {
  if (!Run(call, callText, label)) return Lookup::kFailed;
  if (call.Fetch()) return Lookup::kFound;
  // An empty result is not a failure: the call is marked succeeded and reports kNone.
  if (call.LastFetch() == SQL_ERROR) return Lookup::kFailed;
  call.Succeed();
  return Lookup::kNone;
}

Lookup LookUpByName(QueryMaker& owner, std::u16string_view name, const char* label,
                    OperatorRec& rec) {
  DbCall call(owner, label);
  if (!call.Ready()) return Lookup::kFailed;
  call.Params().WChar(kLookupNameUnits, name);
  const Lookup found = RunAndFetch(call, u"{call sp_GetOpRecByName(?)}", label);
  if (found == Lookup::kFound) {
    // The row is used even when its name is NULL; the record then has an empty name and the lookup
    // still counts as found.
    ReadOperatorRow(call.Statement(), rec);
    call.Succeed();
  }
  return found;
}

}  // namespace

OperatorCalls QueryMaker::Operators() { return OperatorCalls(*this); }

bool OperatorCalls::GetUserRecW(DbId id, const char16_t* name, OperatorRec& rec) {
  // Clearing first means every false return leaves an empty record.
  rec = OperatorRec{};
  constexpr char kLabel[] = "Get User Rec Failed\n\n";
  if (!id.IsRow()) {
    return name != nullptr && LookUpByName(db_, TrimmedName(name), kLabel, rec) == Lookup::kFound;
  }
  DbCall call(db_, kLabel);
  if (!call.Ready()) return false;
  call.Params().Id(SQL_PARAM_INPUT, &id);
  // Both kNone and kFailed give false.
  if (RunAndFetch(call, u"{call sp_GetOpRec(?)}", kLabel) != Lookup::kFound) return false;
  ReadOperatorRow(call.Statement(), rec);
  call.Succeed();
  return true;
}

bool OperatorCalls::GetAllUsers(std::vector<OperatorRec>& list) {
  list.clear();
  constexpr char kLabel[] = "GetAllUsers Failed\n\n";
  DbCall call(db_, kLabel);
  if (!call.Ready() || !Run(call, u"{call sp_GetAllUsers}", kLabel)) return false;
  for (int row = 0; call.Fetch(); ++row) {
    OperatorRec& rec = list.emplace_back();
    if (!ReadOperatorRow(call.Statement(), rec)) {
      // "User %d " with any int fits in 24 bytes.
      char text[24];
      std::snprintf(text, sizeof text, "User %d ", row);
      std::u16string wide = ToUtf16(text);
      // Copies the name without a terminator. The record was value-initialised by emplace_back, so
      // the units after it stay zero; for example, "User 7 " uses 7 of the 31 units.
      std::memcpy(rec.name, wide.data(), wide.size() * sizeof(char16_t));
    }
  }
  if (call.LastFetch() == SQL_ERROR) {
    call.ReportStatement(kLabel);
    // The list is emptied so that a failed fetch never hands back part of the rows.
    list.clear();
    return false;
  }
  call.Succeed();
  return true;
}

bool OperatorCalls::GetPasswordW(const char16_t* name, StoredOperatorCode& code) {
  code = StoredOperatorCode{};
  if (name == nullptr) return false;
  constexpr char kLabel[] = "Get User Password Failed\n\n";
  DbCall call(db_, kLabel);
  if (!call.Ready()) return false;
  call.Params().WChar(kLookupNameUnits, TrimmedName(name));
  if (RunAndFetch(call, u"{call sp_GetOpCode(?)}", kLabel) != Lookup::kFound) return false;
  SQLHSTMT st = call.Statement();
  DbId id{0};
  std::uint16_t level = 0;
  GetId(st, 1, id);
  GetU16(st, 2, level);
  // The room is 49 bytes, one more than a code, so a longer stored value shows up as too long
  // instead of passing as a code.
  ColumnRead r = GetBinary(st, 3, code.bytes, sizeof code.bytes);
  if (r.rc == SQL_ERROR) {
    call.ReportStatement(kLabel);
    code = StoredOperatorCode{};
    return false;
  }
  if (r.HasValue()) {
    // A length the driver cannot tell counts as too long.
    code.length = r.length >= 0 ? static_cast<std::size_t>(r.length) : sizeof code.bytes + 1;
  }
  call.Succeed();
  return true;
}

bool OperatorCalls::SaveUserPassword(DbId id, const unsigned char* code, std::size_t length) {
  // These checks come before any database work.
  if (!id.IsRow() || code == nullptr || length > kOperatorCodeSize) return false;
  constexpr char kLabel[] = "Save User Password Failed\n\n";
  DbCall call(db_, kLabel);
  if (!call.Ready()) return false;
  call.Params().Id(SQL_PARAM_INPUT, &id);
  call.Params().Binary(length, code, length);
  if (!Run(call, u"{call sp_SaveOpCode(?,?)}", kLabel)) return false;
  call.Succeed();
  return true;
}

bool OperatorCalls::SaveUser(DbId id, const char16_t* name, const unsigned char* code,
                             std::size_t length, int level) {
  if (name == nullptr) return false;
  const std::u16string_view trimmed = TrimmedName(name);
  // A new operator needs a code; an update binds no code at all.
  const bool update = id.IsSet();
  if (trimmed.size() > kOperatorNameSize) return false;
  if (!update && (code == nullptr || length > kOperatorCodeSize)) return false;
  constexpr char kLabel[] = "Insert into Operators Failed\n\n";

  OperatorRec holder;
  switch (LookUpByName(db_, trimmed, kLabel, holder)) {
    case Lookup::kFailed:
      return false;
    case Lookup::kFound:
      // A found row is accepted only when it is this same operator, for example one saving its own
      // name in another case.
      if (!(id.IsRow() && holder.operatorId == id)) return false;
      break;
    case Lookup::kNone:
      break;
  }

  DbCall call(db_, kLabel);
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  DbId newId = DbId::None();
  // For an insert the id is input-output, so the procedure writes the new id into newId; an update
  // passes its id as input only.
  p.Id(update ? SQL_PARAM_INPUT : SQL_PARAM_INPUT_OUTPUT, update ? &id : &newId);
  p.WChar(kOperatorNameSize, trimmed);
  p.Smallint(static_cast<std::int16_t>(level));
  if (!update) p.Binary(length, code, length);
  if (!Run(call, update ? u"{call sp_UpdateOpRec(?,?,?)}" : u"{call sp_SaveOpRec(?,?,?,?)}",
           kLabel)) {
    return false;
  }
  // ODBC returns output parameters only after all results are processed, so the results are
  // drained before newId is read.
  call.DrainResults();
  // If newId is still not a row id, nothing counts as inserted.
  if (!update && !newId.IsRow()) return false;
  call.Succeed();
  return true;
}

bool OperatorCalls::DeleteUser(DbId id) {
  constexpr char kLabel[] = "Delete User Failed\n\n";
  DbCall call(db_, kLabel);
  if (!call.Ready()) return false;
  // No id check happens here; the procedure decides what a given id means.
  call.Params().Id(SQL_PARAM_INPUT, &id);
  if (!Run(call, u"{call sp_DeleteOp(?)}", kLabel)) return false;
  call.Succeed();
  return true;
}

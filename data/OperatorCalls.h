#pragma once
#include <cstddef>
#include <vector>

#include "data/DbId.h"
#include "data/OperatorRec.h"

class QueryMaker;

// The console's operators (OperatorRec.h), read and stored on the
// connection of a QueryMaker (QueryMaker::Operators()), which must outlive
// this object. Names are bound as WCHAR(50), trailing blanks cut; the
// database compares them case-insensitively.
class OperatorCalls {
 public:
  explicit OperatorCalls(QueryMaker& db) : db_(db) {}

  // sp_GetOpRec by id when `id` is above 0, else sp_GetOpRecByName with
  // `name` (null: no lookup, false). `rec` is cleared, then filled from the
  // row (the name's trailing blanks cut). True when a row was read.
  bool GetUserRecW(DbId id, const char16_t* name, OperatorRec& rec);
  // sp_GetAllUsers: `list` is emptied, then one record per row in id order;
  // a NULL name reads "User %d " with the row's number from 0. False when
  // the call fails.
  bool GetAllUsers(std::vector<OperatorRec>& list);
  // sp_GetOpCode: the stored code of the operator `name` (null: false). True
  // when a row was read; `code` is zeroed first.
  bool GetPasswordW(const char16_t* name, StoredOperatorCode& code);
  // sp_SaveOpCode: stores code[length] (at most kOperatorCodeSize bytes) as
  // the code of operator `id`. False, calling nothing, for an id of 0 or
  // less or a longer code; false when there is no such operator.
  bool SaveUserPassword(DbId id, const unsigned char* code, std::size_t length);
  // A new operator (id below 0: sp_SaveOpRec with code[length], at most
  // kOperatorCodeSize bytes) or an update of operator `id` (sp_UpdateOpRec,
  // name and level only; false when there is no such operator). The name's
  // trailing blanks are cut; a name of more than kOperatorNameSize
  // characters is refused, never cut. A name held by another operator ends
  // the operation with false before anything is stored (the database's
  // unique name index refuses it too, should two saves cross).
  bool SaveUser(DbId id, const char16_t* name, const unsigned char* code, std::size_t length,
                int level);
  // sp_DeleteOp. False when the call fails or there is no such operator.
  bool DeleteUser(DbId id);

 private:
  QueryMaker& db_;
};

#pragma once
#include <string>
#include <string_view>

class QueryMaker;

// The password check of a database operator, the one the console's User and
// the login library share. Reads the stored code of the operator `name` (as
// its row names it) with sp_GetOpCode. When the default check applies
// (IsPlainDefault: the row is named "Orvalink" and holds the plain default
// password), the entered password must equal `defaultPassword` and
// `usedDefault` is set; otherwise it must match the code
// (OperatorCodeMatches). False when no code can be read. Nothing read is
// kept: the code is wiped before return.
bool CheckDatabaseOperatorPassword(QueryMaker& queryMaker, const char16_t* name,
                                   std::u16string_view entered, std::string_view defaultPassword,
                                   bool& usedDefault);

// The installation's default password of the built-in operator
// (DEFAULT_OPERATOR_PASSWORD); "" when the installation file cannot be read.
// The caller wipes it after use.
std::string DefaultOperatorPassword();

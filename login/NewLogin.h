#pragma once
#include <cstdint>

#include "data/DbId.h"

// Results of NewLogin, as the export _NewLogin gives them.
inline constexpr int kLoginValid = 1;
inline constexpr int kLoginMissing = -1;        // a null argument, or a name or password of blanks
inline constexpr int kLoginWrongPassword = -2;  // also while the operator's wait runs
inline constexpr int kLoginUnknown = -3;        // no such operator, or no database
inline constexpr int kLoginNoMemory = -4;

// Checks an operator's name and password against the receiver's database,
// for a program outside the receiver. The trailing blanks of `name` and
// `password` (UTF-16, terminated) are removed in the caller's buffers first.
// Only on kLoginValid are the operator's id and level written to outId and
// outLevel. Everything the call makes (the connection parameters, its own
// ODBC environment and connection, the texts it read) lives for the call
// only and secrets are wiped before return, so calls may run on several
// threads at once; what outlives a call is the count of failed checks
// (LoginThrottle). Writes no log or trace and changes no process-wide ODBC
// setting. May throw std::bad_alloc.
int NewLogin(char16_t* name, char16_t* password, DbId* outId, std::int32_t* outLevel);

#pragma once
#include <sql.h>

#include <string>
#include <string_view>

// A driver's message as one line of a failure: without the driver
// manager's and driver's leading "[…]" tags, every line of it (one a
// server tried, libpq's hints, the driver's own words) trimmed and joined
// by " / ", a line that is a lone ";" (the driver's joint) kept on the line
// before it, other control characters replaced by '?'.
std::string FailureText(std::string_view message);

// The handle's first diagnostic record as one line, "SQLSTATE: message"
// with the message in FailureText's form; "" when it has none.
std::string FirstDiagnosticLine(SQLSMALLINT handleType, SQLHANDLE handle);

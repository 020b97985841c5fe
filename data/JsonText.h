#pragma once
#include <string>
#include <string_view>

// Appends `text` to `out` as a JSON string: quotes, backslashes and control
// characters escaped, every other byte (UTF-8) as it is. `text` holds no
// NUL (the server refuses it inside a JSON text).
void AppendJsonString(std::string& out, std::string_view text);

#pragma once
#include <string>

// The database script as one text for psql's standard input, read by the
// setup program itself, so that the account psql runs as (the server's own,
// for this machine's server) need not be able to read the script's folder.

// Reads the script at `path` into `text`, each line "\ir NAME" (or
// "\include_relative NAME") replaced by the text of NAME in the including
// file's folder, read the same way. Every file read must be a TrustedFile.
// False, with `error` naming the file and the reason, for a file that is
// missing, not trusted or unreadable, or includes nested deeper than 8.
bool ReadScriptText(const std::string& path, std::string& text, std::string& error);

#pragma once

// The database driver learns the client's encoding at every connect from
// PGCLIENTENCODING, and without it from the process's locale, which it then
// sets (setlocale(LC_CTYPE, "")): that frees the locale's name that another
// connect may be reading, so connects must then be made one at a time, and
// each waits behind the others for as long as their logins take (5 s each
// on a server gone silent).

// Names the client's encoding for the driver: PGCLIENTENCODING=UTF8 (the
// encoding of every 8-bit text here) in the process's environment, whatever
// it was. Call at the start of main, before any thread starts (changing the
// environment is not thread-safe).
void NameDriverClientEncoding();

// True when the environment names the client's encoding, so that the driver
// leaves the locale alone and connects may run side by side.
bool DriverClientEncodingNamed();

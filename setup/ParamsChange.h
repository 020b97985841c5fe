#pragma once
#include <string>

#include "data/DBConnectParams.h"

// What the connection-parameter dialog's fields hold when its parameters
// are collected.
struct ParamsEntry {
  std::u16string server, failover;  // "" when the box shows "none"
  std::u16string database, dsn, login;
  bool reentryPending = false;      // the password was edited
  std::u16string password{}, reentry{};
};

// What collecting did besides the count.
struct CollectResult {
  int count = 0;               // fields taken; 0 means nothing to save
  std::u16string status;       // the status label's text, "" for none
  bool clearReentry = false;   // the re-entry field is to be emptied
  bool reentryDone = false;    // the re-entry matched: hide it, nothing pending
};

// Copies the entry into `working`, counting each field taken: a server or
// failover server that is named (or that "none" empties while the working
// copy held one), and the database, data-source name and login when not
// empty. With a pending re-entry, an empty re-entry ("Re-Entered Password
// Invalid!") or a different one ("Re-Entered Password does not match")
// makes the count 0; a match stores the password and counts one more.
// Texts are cut to 63 units (the dialog's fields hold no more).
CollectResult CollectParams(const ParamsEntry& entry, DBConnectParams& working);

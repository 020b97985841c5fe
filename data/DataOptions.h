#pragma once

// The engine-wide options the data layer follows. Engine start reads them
// from the ini file with its other settings and hands them over here once,
// before any database call; the data layer never reads the ini file for them.
// Safe to read from any thread.
struct DataOptions {
  bool secureKeyMode = true;       // "SUB_SECURE_": subscriber keys kept enciphered
  int enterpriseMode = 0;          // "ENTERPRISE_MODE_" 0..2
  int directMode = 0;              // "DIRECT_MODE_"; searches are off while not 0
  bool logDatabaseErrors = false;  // "LOG_DATABASE_ERRORS_": the SQLUpdate log is written
};

void SetDataOptions(const DataOptions& options);
DataOptions GetDataOptions();

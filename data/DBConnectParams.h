#pragma once
#include <cstddef>
#include <string_view>

// The database login and the server names, kept in the registry value
// "PARAMDB" under the product key as a connection string protected for this
// machine (CryptProtect). Every deliverable reads it at start (GetDBLogin).
struct DBConnectParams {
  static constexpr std::size_t kFieldSize = 64;   // UTF-16 units with the terminator
  static constexpr std::size_t kStringSize = 1024;
  char16_t dataSource[kFieldSize] = {};        // "data source": the server
  char16_t failoverPartner[kFieldSize] = {};   // "failover partner"
  char16_t initialCatalog[kFieldSize] = {};    // "initial catalog": the database
  char16_t dsn[kFieldSize] = {};               // "DSN"
  char16_t userId[kFieldSize] = {};            // "user id"
  char16_t password[kFieldSize] = {};          // "password"
  char16_t connectionString[kStringSize] = {};
};

// The entropy of "PARAMDB" (used with its terminating zero).
inline constexpr char kParamDbEntropy[] = "Qm4#tLr9%xWb2$eP";

// Fills the connection string from the six fields ("failover partner=" only
// when that field is set). A value holding ';' or '}', or starting with '{',
// is written in braces with '}' doubled, so no value can add a field. True
// when the string fits.
bool BuildConnectionString(DBConnectParams& params);
// Fills the fields named in `text` (names compared exactly; values cut to 63
// units; braced values unquoted). Reading stops at a pair without '=', a
// value without a closing ';', a name of 60 or more units or a value of 128
// or more, so the last pair ("packet size=4096") is not read. Returns true.
bool ParseConnectionString(std::u16string_view text, DBConnectParams& params);

// What LoadDBParams does when "PARAMDB" is absent.
enum class DBParamsMigration {
  kRun,       // the receiver's programs: the one-time migration
  kReadOnly,  // a caller that is not the receiver (the login library): the
              // record stays empty and nothing is read or stored
};

// Clears the record and fills it from "PARAMDB". Only when "PARAMDB" is
// absent does the one-time migration run (unless `migration` is kReadOnly):
// the legacy ini keys (stored, then deleted once stored) and the legacy
// private registry values. When "PARAMDB" is present but cannot be read,
// that is traced, the record stays empty (the defaults serve this run),
// nothing is stored over it and the result is false.
bool LoadDBParams(DBConnectParams& params, DBParamsMigration migration = DBParamsMigration::kRun);
// Builds, protects and writes "PARAMDB" (the product key must exist; it is
// never created here). True when written.
bool SaveDBParams(DBConnectParams& params);

// The login to use: the defaults "PCZarn", "OrvalinkApp" and the
// installation's default database password, each replaced by a non-empty
// stored field. Returns the result of LoadDBParams. Each output holds 64
// units with the terminator. Traces a warning when the default password is
// the one in use.
bool GetDBLogin(char16_t dsn[DBConnectParams::kFieldSize], char16_t user[DBConnectParams::kFieldSize],
                char16_t password[DBConnectParams::kFieldSize],
                DBParamsMigration migration = DBParamsMigration::kRun);

// The legacy sources, read only by the migration.
bool ReadLegacyIniDBParams(DBConnectParams& params);
bool ReadLegacyRegistryDBParams(DBConnectParams& params);
bool DeleteLegacyIniDBParams();

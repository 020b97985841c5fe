/*
 * Stores the database login as one connection string. The string is built from the record's fields
 * with brace quoting, protected by CryptProtect and written as the registry value "PARAMDB".
 * Loading reverses these steps and parses the string back into fields; when the value is absent,
 * the legacy ini keys and registry values are migrated into it. GetDBLogin layers non-empty stored
 * fields over the built-in defaults, and temporary copies of secrets are zeroed before they go out
 * of scope.
 */
#include "data/DBConnectParams.h"

#include <cstring>
#include <string>

#include "data/CryptProtect.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/InstallSettings.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/RegistryStore.h"

namespace {

constexpr std::size_t kValueLimit = DBConnectParams::kFieldSize - 1;  // 63
constexpr std::size_t kNameLimit = 60;
constexpr std::size_t kRawValueLimit = 128;
constexpr std::size_t kParamDbBytes = 1024;
constexpr char kParamDbName[] = "PARAMDB";
constexpr char kProductKey[] = "0";

std::u16string_view FieldText(const char16_t* field) {
  std::size_t n = 0;
  while (n < kValueLimit && field[n] != u'\0') ++n;
  return std::u16string_view(field, n);
}

// Clears the whole field first, so the cut value is always followed by zeros.
void SetField(char16_t (&field)[DBConnectParams::kFieldSize], std::u16string_view value) {
  std::u16string_view cut = CutUtf16(value, kValueLimit);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, cut.data(), cut.size() * sizeof(char16_t));
}

// The value as written into the string: braced when it could otherwise end
// the value early or be taken for a braced one.
std::u16string Quoted(std::u16string_view value) {
  // Examples: "a;b" becomes "{a;b}", "x}y" becomes "{x}}y}" and "{z" becomes "{{z}", while "abc"
  // stays as it is.
  bool needs = value.find_first_of(u";}") != std::u16string_view::npos ||
               (!value.empty() && value.front() == u'{');
  if (!needs) return std::u16string(value);
  std::u16string out = u"{";
  for (char16_t c : value) {
    out += c;
    if (c == u'}') out += u'}';
  }
  out += u'}';
  return out;
}

std::string DefaultDbPassword() {
  InstallSettings settings;
  return ReadInstallSettings(settings).ok() ? settings.defaultDbPassword : std::string();
}

}  // namespace

bool BuildConnectionString(DBConnectParams& p) {
  // The string keeps this order; "packet size=4096" comes last with no ';', so
  // ParseConnectionString stops before it.
  std::u16string s = u"data source=" + Quoted(FieldText(p.dataSource)) + u";";
  if (!FieldText(p.failoverPartner).empty()) {
    s += u"failover partner=" + Quoted(FieldText(p.failoverPartner)) + u";";
  }
  s += u"initial catalog=" + Quoted(FieldText(p.initialCatalog)) + u";password=" +
       Quoted(FieldText(p.password)) + u";persist security info=false;user id=" +
       Quoted(FieldText(p.userId)) + u";DSN=" + Quoted(FieldText(p.dsn)) + u";packet size=4096";
  // Refused when it would fill every unit, so the terminator always fits.
  if (s.size() >= DBConnectParams::kStringSize) return false;
  std::memset(p.connectionString, 0, sizeof p.connectionString);
  std::memcpy(p.connectionString, s.data(), s.size() * sizeof(char16_t));
  // Wipes the temporary that holds the password.
  std::fill(s.begin(), s.end(), u'\0');
  return true;
}

bool ParseConnectionString(std::u16string_view text, DBConnectParams& p) {
  // Works on a copy cut to 1023 units, which is zeroed at the end.
  std::u16string copy(CutUtf16(text, DBConnectParams::kStringSize - 1));
  std::size_t pos = 0;
  while (true) {
    std::size_t eq = copy.find(u'=', pos);
    // Parsing ends when no '=' is left or a name reaches 60 units; fields set so far stay set.
    if (eq == std::u16string::npos || eq - pos >= kNameLimit) break;
    std::u16string_view name(copy.data() + pos, eq - pos);
    std::size_t start = eq + 1, end;
    std::u16string value;
    // Trace: "{a}}b};" gives the value "a}b", with end at the ';'.
    if (start < copy.size() && copy[start] == u'{') {
      std::size_t i = start + 1;
      bool closed = false;
      while (i < copy.size()) {
        if (copy[i] == u'}') {
          if (i + 1 < copy.size() && copy[i + 1] == u'}') {
            value += u'}';
            i += 2;
            continue;
          }
          closed = true;
          break;
        }
        value += copy[i++];
      }
      end = i + 1;
      // An unclosed brace, or a closing brace not directly followed by ';', stops parsing.
      if (!closed || end >= copy.size() || copy[end] != u';') break;
    } else {
      end = copy.find(u';', start);
      if (end == std::u16string::npos) break;
      value.assign(copy, start, end - start);
    }
    // The limit counts the raw text between '=' and ';', including braces and doubled '}'.
    if (end - start >= kRawValueLimit) break;
    // Names are matched exactly and case-sensitively; unknown names are skipped.
    if (name == u"data source") SetField(p.dataSource, value);
    else if (name == u"DSN") SetField(p.dsn, value);
    else if (name == u"initial catalog") SetField(p.initialCatalog, value);
    else if (name == u"password") SetField(p.password, value);
    else if (name == u"user id") SetField(p.userId, value);
    else if (name == u"failover partner") SetField(p.failoverPartner, value);
    std::fill(value.begin(), value.end(), u'\0');
    pos = end + 1;
  }
  std::fill(copy.begin(), copy.end(), u'\0');
  return true;
}

bool SaveDBParams(DBConnectParams& p) {
  if (!BuildConnectionString(p)) return false;
  std::size_t units = 0;
  while (units < DBConnectParams::kStringSize && p.connectionString[units] != u'\0') ++units;
  if (units == 0) return false;
  unsigned char blob[kParamDbBytes];
  std::size_t blobLength = 0;
  CryptProtect protect;
  if (!protect.Protect(p.connectionString, units * sizeof(char16_t), blob, sizeof blob, blobLength,
                       kParamDbEntropy)) {
    return false;
  }
  ConfigFile config;
  return config.WriteRegBinary(kRegRootLocalMachine, kProductKey, kParamDbName, blob, blobLength);
}

bool ReadLegacyIniDBParams(DBConnectParams& p) {
  ConfigFile config;
  char buffer[kSizeDatabaseLogin];
  // Each legacy value falls back to a default when absent; the password's default is the
  // installation's default password, or empty when the settings cannot be read.
  config.ReadString(kKeyDataSourcePrimary, buffer, sizeof buffer, kDefaultDataSourcePrimary, nullptr);
  SetField(p.dsn, ToUtf16(buffer));
  config.ReadString(kKeyDatabaseUser, buffer, sizeof buffer, kDefaultDatabaseUser, nullptr);
  SetField(p.userId, ToUtf16(buffer));
  std::string password = DefaultDbPassword();
  config.ReadString(kKeyDatabasePassword, buffer, sizeof buffer, password.c_str(), nullptr);
  SetField(p.password, ToUtf16(buffer));
  std::memset(buffer, 0, sizeof buffer);
  std::fill(password.begin(), password.end(), '\0');
  return true;
}

bool ReadLegacyRegistryDBParams(DBConnectParams& p) {
  ConfigFile config;
  const std::string key = ConfigFile::GetPrivateRegKey();
  struct Legacy {
    const char* name;
    char16_t (&field)[DBConnectParams::kFieldSize];
  } values[] = {{"DB_Password", p.password}, {"DB_UserName", p.userId}, {"DB_DataSource", p.dsn}};
  bool opened = false;
  for (Legacy& v : values) {
    std::string text;
    // A value that cannot be read is skipped; reading any one makes the result true.
    if (!config.ReadRegString(kRegRootLocalMachine, key.c_str(), v.name, text)) continue;
    opened = true;
    std::u16string wide = ToUtf16(text);
    // Empty values and values of 64 units or more leave the field as it was instead of being cut.
    if (!wide.empty() && wide.size() < DBConnectParams::kFieldSize) SetField(v.field, wide);
    std::fill(text.begin(), text.end(), '\0');
    std::fill(wide.begin(), wide.end(), u'\0');
  }
  return opened;
}

bool DeleteLegacyIniDBParams() {
  ConfigFile config;
  config.DeleteKey(kKeyDataSourcePrimary);
  config.DeleteKey(kKeyDatabaseUser);
  config.DeleteKey(kKeyDatabasePassword);
  return true;
}

bool LoadDBParams(DBConnectParams& p, DBParamsMigration migration) {
  // Cleared first, so every early return leaves empty fields.
  p = DBConnectParams{};
  ConfigFile config;
  platform::RegistryKey key;
  std::string stored;
  if (config.OpenRegKey(key, kRegRootLocalMachine, kProductKey) &&
      key.ReadValue(kParamDbName, stored) && !stored.empty()) {
    char16_t plain[DBConnectParams::kStringSize] = {};
    // On entry this is the room of plain in bytes; Unprotect sets it to the byte count of the
    // plain text.
    std::size_t length = sizeof plain;
    CryptProtect protect;
    bool read = stored.size() <= kParamDbBytes &&
                protect.Unprotect(stored.data(), stored.size(), plain, length, kParamDbEntropy) &&
                length % sizeof(char16_t) == 0;
    if (!read) {
      TracePrintf(0, "DBParams: PARAMDB cannot be read; the default login serves this run");
      return false;
    }
    std::memcpy(p.connectionString, plain, length);
    std::memset(plain, 0, sizeof plain);
    ParseConnectionString(std::u16string_view(p.connectionString, length / sizeof(char16_t)), p);
    return true;
  }
  // Reached when the value is absent or empty; kReadOnly stops here with an empty record and true.
  if (migration == DBParamsMigration::kReadOnly) return true;
  ReadLegacyIniDBParams(p);
  // The ini keys are deleted only after their values were stored; the legacy registry values then
  // overlay the record, which is stored again when any was read.
  if (SaveDBParams(p)) DeleteLegacyIniDBParams();
  if (ReadLegacyRegistryDBParams(p)) SaveDBParams(p);
  return true;
}

bool GetDBLogin(char16_t dsn[DBConnectParams::kFieldSize], char16_t user[DBConnectParams::kFieldSize],
                char16_t password[DBConnectParams::kFieldSize], DBParamsMigration migration) {
  const std::string defaultPassword = DefaultDbPassword();
  DBConnectParams d;
  SetField(d.dsn, ToUtf16(kDefaultDataSourcePrimary));
  SetField(d.userId, ToUtf16(kDefaultDatabaseUser));
  SetField(d.password, ToUtf16(defaultPassword));
  DBConnectParams stored;
  bool loaded = LoadDBParams(stored, migration);
  if (loaded) {
    // Only non-empty stored fields replace a default; a failed load keeps all three defaults.
    if (stored.userId[0] != u'\0') SetField(d.userId, FieldText(stored.userId));
    if (stored.password[0] != u'\0') SetField(d.password, FieldText(stored.password));
    if (stored.dsn[0] != u'\0') SetField(d.dsn, FieldText(stored.dsn));
  }
  // Each output receives all 64 units, so callers must provide that much room.
  std::memcpy(dsn, d.dsn, sizeof d.dsn);
  std::memcpy(user, d.userId, sizeof d.userId);
  std::memcpy(password, d.password, sizeof d.password);
  if (!defaultPassword.empty() && FieldText(d.password) == ToUtf16(defaultPassword)) {
    TracePrintf(0, "DBParams: the default database password is in use; set one with the setup program");
  }
  // Both records are cleared so no copy of the password outlives the call.
  stored = DBConnectParams{};
  d = DBConnectParams{};
  return loaded;
}

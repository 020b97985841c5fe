#pragma once
#include <array>
#include <string>

// The installation's own values that would otherwise be built into the
// program: the cipher key material, the proxy key, the status link's entropy
// table and the two shipped default passwords. (Operators' password codes
// are one-way and need no key: a line "OPERATOR_CODE_KEY" of an older file
// is ignored like any other unknown name.)
// Every deliverable of one installation reads the same file,
// InstallSettingsPath(): ini-like, section [INSTALL], one NAME=value a line,
// binary values as hex digits (either case). Blank lines and lines starting
// with ';' or '#' are skipped; spaces around names and values are dropped.
// None of these values is ever traced, logged or shown.
struct InstallSettings {
  std::array<unsigned char, 256> cipherKeyTable{};     // CIPHER_KEY_TABLE
  std::string keyFragment;                             // KEY_FRAGMENT: 16 printable characters
  unsigned char xorKey = 0;                            // XOR_KEY
  std::array<unsigned char, 4> deriveMask{};           // DERIVE_MASK
  std::array<unsigned char, 128> proxyKey{};           // PROXY_KEY
  std::array<unsigned char, 144> statusLinkEntropy{};  // STATUS_LINK_ENTROPY: no zero byte
  std::string defaultDbPassword;                       // DEFAULT_DB_PASSWORD: 1 to 63 bytes
  std::string defaultOperatorPassword;                 // DEFAULT_OPERATOR_PASSWORD: 1 to 24 bytes
};

// Result codes of reading and writing the installation file.
constexpr int kInstallOk = 0;
constexpr int kInstallFileMissing = 1;     // no file at the path
constexpr int kInstallFileUnreadable = 2;  // the file exists but cannot be read
constexpr int kInstallValueMissing = 3;    // a name is absent from [INSTALL]
constexpr int kInstallValueBad = 4;        // wrong length, not hex, not printable, a zero byte
constexpr int kInstallValueRepeated = 5;   // a name given twice
constexpr int kInstallFileExists = 6;      // the writer found a file and left it alone
constexpr int kInstallWriteFailed = 7;     // the writer could not draw random bytes or write

// A code and, for a value's failure, the value's name.
struct InstallSettingsStatus {
  int code = kInstallOk;
  std::string name;
  bool ok() const { return code == kInstallOk; }
};

// EtcDir() + "install.conf".
std::string InstallSettingsPath();

// Reads and checks every value of the file at `path` into `settings`. On any
// failure returns its code with the offending value's name, and `settings`
// is left unspecified; there is no built-in fallback for any value. Names
// outside [INSTALL] and unknown names are ignored.
InstallSettingsStatus ReadInstallSettings(const std::string& path, InstallSettings& settings);
inline InstallSettingsStatus ReadInstallSettings(InstallSettings& settings) {
  return ReadInstallSettings(InstallSettingsPath(), settings);
}

// The file text for `settings` in the form ReadInstallSettings reads.
std::string FormatInstallSettings(const InstallSettings& settings);

// Writes `settings` to a new file at `path` with mode 0640. Never replaces an
// existing file (kInstallFileExists). Does not check the values.
InstallSettingsStatus WriteInstallSettings(const std::string& path, const InstallSettings& settings);

// Writes a new installation file at `path` with fresh random key values and
// the shipped default passwords ("QuillorBest", "Drovesta"); mode 0640,
// never over an existing file. Used by the setup program and by tests.
InstallSettingsStatus WriteInstallSettingsWithRandomKeys(const std::string& path);

// A warning naming the installation file at `path` and its mode when others
// (neither its owner nor its group) have any access to it; "" when they have
// none or the file cannot be examined. The file stays usable either way.
std::string InstallSettingsAccessWarning(const std::string& path);

// A one-line description of a failure for the start-failure text, naming the
// path and the value but never a value's content.
std::string InstallSettingsErrorText(const InstallSettingsStatus& status, const std::string& path);

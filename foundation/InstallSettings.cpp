/*
 * Reads, checks, formats and creates the installation file of secret values. ReadInstallSettings
 * reads the whole file, CollectValues gathers the known names of [INSTALL] into a map, and
 * ParseValue checks each value's form and stores it; checking follows the order of kNames and
 * stops at the first failure. Writing runs the other way: FormatInstallSettings builds text the
 * reader accepts, and CreateFileAtomic writes it only where no file exists. Buffers holding the
 * file text or its values are cleared with explicit_bzero before they are dropped.
 */
#include "foundation/InstallSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"

namespace {

// Compared exactly, so case matters here, unlike the ini rules of IniText.
constexpr char kSection[] = "INSTALL";
// The order decides which failure ReadInstallSettings reports first. ParseValue treats any name it
// has not matched earlier as DEFAULT_OPERATOR_PASSWORD.
constexpr const char* kNames[] = {
    "CIPHER_KEY_TABLE",  "KEY_FRAGMENT",        "XOR_KEY",
    "DERIVE_MASK",       "PROXY_KEY",
    "STATUS_LINK_ENTROPY", "DEFAULT_DB_PASSWORD", "DEFAULT_OPERATOR_PASSWORD"};
constexpr std::size_t kFragmentLength = 16;
constexpr std::size_t kMaxDbPassword = 63;
constexpr std::size_t kMaxOperatorPassword = 24;
constexpr char kShippedDbPassword[] = "QuillorBest";
constexpr char kShippedOperatorPassword[] = "Drovesta";

// Overwrites text that held key material before it is freed.
void Wipe(std::string& s) {
  // explicit_bzero is used because the compiler may not remove it as a dead store before the
  // memory is released.
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// Also drops '\r', so files with CR LF line ends parse the same way.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes exactly 2 * size hex digits into out[size].
bool DecodeHex(std::string_view text, unsigned char* out, std::size_t size) {
  if (text.size() != 2 * size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

template <std::size_t N>
bool DecodeHex(std::string_view text, std::array<unsigned char, N>& out) {
  return DecodeHex(text, out.data(), N);
}

// Writes uppercase digits, so 0x0A becomes "0A"; the reader accepts either case.
void AppendHex(std::string& out, const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

// Accepts space. Bytes of 0x80 and above are rejected whether char is signed (they are below 0x20)
// or unsigned (they are above 0x7E).
bool IsPrintableAscii(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The length is counted in bytes. Bytes of 0x80 and above pass through the unsigned cast, while
// control characters and DEL are rejected.
bool IsPassword(std::string_view s, std::size_t maxBytes) {
  if (s.empty() || s.size() > maxBytes) return false;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool IsKnownName(std::string_view name) {
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// The known [INSTALL] values by name; returns the name of a repeated one.
std::string CollectValues(std::string_view content, std::map<std::string, std::string>& values) {
  bool inSection = false;
  while (!content.empty()) {
    const auto end = content.find('\n');
    const std::string_view line = Trim(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = Trim(line.substr(1, line.size() - 2)) == kSection;
      continue;
    }
    const auto eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    const std::string name(Trim(line.substr(0, eq)));
    if (!IsKnownName(name)) continue;
    if (!values.emplace(name, std::string(Trim(line.substr(eq + 1)))).second) return name;
  }
  return {};
}

// Checks and stores one value; false when it does not have its form.
bool ParseValue(const std::string& name, std::string_view v, InstallSettings& s) {
  if (name == "CIPHER_KEY_TABLE") return DecodeHex(v, s.cipherKeyTable);
  if (name == "KEY_FRAGMENT") {
    if (v.size() != kFragmentLength || !IsPrintableAscii(v)) return false;
    s.keyFragment.assign(v);
    return true;
  }
  // Exactly two hex digits. Zero is accepted on read, although the writer draws a non-zero byte.
  if (name == "XOR_KEY") return DecodeHex(v, &s.xorKey, 1);
  if (name == "DERIVE_MASK") return DecodeHex(v, s.deriveMask);
  if (name == "PROXY_KEY") return DecodeHex(v, s.proxyKey);
  if (name == "STATUS_LINK_ENTROPY") {
    if (!DecodeHex(v, s.statusLinkEntropy)) return false;
    for (const unsigned char b : s.statusLinkEntropy) {
      if (b == 0) return false;
    }
    return true;
  }
  if (name == "DEFAULT_DB_PASSWORD") {
    if (!IsPassword(v, kMaxDbPassword)) return false;
    s.defaultDbPassword.assign(v);
    return true;
  }
  // Reached only by DEFAULT_OPERATOR_PASSWORD, the last name in kNames.
  if (!IsPassword(v, kMaxOperatorPassword)) return false;
  s.defaultOperatorPassword.assign(v);
  return true;
}

// Random bytes, none of them zero.
bool FillNonZero(unsigned char* out, std::size_t size) {
  if (!platform::FillRandom(out, size)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    while (out[i] == 0) {
      if (!platform::FillRandom(&out[i], 1)) return false;
    }
  }
  return true;
}

// kFragmentLength random characters from '!' to '~', without bias.
bool RandomFragment(std::string& fragment) {
  // This gives 94 choices. Bytes 0 to 187 are kept and 188 to 255 are drawn again, so each
  // character comes from exactly two byte values; for example b = 95 gives '!' + 1.
  constexpr unsigned kChoices = '~' - '!' + 1;
  fragment.clear();
  while (fragment.size() < kFragmentLength) {
    unsigned char b;
    if (!platform::FillRandom(&b, 1)) return false;
    if (b < 2 * kChoices) fragment.push_back(static_cast<char>('!' + b % kChoices));
  }
  return true;
}

}  // namespace

std::string InstallSettingsPath() { return platform::EtcDir() + "install.conf"; }

InstallSettingsStatus ReadInstallSettings(const std::string& path, InstallSettings& settings) {
  struct stat info;
  // Only ENOENT counts as a missing file. Any other stat failure goes on to the read, which
  // reports the file unreadable if the read fails.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return {kInstallFileMissing, {}};
  std::string content;
  if (!platform::ReadWholeFile(path, content)) return {kInstallFileUnreadable, {}};
  std::map<std::string, std::string> values;
  const std::string repeated = CollectValues(content, values);
  // The map holds its own copies of the values, so the raw text can be cleared at once.
  Wipe(content);
  InstallSettingsStatus status;
  // A repeated name is reported without checking any value; the loop below then stops at once
  // because status is not ok.
  if (!repeated.empty()) status = {kInstallValueRepeated, repeated};
  for (const char* name : kNames) {
    if (!status.ok()) break;
    const auto it = values.find(name);
    if (it == values.end()) {
      status = {kInstallValueMissing, name};
    } else if (!ParseValue(name, it->second, settings)) {
      status = {kInstallValueBad, name};
    }
  }
  for (auto& [name, value] : values) Wipe(value);
  return status;
}

// No value is checked here; lines are written in the order of kNames.
std::string FormatInstallSettings(const InstallSettings& s) {
  std::string out = "[INSTALL]\n";
  const auto hexLine = [&out](const char* name, const unsigned char* bytes, std::size_t size) {
    out.append(name).push_back('=');
    AppendHex(out, bytes, size);
    out.push_back('\n');
  };
  const auto textLine = [&out](const char* name, const std::string& text) {
    out.append(name).append("=").append(text).push_back('\n');
  };
  hexLine("CIPHER_KEY_TABLE", s.cipherKeyTable.data(), s.cipherKeyTable.size());
  textLine("KEY_FRAGMENT", s.keyFragment);
  hexLine("XOR_KEY", &s.xorKey, 1);
  hexLine("DERIVE_MASK", s.deriveMask.data(), s.deriveMask.size());
  hexLine("PROXY_KEY", s.proxyKey.data(), s.proxyKey.size());
  hexLine("STATUS_LINK_ENTROPY", s.statusLinkEntropy.data(), s.statusLinkEntropy.size());
  textLine("DEFAULT_DB_PASSWORD", s.defaultDbPassword);
  textLine("DEFAULT_OPERATOR_PASSWORD", s.defaultOperatorPassword);
  return out;
}

InstallSettingsStatus WriteInstallSettings(const std::string& path, const InstallSettings& settings) {
  std::string text = FormatInstallSettings(settings);
  const platform::CreateResult result = platform::CreateFileAtomic(path, text, 0640);
  // The text is cleared before the result is examined, so no path leaves a copy behind.
  Wipe(text);
  if (result == platform::CreateResult::kExists) return {kInstallFileExists, {}};
  if (result == platform::CreateResult::kFailed) return {kInstallWriteFailed, {}};
  return {};
}

InstallSettingsStatus WriteInstallSettingsWithRandomKeys(const std::string& path) {
  InstallSettings s;
  // The && chain stops at the first failed draw; the file is then not written and
  // kInstallWriteFailed is returned.
  const bool drawn = platform::FillRandom(s.cipherKeyTable.data(), s.cipherKeyTable.size()) &&
                     RandomFragment(s.keyFragment) && FillNonZero(&s.xorKey, 1) &&
                     platform::FillRandom(s.deriveMask.data(), s.deriveMask.size()) &&
                     platform::FillRandom(s.proxyKey.data(), s.proxyKey.size()) &&
                     FillNonZero(s.statusLinkEntropy.data(), s.statusLinkEntropy.size());
  s.defaultDbPassword = kShippedDbPassword;
  s.defaultOperatorPassword = kShippedOperatorPassword;
  const InstallSettingsStatus status =
      drawn ? WriteInstallSettings(path, s) : InstallSettingsStatus{kInstallWriteFailed, {}};
  return status;
}

std::string InstallSettingsErrorText(const InstallSettingsStatus& status, const std::string& path) {
  const std::string file = "Installation file " + path;
  switch (status.code) {
    case kInstallOk: return file + ": read";
    case kInstallFileMissing: return file + " is missing";
    case kInstallFileUnreadable: return file + " cannot be read";
    case kInstallValueMissing: return file + ": " + status.name + " is missing from [INSTALL]";
    case kInstallValueBad: return file + ": " + status.name + " has a malformed value";
    case kInstallValueRepeated: return file + ": " + status.name + " is given more than once";
    case kInstallFileExists: return file + " already exists and was left unchanged";
    // Covers kInstallWriteFailed and any code not listed above.
    default: return file + " could not be written";
  }
}

std::string InstallSettingsAccessWarning(const std::string& path) {
  struct stat info {};
  // Any permission bit for others triggers the warning: mode 0644 warns, 0640 does not.
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IRWXO) == 0) return "";
  char mode[8];
  // Masking with 07777 keeps the value to at most four octal digits, which fits in the 8-byte
  // buffer.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "Installation file " + path + " is open to others (mode " + mode + ")";
}

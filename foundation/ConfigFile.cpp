/*
 * Implements ConfigFile: typed reads and bounded writes of one ini section through the IniFile
 * helpers, plus opening, reading and writing keys of the registry store. A mutex-guarded,
 * process-wide path and bare name are set by SetIniFile and copied out under that lock on every
 * access. Each read or write therefore uses the location current at that moment. Integers are
 * parsed strictly, and written texts and keys are cut without splitting a UTF-8 character.
 */
#include "foundation/ConfigFile.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "foundation/ConfigKeys.h"
#include "foundation/IniFile.h"
#include "foundation/TextBounds.h"
#include "platform/Paths.h"

namespace {

constexpr std::size_t kMaxIniPath = 1023;
constexpr std::size_t kMaxIniName = 98;
constexpr std::size_t kWriteKeyLength = 50;
constexpr std::size_t kWriteIntegerKeyLength = 49;
constexpr char kProductKeyTail[] = "Trevale\\ZarnPC\\";
constexpr char kPrivateKeyTail[] = "Trevale\\OrvalinkDirectPrivate\\";

// The process-wide ini location. Written while the engine's objects are
// made at start, read by every access from any thread.
std::mutex iniLocationMutex;  // guards iniPath and iniName
std::string iniPath;
std::string iniName;

// The integer of a whole text in the given base, or nothing when the text
// is empty, has anything after the number, or overflows 32 bits.
std::optional<std::int32_t> ParseWhole(std::string_view text, int base) {
  // from_chars takes '-' but not '+', so a single leading '+' is dropped for decimal. "+-5" keeps
  // its '+' and fails, and a lone "+" fails as well.
  if (base == 10 && text.size() > 1 && text.front() == '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Trailing text fails because "12abc" stops at 'a'. result_out_of_range rejects values such as
  // "2147483648".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  // Plain "0x" is only two characters, so it goes to decimal and fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    // from_chars would take a sign here; a hexadecimal text has none.
    if (text.front() == '-' || text.front() == '+') return std::nullopt;
    return ParseWhole(text, 16);
  }
  return ParseWhole(text, 10);
}

// At most `length` bytes of `text`, without a UTF-8 character that the cut
// left incomplete. Reads no byte past text[length - 1].
std::string_view CutText(const char* text, std::size_t length) {
  std::string_view view(text, ::strnlen(text, length));
  std::size_t lead = view.size();
  while (lead > 0 && (static_cast<unsigned char>(view[lead - 1]) & 0xC0) == 0x80) --lead;
  // Text made only of continuation bytes is returned as it is.
  if (lead == 0) return view;
  const auto first = static_cast<unsigned char>(view[lead - 1]);
  // The lead byte's high bits give the character's byte count: 11110xxx 4, 1110xxxx 3, 110xxxxx 2,
  // and otherwise 1.
  const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  // Example "a\xC3" with length 2: the lead is at index 1 and needs 2 bytes, but 1 + 2 > 2, so
  // only "a" remains.
  if (lead - 1 + needed > view.size()) view = view.substr(0, lead - 1);
  return view;
}

// The store path of a caller's key path: "0" is the product key.
std::string ResolveKeyPath(const char* keyPath) {
  // Uses the product key with the default wow64 argument.
  if (std::strcmp(keyPath, "0") == 0) return ConfigFile::GetProductRegKey();
  return keyPath;
}

}  // namespace

const char* IniNameForRole(int supervisorFlag) {
  return supervisorFlag == 1 ? kIniNameSupervisor : kIniNameReceiver;
}

bool IsWow64() { return false; }

ConfigFile::ConfigFile() = default;

ConfigFile::ConfigFile(const char* iniName) {
  // A null name, or one whose path is refused, falls back to the receiver name.
  if (iniName == nullptr || !SetIniFile(iniName)) SetIniFile(kIniNameReceiver);
}

ConfigFile::~ConfigFile() = default;

bool ConfigFile::SetIniFile(const char* name) {
  // The home folder is fetched before locking, so the lock covers only the two strings.
  const std::string folder = platform::HomeDir();
  std::lock_guard<std::mutex> lock(iniLocationMutex);
  iniPath.clear();
  iniName.clear();
  if (name == nullptr) return false;
  const std::size_t nameLength = std::strlen(name);
  // The bare name is kept even when the path is refused below.
  if (nameLength <= kMaxIniName) iniName = name;
  // The name length is checked first, so the subtraction cannot wrap. For example, a folder of
  // 1000 characters and a name of 30 gives 1000 > 993, which is refused.
  if (nameLength > kMaxIniPath || folder.size() > kMaxIniPath - nameLength) return false;
  iniPath = folder + name;
  return true;
}

std::string ConfigFile::GetIniPath() {
  std::lock_guard<std::mutex> lock(iniLocationMutex);
  return iniPath;
}

std::string ConfigFile::GetIniBareName() {
  std::lock_guard<std::mutex> lock(iniLocationMutex);
  return iniName;
}

bool ConfigFile::ReadString(const char* key, char* buffer, std::size_t size, const char* def,
                            int* status) const {
  std::string value;
  const bool present = key != nullptr && IniReadValue(GetIniPath(), kConfigSection, key, value);
  // A key that is found with an empty value gives status 0 but still takes the default.
  if (status != nullptr) *status = present ? 0 : 1;
  if (value.empty()) value = def != nullptr ? def : "";
  if (buffer != nullptr) CopyBounded(buffer, size, value);
  return true;
}

std::int32_t ConfigFile::ReadInteger(const char* key, std::int32_t def) const {
  std::string value;
  if (key == nullptr || !IniReadValue(GetIniPath(), kConfigSection, key, value)) return def;
  // A value that does not parse falls back to def, the same as a missing key.
  return ParseInteger(value).value_or(def);
}

bool ConfigFile::ReadBool(const char* key, bool def) const {
  // A stored "2" or "-1" matches neither case and gives def.
  switch (ReadInteger(key, def ? 1 : 0)) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      return def;
  }
}

std::uint16_t ConfigFile::ReadShort(const char* key, std::uint16_t def) const {
  const std::int32_t value = ReadInteger(key, def);
  // A stored -1 or 70000 gives def, so the cast below only sees values from 0 to 65535.
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) return def;
  return static_cast<std::uint16_t>(value);
}

bool ConfigFile::WriteString(const char* key, const char* text, std::size_t length) {
  if (key == nullptr) return false;
  // strnlen stops at a terminator before length, and CutText then drops a split trailing
  // character.
  const std::string_view value = text != nullptr ? CutText(text, length) : std::string_view();
  return IniWriteValue(GetIniPath(), kConfigSection, CutUtf8(key, kWriteKeyLength), value);
}

bool ConfigFile::WriteInteger(const char* key, std::int32_t value) {
  if (key == nullptr) return false;
  return IniWriteValue(GetIniPath(), kConfigSection, CutUtf8(key, kWriteIntegerKeyLength),
                       std::to_string(value));
}

void ConfigFile::DeleteKey(const char* key) {
  if (key == nullptr) return;
  IniDeleteValue(GetIniPath(), kConfigSection, CutUtf8(key, kWriteKeyLength));
}

std::string ConfigFile::GetProductRegKey(bool wow64) {
  return std::string(wow64 ? "Software\\Wow6432Node\\" : "Software\\") + kProductKeyTail;
}

std::string ConfigFile::GetPrivateRegKey(bool wow64) {
  return std::string(wow64 ? "Software\\Wow6432Node\\" : "Software\\") + kPrivateKeyTail;
}

bool ConfigFile::OpenRegKey(platform::RegistryKey& registry, int root,
                            const char* keyPath) const {
  // Closing first means that every false return leaves the key closed.
  registry.Close();
  if (keyPath == nullptr) return false;
  platform::RegistryHive hive;
  if (root == kRegRootLocalMachine) {
    hive = platform::RegistryHive::kLocalMachine;
  } else if (root == kRegRootCurrentUser) {
    hive = platform::RegistryHive::kCurrentUser;
  } else {
    return false;
  }
  return registry.Open(platform::RegistryStore(), hive, ResolveKeyPath(keyPath));
}

bool ConfigFile::ReadRegString(int root, const char* keyPath, const char* valueName,
                               std::string& out) const {
  out.clear();
  platform::RegistryKey registry;
  if (!OpenRegKey(registry, root, keyPath)) return false;
  // An opened key with a missing value still returns true, with out empty.
  if (valueName == nullptr || !registry.ReadValue(valueName, out)) out.clear();
  return true;
}

bool ConfigFile::ReadRegBinary(int root, const char* keyPath, const char* valueName,
                               void* buffer, std::size_t size, std::size_t& length) const {
  platform::RegistryKey registry;
  std::string bytes;
  if (valueName == nullptr || !OpenRegKey(registry, root, keyPath) ||
      !registry.ReadValue(valueName, bytes) || bytes.empty() || bytes.size() > size) {
    return false;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  length = bytes.size();
  return true;
}

bool ConfigFile::WriteRegBinary(int root, const char* keyPath, const char* valueName,
                                const void* buffer, std::size_t size) {
  platform::RegistryKey registry;
  // A null buffer is allowed only with size 0, which writes an empty value.
  if (valueName == nullptr || (buffer == nullptr && size > 0) ||
      !OpenRegKey(registry, root, keyPath)) {
    return false;
  }
  return registry.WriteValue(
      valueName, std::string_view(static_cast<const char*>(buffer), size));
}

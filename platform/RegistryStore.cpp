/*
 * Keeps registry keys as folders and values as files below a store folder. KeyFolder turns a
 * backslash path into a folder path, passing each component through SafeName. KeyExists and
 * CreateKey test or make that folder. RegistryKey remembers an opened key's folder, so ReadValue
 * and WriteValue only need to check the value name and join it to that folder.
 */
#include "platform/RegistryStore.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace platform {
namespace {

constexpr unsigned kKeyFolderMode = 0750;
constexpr unsigned kValueFileMode = 0640;

// A name as it is kept on disk, or "" when it could leave its folder.
std::string SafeName(std::string_view name) {
  // Refusing "", ".", "..", '/' and NUL keeps each name to one entry inside its folder. Only ASCII
  // A to Z are folded and other bytes pass unchanged, so "Foo.Bin" becomes "foo.bin".
  if (name.empty() || name == "." || name == "..") return {};
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '/' || c == '\0') return {};
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

const char* HiveFolder(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? "local_machine/" : "current_user/";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

RegistryStore::RegistryStore() : RegistryStore(EtcDir() + "registry/") {}

RegistryStore::RegistryStore(std::string folder) : folder_(std::move(folder)) {
  // Ensures the trailing '/' that KeyFolder relies on when it appends the hive folder; an empty
  // folder becomes "/".
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

std::string RegistryStore::KeyFolder(RegistryHive hive, std::string_view keyPath) const {
  // At most one leading and one trailing backslash are removed. "\\A\\" becomes "A", while "A"
  // followed by two backslashes keeps an empty last component and is refused in the loop.
  if (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
  if (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  if (keyPath.empty()) return {};
  std::string folder = folder_ + HiveFolder(hive);
  while (true) {
    // Each pass takes the text up to the next backslash; for example "A\\B" in kCurrentUser gives
    // folder_ + "current_user/a/b/".
    const std::size_t end = keyPath.find('\\');
    const std::string component = SafeName(keyPath.substr(0, end));
    if (component.empty()) return {};
    folder += component;
    folder += '/';
    if (end == std::string_view::npos) return folder;
    keyPath.remove_prefix(end + 1);
  }
}

bool RegistryStore::KeyExists(RegistryHive hive, std::string_view keyPath) const {
  const std::string folder = KeyFolder(hive, keyPath);
  return !folder.empty() && IsFolder(folder);
}

bool RegistryStore::CreateKey(RegistryHive hive, std::string_view keyPath) const {
  const std::string folder = KeyFolder(hive, keyPath);
  if (folder.empty()) return false;
  // Make each folder from the store's own down to the key's.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), kKeyFolderMode) != 0 && errno != EEXIST) return false;
  }
  // EEXIST does not prove that a folder is there, so the whole key path is checked at the end.
  return IsFolder(folder);
}

bool RegistryKey::Open(const RegistryStore& store, RegistryHive hive, std::string_view keyPath) {
  folder_.clear();
  // folder_ is cleared before the check, so a failed Open on an already open object leaves it
  // closed.
  if (!store.KeyExists(hive, keyPath)) return false;
  folder_ = store.KeyFolder(hive, keyPath);
  return true;
}

bool RegistryKey::ReadValue(std::string_view name, std::string& bytes) const {
  const std::string file = SafeName(name);
  if (!IsOpen() || file.empty()) return false;
  return ReadWholeFile(folder_ + file, bytes);
}

bool RegistryKey::WriteValue(std::string_view name, std::string_view bytes) const {
  const std::string file = SafeName(name);
  if (!IsOpen() || file.empty()) return false;
  // The temporary file lies in the key's folder, so a vanished key fails
  // here instead of being created again.
  return WriteFileAtomic(folder_ + file, bytes, kValueFileMode);
}

}  // namespace platform

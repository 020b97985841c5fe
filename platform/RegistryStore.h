#pragma once
#include <string>
#include <string_view>

namespace platform {

// The top-level trees of the store.
enum class RegistryHive { kLocalMachine, kCurrentUser };

// A file-backed registry: below its folder each hive is a folder, each key a
// folder below its parent key and each value a file in its key's folder.
// Key paths use backslashes ("Software\\Trevale\\ZarnPC\\"); a leading or
// trailing backslash is allowed. Key and value names are case-insensitive:
// they are kept folded to ASCII lower case on disk.
class RegistryStore {
 public:
  // The store under platform::EtcDir() + "registry/".
  RegistryStore();
  // The store under `folder` (with or without a trailing '/').
  explicit RegistryStore(std::string folder);

  // The folder of a key, with a trailing '/'. Returns "" for a refused path:
  // empty, an empty component, "." or "..", or a '/' or NUL in a component.
  std::string KeyFolder(RegistryHive hive, std::string_view keyPath) const;

  // True when the key exists.
  bool KeyExists(RegistryHive hive, std::string_view keyPath) const;

  // Creates the key and any missing parents (folders of mode 0750), for
  // installation and tests. False when the path is refused or a folder
  // cannot be made; true when the key exists afterwards.
  bool CreateKey(RegistryHive hive, std::string_view keyPath) const;

 private:
  std::string folder_;  // with a trailing '/'
};

// An open key of a store. Opening never creates a key; values are read and
// written only in a key that exists.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens an existing key. Returns false, leaving the object closed, when the
  // path is refused or the key does not exist.
  bool Open(const RegistryStore& store, RegistryHive hive, std::string_view keyPath);
  bool IsOpen() const { return !folder_.empty(); }
  void Close() { folder_.clear(); }

  // Reads a value's bytes. False when the key is not open, the name is
  // refused (empty, ".", "..", a '/' or NUL) or the value cannot be read.
  bool ReadValue(std::string_view name, std::string& bytes) const;

  // Replaces a value atomically (readers see the old or the new bytes), file
  // mode 0640. False when the key is not open or has gone, the name is
  // refused, or the write fails. Never creates the key.
  bool WriteValue(std::string_view name, std::string_view bytes) const;

 private:
  std::string folder_;  // the key's folder with a trailing '/'; empty when closed
};

}  // namespace platform

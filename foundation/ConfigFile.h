#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/RegistryStore.h"

// The ini file name of a role: 0 "ZarnPC.ini" (receiver), 1 "ZarnPCSUPV.ini"
// (supervisor); any other value gives "ZarnPC.ini".
const char* IniNameForRole(int supervisorFlag);

// True when the process is a 32-bit process on 64-bit Windows; never on
// Linux, so always false here.
bool IsWow64();

// Registry roots as callers pass them.
inline constexpr int kRegRootLocalMachine = 0;
inline constexpr int kRegRootCurrentUser = 1;

// Typed access to the section "NETWORKCFG" of the program's ini file, and
// string and binary access to the registry store.
//
// The ini location (full path and bare name) is one per process, shared by
// every object: an object made with the default constructor uses the
// location set last. Every access opens the file anew (a change by another
// process is seen at the next read); a key present with an empty value reads
// as missing and gives the default; no read ever writes a default back.
// Reads and writes may come from any thread (see IniFile.h for the writers'
// lock).
class ConfigFile {
 public:
  // Leaves the process-wide location as it is.
  ConfigFile();
  // Sets the location from `iniName` (SetIniFile); a null name, or one whose
  // path does not fit, gives "ZarnPC.ini".
  explicit ConfigFile(const char* iniName);
  virtual ~ConfigFile();

  // Sets the process-wide location to platform::HomeDir() + iniName. Both the
  // full path and the bare name are cleared first; the path is kept when it
  // has at most 1023 characters, the bare name when it has at most 98.
  // Returns true when the full path was kept.
  static bool SetIniFile(const char* iniName);
  // The full path of the ini file, "" when none is set.
  static std::string GetIniPath();

  // Copies the value of `key` into buffer[size] (at most size-1 bytes, never
  // cutting a UTF-8 character, and a terminator); a missing or empty value
  // gives `def` (null: empty). `status`, when not null, receives 0 when the
  // key is listed in the section (even with an empty value) and 1 when it is
  // not or the section or file is missing. Always returns true.
  bool ReadString(const char* key, char* buffer, std::size_t size, const char* def,
                  int* status) const;

  // The value as a decimal integer, or hexadecimal when it has more than two
  // characters and begins "0x" or "0X". A missing, empty or unreadable value
  // gives `def`: text after the number ("12abc"), a sign on a hexadecimal
  // number, or a number outside the signed 32-bit range.
  std::int32_t ReadInteger(const char* key, std::int32_t def) const;
  // A stored 1 gives true, 0 false; anything else gives `def`.
  bool ReadBool(const char* key, bool def) const;
  // An integer from 0 to 65535; anything else gives `def`.
  std::uint16_t ReadShort(const char* key, std::uint16_t def) const;

  // Writes at most `length` bytes of `text` (null: empty) as the value of
  // `key` cut to 50 characters; a cut never splits a UTF-8 character, and
  // line breaks are stored as '?'. False when no location is set, the key is
  // not valid or the file could not be written (it is then left as it was).
  bool WriteString(const char* key, const char* text, std::size_t length);
  // Writes `value` in decimal as the value of `key` cut to 49 characters.
  // False as for WriteString.
  bool WriteInteger(const char* key, std::int32_t value);
  // Removes `key` cut to 50 characters from the section; a missing key is no
  // fault.
  void DeleteKey(const char* key);

  // The product key "Software\Trevale\ZarnPC\" and the legacy private key
  // "Software\Trevale\OrvalinkDirectPrivate\", with "Wow6432Node\" after
  // "Software\" when `wow64` is set.
  static std::string GetProductRegKey(bool wow64 = IsWow64());
  static std::string GetPrivateRegKey(bool wow64 = IsWow64());

  // Opens an existing key of the registry store, never creating one. `root`
  // is kRegRootLocalMachine or kRegRootCurrentUser; the key path "0" means
  // the product key. False for another root, a null or refused path, or a
  // missing key.
  bool OpenRegKey(platform::RegistryKey& registry, int root, const char* keyPath) const;

  // Opens the key and reads a string value into `out` ("" when the value is
  // missing). Returns whether the key was opened.
  bool ReadRegString(int root, const char* keyPath, const char* valueName,
                     std::string& out) const;

  // Reads a binary value into buffer[size]. True, with `length` set to the
  // byte count, when more than 0 bytes were read; false when the key cannot
  // be opened, the value is missing or empty, or it is larger than `size`
  // (nothing is copied then).
  bool ReadRegBinary(int root, const char* keyPath, const char* valueName, void* buffer,
                     std::size_t size, std::size_t& length) const;

  // Writes buffer[size] as a binary value. True when the key exists and the
  // value was written; false otherwise, and then nothing is created.
  bool WriteRegBinary(int root, const char* keyPath, const char* valueName, const void* buffer,
                      std::size_t size);

 protected:
  // The bare ini file name, "" when none is kept.
  static std::string GetIniBareName();
};

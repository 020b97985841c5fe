#include <cstdio>
#include <iostream>
#include <string>

#include "data/DBConnectParams.h"
#include "foundation/ConfigFile.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/Paths.h"
#include "platform/RegistryStore.h"

namespace {

bool Put(char16_t (&field)[DBConnectParams::kFieldSize], const std::string& text) {
  const std::u16string wide = ToUtf16(text);
  if (wide.size() >= DBConnectParams::kFieldSize) return false;
  wide.copy(field, wide.size());
  field[wide.size()] = u'\0';
  return true;
}

}  // namespace

// Stores the database login as the protected connection parameters: the
// data-source name and login from the command line, the password from the
// first line of standard input (so it never shows in a process list).
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_SOURCE LOGIN < password\n", argv[0]);
    return 1;
  }
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::fprintf(stderr, "no password on standard input\n");
    return 1;
  }
  DBConnectParams params;
  if (!Put(params.dsn, argv[1]) || !Put(params.userId, argv[2]) ||
      !Put(params.password, password)) {
    std::fprintf(stderr, "a value is longer than 63 characters\n");
    return 1;
  }
  platform::RegistryStore store;
  if (!platform::MakeEtcDir() || !platform::CreateMachineKey() ||
      !store.CreateKey(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()) ||
      !BuildConnectionString(params) || !SaveDBParams(params)) {
    std::fprintf(stderr, "the connection parameters could not be stored\n");
    return 1;
  }
  std::printf("stored the connection parameters for %s\n", argv[1]);
  return 0;
}

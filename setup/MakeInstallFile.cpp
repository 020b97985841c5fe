/*
 * Writes a new installation settings file with random keys, to the path given or to
 * InstallSettingsPath. Exit code 0 on success, 2 when the file already exists, and 1 for wrong
 * usage or any other failure.
 */
#include <cstdio>
#include <string>

#include "foundation/InstallSettings.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [path]\n", argv[0]);
    return 1;
  }
  // The configuration folder is made when missing; a path given is the
  // caller's to make.
  if (argc == 1 && !platform::MakeEtcDir()) {
    std::fprintf(stderr, "the configuration folder %s could not be made\n",
                 platform::EtcDir().c_str());
    return 1;
  }
  const std::string path = argc == 2 ? argv[1] : InstallSettingsPath();
  const InstallSettingsStatus status = WriteInstallSettingsWithRandomKeys(path);
  if (status.ok()) {
    std::printf("wrote %s\n", path.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s\n", InstallSettingsErrorText(status, path).c_str());
  return status.code == kInstallFileExists ? 2 : 1;
}

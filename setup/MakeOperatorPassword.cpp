#include <cstdio>

#include "setup/SetupRunner.h"

// Leaves a new installation as the setup program does (PrepareInstallation):
// the installation file (with random keys) when there is none, the machine
// key, the product key, and the built-in operator's password from the
// installation's default, protected for this machine. An existing password
// is never replaced. Exit code 0 when all of them are there, 1 otherwise.
int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 1;
  }
  if (!PrepareInstallation()) {
    std::fprintf(stderr, "the installation or the built-in operator's password could not be made\n");
    return 1;
  }
  return 0;
}

#include "data/DriverEncoding.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kVariable[] = "PGCLIENTENCODING";
constexpr char kEncoding[] = "UTF8";

}  // namespace

void NameDriverClientEncoding() {
  const char* named = std::getenv(kVariable);
  if (named == nullptr || std::strcmp(named, kEncoding) != 0) ::setenv(kVariable, kEncoding, 1);
}

bool DriverClientEncodingNamed() { return std::getenv(kVariable) != nullptr; }

/*
 * Sets and checks PGCLIENTENCODING; the overwrite flag 1 replaces any earlier value.
 */
#include "data/DriverEncoding.h"

#include <cstdlib>

namespace {

constexpr char kVariable[] = "PGCLIENTENCODING";
constexpr char kEncoding[] = "UTF8";

}  // namespace

void NameDriverClientEncoding() { ::setenv(kVariable, kEncoding, 1); }

bool DriverClientEncodingNamed() { return std::getenv(kVariable) != nullptr; }

#include <cstdint>
#include <limits>
#include <new>

#include "login/NewLogin.h"

// The library's only exports, under the exact names its callers look up
// (names with a leading underscore and a capital are the implementation's
// in C++, so the C++ names differ and the asm labels give the exported
// ones). The C calling convention of the platform.
#define LOGIN_EXPORT extern "C" __attribute__((visibility("default")))

LOGIN_EXPORT int DllFileTest(int* value) __asm__("_DllFileTest");
LOGIN_EXPORT int NewLoginExport(char16_t* name, char16_t* password, double* outId,
                                std::int32_t* outLevel) __asm__("_NewLogin");

// The int minus 1 when it is above 0, otherwise (or for a null pointer) 99.
int DllFileTest(int* value) { return value && *value > 0 ? *value - 1 : 99; }

// NewLogin, the id given as its double; no exception leaves the library.
int NewLoginExport(char16_t* name, char16_t* password, double* outId, std::int32_t* outLevel) {
  try {
    DbId id;
    const int result = NewLogin(name, password, outId ? &id : nullptr, outLevel);
    if (result == kLoginValid) *outId = id.value();
    return result;
  } catch (const std::bad_alloc&) {
    return kLoginNoMemory;
  } catch (...) {
    return kLoginUnknown;
  }
}

/*
 * Checks an operator's entered password against the stored code, with a separate path for the
 * built-in operator while it still holds the plain default. Also reads the installation's default
 * password. Secrets read along the way are wiped before either function returns.
 */
#include "data/OperatorCheck.h"

#include <string.h>

#include <algorithm>

#include "data/OperatorCalls.h"
#include "data/OperatorCode.h"
#include "data/QueryMaker.h"
#include "foundation/InstallSettings.h"

bool CheckDatabaseOperatorPassword(QueryMaker& queryMaker, const char16_t* name,
                                   std::u16string_view entered, std::string_view defaultPassword,
                                   bool& usedDefault) {
  usedDefault = false;
  StoredOperatorCode code;
  if (name == nullptr || !queryMaker.Operators().GetPasswordW(name, code)) return false;
  bool passed;
  // The stored length may exceed the room (cut or unknown), so the plain-text check reads at most
  // the 49 bytes that were kept.
  const std::size_t kept = std::min(code.length, sizeof code.bytes);
  if (IsPlainDefault(name, code.bytes, kept, defaultPassword)) {
    usedDefault = true;
    passed = DefaultPasswordMatches(entered, defaultPassword);
  } else {
    passed = OperatorCodeMatches(entered, code);
  }
  // The code is wiped on both outcomes.
  explicit_bzero(&code, sizeof code);
  return passed;
}

std::string DefaultOperatorPassword() {
  InstallSettings settings;
  std::string password;
  if (ReadInstallSettings(settings).ok()) password = settings.defaultOperatorPassword;
  // Both passwords are wiped from the settings before they go out of scope; the returned copy
  // belongs to the caller.
  explicit_bzero(settings.defaultDbPassword.data(), settings.defaultDbPassword.size());
  explicit_bzero(settings.defaultOperatorPassword.data(), settings.defaultOperatorPassword.size());
  return password;
}

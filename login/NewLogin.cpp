/*
 * Checks an operator's name and password for one call. The call reads the stored connection
 * parameters into a per-call CallLogin and builds its own QueryMaker from them. It then looks up
 * the operator record by name, and hands the password check to AttemptLogin together with the
 * process-wide LoginThrottle and the system clock. Only a passed attempt copies the record's id
 * and level out.
 */
#include "login/NewLogin.h"

#include <string.h>

#include <memory>
#include <string>

#include "data/DBConnectParams.h"
#include "data/LoginThrottle.h"
#include "data/OperatorCalls.h"
#include "data/OperatorCheck.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"
#include "platform/Clock.h"

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 30;

// The connection parameters of one call, wiped when it ends.
struct CallLogin {
  char16_t dsn[DBConnectParams::kFieldSize] = {};
  char16_t user[DBConnectParams::kFieldSize] = {};
  char16_t password[DBConnectParams::kFieldSize] = {};
  ~CallLogin() { explicit_bzero(password, sizeof password); }
};

}  // namespace

int NewLogin(char16_t* name, char16_t* password, DbId* outId, std::int32_t* outLevel) {
  if (name) TrimRightW(name);
  if (password) TrimRightW(password);
  // Trimming runs before this test, so a name or password made only of blanks is empty here.
  if (!name || !password || !outId || !outLevel || name[0] == u'\0' || password[0] == u'\0') {
    return kLoginMissing;
  }
  // Read only: a library never stores connection parameters of its own.
  CallLogin login;
  GetDBLogin(login.dsn, login.user, login.password, DBParamsMigration::kReadOnly);
  auto queryMaker = std::make_unique<QueryMaker>(
      PrivateLogin{login.dsn, login.user, login.password, kLoginTimeoutSeconds});

  OperatorRec rec;
  // The `||` short-circuits, so a name longer than kOperatorNameSize gets kLoginUnknown without
  // GetUserRecW being called.
  if (Utf16Length(name) > kOperatorNameSize ||
      !queryMaker->Operators().GetUserRecW(DbId::None(), name, rec)) {
    return kLoginUnknown;
  }
  const std::u16string_view entered(password, Utf16Length(password));
  std::string defaultPassword = DefaultOperatorPassword();
  // AttemptLogin decides from the throttle's state for this operator id and from the lambda's
  // result. Only attempt.passed is read afterwards.
  const LoginAttempt attempt = AttemptLogin(
      LoginThrottle::Process(), rec.operatorId, platform::SystemClock(), [&] {
        bool usedDefault = false;
        // A password longer than kOperatorPasswordSize fails here without
        // CheckDatabaseOperatorPassword being called.
        return entered.size() <= kOperatorPasswordSize &&
               CheckDatabaseOperatorPassword(*queryMaker, rec.name, entered, defaultPassword,
                                             usedDefault);
      });
  // The lambda captures defaultPassword by reference, so it can be wiped only once AttemptLogin
  // has returned.
  explicit_bzero(defaultPassword.data(), defaultPassword.size());
  if (!attempt.passed) return kLoginWrongPassword;
  *outId = rec.operatorId;
  *outLevel = rec.level;
  return kLoginValid;
}

/*
 * Implements an operator of the console: the built-in operator is set up without the database, and
 * every database operator is read and written through a QueryMaker this object makes on first use
 * and hands out only while the database-valid flag is set. Passwords are checked through the login
 * throttle and changed as a protected blob or an operator code. Each copy of a password, code or
 * default is wiped with explicit_bzero once used. Administrative changes and failed checks become
 * lines of an audit log file, also opened on first use.
 */
#include "data/User.h"

#include <string.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "data/LoginThrottle.h"
#include "data/OperatorCalls.h"
#include "data/OperatorCheck.h"
#include "data/OperatorCode.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/LogFile.h"
#include "foundation/Utf16.h"
#include "platform/Paths.h"

namespace {

constexpr char kAuditLogName[] = "UserAdmin.log";
constexpr unsigned kAuditLogSize = 10000;
constexpr char kProductKeyPath[] = "0";
constexpr std::size_t kTextUnits = 30;
constexpr std::size_t kActionUnits = 100;

// Indexed by UserAction, so the order must match its values 0 to 8.
constexpr const char16_t* kUserActionTexts[] = {
    u"Login Attempt Fail", u"Login Attempt Success", u"Logout",           u"Added User",
    u"Deleted User",       u"Name Update",           u"Password Changed", u"Level Update",
    u"Cleared Alarm Queue",
};

std::u16string_view View(const char16_t* text) {
  // A null pointer gives an empty view, so callers need no null check.
  return text ? std::u16string_view(text, Utf16Length(text)) : std::u16string_view();
}

std::u16string_view TrimRightView(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

bool UsablePassword(const char16_t* password) {
  const std::size_t length = Utf16Length(password);
  // Accepts lengths from 1 to kOperatorPasswordSize UTF-16 units.
  return length > 0 && length <= kOperatorPasswordSize;
}

// Only A to Z fold, so the name comparison below is case-blind for ASCII letters alone.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool IsBuiltInNameInAnyCase(std::u16string_view name) {
  std::u16string_view builtIn(kBuiltInOperatorName);
  if (name.size() != builtIn.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (FoldAscii(name[i]) != FoldAscii(builtIn[i])) return false;
  }
  return true;
}

// A name an administrator may give a database operator, trailing blanks cut.
bool UsableOperatorName(const char16_t* name, std::u16string_view& trimmed) {
  trimmed = TrimRightView(View(name));
  return !trimmed.empty() && trimmed.size() <= kOperatorNameSize &&
         !IsBuiltInNameInAnyCase(trimmed);
}

std::u16string Decimal(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return ToUtf16(text);
}

void Wipe(std::u16string& text) {
  // Unlike memset, explicit_bzero is not dropped by the optimiser when the string dies next.
  explicit_bzero(text.data(), text.size() * sizeof(char16_t));
}

}  // namespace

User::User(bool builtIn, const platform::Clock& clock) : clock_(clock), builtIn_(builtIn) {
  if (builtIn) {
    SetName(kBuiltInOperatorName);
    level_ = 0;
    id_ = kBuiltInOperatorId;
    loaded_ = true;
  }
}

// Reads by id with a null name; on failure the object stays the placeholder and Loaded() is false.
User::User(DbId operatorId) : clock_(platform::SystemClock()) {
  OperatorRec rec;
  if (!GetUserRecDBW(operatorId, nullptr, rec)) return;
  SetName(rec.name);
  level_ = rec.level;
  id_ = rec.operatorId;
  loaded_ = true;
}

User::~User() = default;

void User::SetName(std::u16string_view name) {
  // Zeroing the whole array and copying at most kOperatorNameSize units keeps the last unit a
  // terminator.
  std::memset(name_, 0, sizeof name_);
  std::u16string_view cut = CutUtf16(name, kOperatorNameSize);
  std::memcpy(name_, cut.data(), cut.size() * sizeof(char16_t));
}

QueryMaker* User::Database() {
  // The QueryMaker is made once and kept even while the database is not valid; only the returned
  // pointer depends on the flag.
  if (!queryMaker_) queryMaker_ = std::make_unique<QueryMaker>(clock_);
  return QueryMaker::getDBValid() ? queryMaker_.get() : nullptr;
}

bool User::GetUserRecDBW(DbId operatorId, const char16_t* name, OperatorRec& rec) {
  QueryMaker* db = Database();
  return db && db->Operators().GetUserRecW(operatorId, name, rec);
}

bool User::GetUserW(const char16_t* name) {
  if (name == nullptr) return false;
  const std::u16string_view trimmed = TrimRightView(View(name));
  // This is an exact, case-sensitive match after trailing blanks are cut; any other spelling goes
  // to the checks below.
  if (trimmed == kBuiltInOperatorName) {
    builtIn_ = true;
    SetName(kBuiltInOperatorName);
    level_ = 0;
    id_ = kBuiltInOperatorId;
    loaded_ = true;
    return true;
  }
  // No database operator may bear the built-in operator's name in another
  // case (the database compares names so).
  if (trimmed.size() > kOperatorNameSize || IsBuiltInNameInAnyCase(trimmed)) return false;
  OperatorRec rec;
  // The untrimmed name is what goes to the database.
  if (!GetUserRecDBW(DbId::None(), name, rec)) return false;
  // Fields change only after the row was read, so a failed look-up leaves the object as it was,
  // including a former built-in state.
  builtIn_ = false;
  SetName(rec.name);
  level_ = rec.level;
  id_ = rec.operatorId;
  loaded_ = true;
  return true;
}

bool User::GetAllUsers(std::vector<OperatorRec>& list) {
  QueryMaker* db = Database();
  return db && db->Operators().GetAllUsers(list);
}

bool User::GetPasswordW(const char16_t* name, StoredOperatorCode& code) {
  QueryMaker* db = Database();
  return db && db->Operators().GetPasswordW(name, code);
}

bool User::SaveUserPassword(DbId operatorId, const unsigned char* code, std::size_t length) {
  QueryMaker* db = Database();
  return db && db->Operators().SaveUserPassword(operatorId, code, length);
}

bool User::ReadServicePassword(unsigned char (&buffer)[kServicePasswordRoom],
                               std::size_t& length) {
  ConfigMgmt* config = gpConfigMgmt.Get();
  return config && config->ReadRegBinary(kRegRootLocalMachine, kProductKeyPath,
                                         kServicePasswordValue, buffer, sizeof buffer, length);
}

bool User::WriteServicePassword(const unsigned char* bytes, std::size_t length) {
  ConfigMgmt* config = gpConfigMgmt.Get();
  return config && config->WriteRegBinary(kRegRootLocalMachine, kProductKeyPath,
                                          kServicePasswordValue, bytes, length);
}

bool User::CheckServicePassword(const std::u16string& entered) {
  unsigned char stored[kServicePasswordRoom];
  std::size_t length = 0;
  if (!ReadServicePassword(stored, length)) return false;
  std::string defaultPassword = DefaultOperatorPassword();
  bool passed = false;
  // A plain default in the registry is compared with the default directly and flags the default in
  // use whatever the outcome.
  if (IsPlainDefault(kBuiltInOperatorName, stored, length, defaultPassword)) {
    defaultPasswordInUse_ = true;
    passed = DefaultPasswordMatches(entered, defaultPassword);
  } else {
    passed = ServicePasswordMatches(stored, length, entered);
    // The default as a new installation leaves it, protected.
    defaultPasswordInUse_ = passed && DefaultPasswordMatches(entered, defaultPassword);
  }
  // Both the stored bytes and the default copy are wiped before returning.
  explicit_bzero(stored, sizeof stored);
  explicit_bzero(defaultPassword.data(), defaultPassword.size());
  return passed;
}

bool User::CheckPassword(const char16_t* password) {
  // Cleared first so that a refused or failed check never leaves a flag from an earlier one.
  defaultPasswordInUse_ = false;
  if (!loaded_ || !UsablePassword(password)) return false;
  std::u16string entered(View(password));
  // The throttle entry is keyed by the operator id; the lambda does the actual check for the
  // built-in or a database operator.
  LoginAttempt attempt =
      AttemptLogin(LoginThrottle::Process(), id_, clock_, [&] {
        if (builtIn_) return CheckServicePassword(entered);
        QueryMaker* db = Database();
        std::string defaultPassword = DefaultOperatorPassword();
        const bool passed = db && CheckDatabaseOperatorPassword(*db, name_, entered,
                                                                defaultPassword,
                                                                defaultPasswordInUse_);
        explicit_bzero(defaultPassword.data(), defaultPassword.size());
        return passed;
      });
  Wipe(entered);
  // The check helpers may set the flag before failing; a failed attempt must not report the
  // default in use.
  if (!attempt.passed) defaultPasswordInUse_ = false;
  char text[40];
  // For example, a refusal with 42 seconds left logs "refused, wait 42 s more", and a third
  // failure with a 30-second wait logs "failure 3, wait 30 s".
  if (attempt.waiting) {
    std::snprintf(text, sizeof text, "refused, wait %lld s more",
                  static_cast<long long>(attempt.wait.count()));
    LogUserAction(kActionLoginFail, ToUtf16(text).c_str(), nullptr, nullptr);
  } else if (!attempt.passed) {
    std::snprintf(text, sizeof text, "failure %d, wait %lld s", attempt.failures,
                  static_cast<long long>(attempt.wait.count()));
    LogUserAction(kActionLoginFail, ToUtf16(text).c_str(), nullptr, nullptr);
  }
  return attempt.passed;
}

bool User::ChangePassword(const char16_t* password) {
  if (!loaded_ || !UsablePassword(password)) return false;
  const std::u16string_view entered = View(password);
  std::string defaultPassword = DefaultOperatorPassword();
  const bool isDefault = DefaultPasswordMatches(entered, defaultPassword);
  explicit_bzero(defaultPassword.data(), defaultPassword.size());
  if (isDefault) return false;
  bool stored = false;
  if (builtIn_) {
    unsigned char blob[kServicePasswordRoom];
    std::size_t blobLength = 0;
    stored = ProtectServicePassword(entered, blob, blobLength) &&
             WriteServicePassword(blob, blobLength);
    explicit_bzero(blob, sizeof blob);
  } else {
    unsigned char code[kOperatorCodeSize];
    // The code is made from the entered password and saved under this operator's id, then wiped
    // from the stack.
    stored = MakeOperatorCode(entered, code) && SaveUserPassword(id_, code, sizeof code);
    explicit_bzero(code, sizeof code);
  }
  // Masked texts keep the password out of the audit line.
  if (stored) LogUserAction(kActionPasswordChanged, name_, u"*****", u"*****");
  return stored;
}

bool User::AddUser(const char16_t* name, const char16_t* password, int level) {
  // Only level 0 may add operators; the password is checked before the name.
  if (!UsablePassword(password) || level_ != 0) return false;
  std::u16string_view trimmed;
  if (!UsableOperatorName(name, trimmed)) return false;
  QueryMaker* db = Database();
  if (!db) return false;
  unsigned char code[kOperatorCodeSize];
  // Copied into a string because a trimmed view has no terminator for c_str.
  const std::u16string newName(trimmed);
  const bool saved =
      MakeOperatorCode(View(password), code) &&
      db->Operators().SaveUser(DbId::None(), newName.c_str(), code, sizeof code, level);
  explicit_bzero(code, sizeof code);
  if (saved) LogUserAction(kActionAddedUser, newName.c_str(), nullptr, nullptr);
  return saved;
}

bool User::DeleteUser(DbId operatorId) {
  if (level_ != 0 || operatorId == id_) return false;
  // Loading the operator first fails an unknown id and keeps its name for the audit line after the
  // row is gone.
  User deleted(operatorId);
  if (!deleted.Loaded()) return false;
  QueryMaker* db = Database();
  if (!db || !db->Operators().DeleteUser(operatorId)) return false;
  LogUserAction(kActionDeletedUser, deleted.Name(), nullptr, nullptr);
  return true;
}

bool User::UpdateUser(DbId operatorId, const char16_t* name, int level) {
  if (level_ != 0 || operatorId == id_) return false;
  std::u16string_view trimmed;
  if (!UsableOperatorName(name, trimmed)) return false;
  OperatorRec current;
  // The row before the save gives the old name and level that decide which audit lines follow.
  if (!GetUserRecDBW(operatorId, nullptr, current)) return false;
  const std::u16string newName(trimmed);
  QueryMaker* db = Database();
  if (!db || !db->Operators().SaveUser(operatorId, newName.c_str(), nullptr, 0, level)) {
    return false;
  }
  // For example, renaming with the level unchanged writes only a name line, from the old name to
  // the new.
  if (View(current.name) != newName) {
    LogUserAction(kActionNameUpdate, current.name, current.name, newName.c_str());
  }
  if (current.level != level) {
    LogUserAction(kActionLevelUpdate, newName.c_str(), Decimal(current.level).c_str(),
                  Decimal(level).c_str());
  }
  return true;
}

void User::LogUserAction(int action, const char16_t* text, const char16_t* from,
                         const char16_t* to) {
  // Out-of-range numbers are dropped here rather than read past the end of the text table.
  if (action < 0 || action >= static_cast<int>(std::size(kUserActionTexts))) return;
  std::u16string line = u"User: ";
  line += CutUtf16(View(name_), kTextUnits);
  line += u", ";
  line += CutUtf16(View(kUserActionTexts[action]), kActionUnits);
  if (text) (line += u"-") += CutUtf16(View(text), kTextUnits);
  if (from) (line += u" from ") += CutUtf16(View(from), kTextUnits);
  if (to) (line += u" to ") += CutUtf16(View(to), kTextUnits);
  WriteAdminLog(line.c_str());
}

void User::WriteAdminLog(const char16_t* line) {
  if (!auditLog_) {
    auditLog_ = std::make_unique<TLogFile>(kAuditLogName, kAuditLogSize,
                                           platform::HomeDir().c_str(), clock_);
  }
  auditLog_->WriteW(line);
}

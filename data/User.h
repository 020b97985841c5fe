#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "data/DbId.h"
#include "data/OperatorRec.h"
#include "data/ServicePassword.h"
#include "platform/Clock.h"

class QueryMaker;
class TLogFile;

// The numbers of the audit log's action texts.
enum UserAction {
  kActionLoginFail = 0,
  kActionLoginSuccess = 1,
  kActionLogout = 2,
  kActionAddedUser = 3,
  kActionDeletedUser = 4,
  kActionNameUpdate = 5,
  kActionPasswordChanged = 6,
  kActionLevelUpdate = 7,
  // The console's clearing of the alarm queue (every waiting alarm marked
  // delivered).
  kActionClearAlarmQueue = 8,
};

// The built-in operator's id, which no row of the operators table has.
inline constexpr DbId kBuiltInOperatorId{0};

// An operator of the console: the one logged in, and the object through
// which operators are checked, added, renamed, given a level or a password,
// and deleted. Database operators live in the operators table (through this
// object's own QueryMaker, made on first use); the built-in operator
// "Orvalink" (id 0, level 0) needs no database: its password is the registry
// value "OVL_PASSWORD_" (ServicePassword.h), which a new installation
// leaves holding the installation's default password, protected.
//
// Every database operation returns false without calling while the
// database-valid flag is false. Passwords are at most kOperatorPasswordSize
// UTF-16 units and never empty; names at most kOperatorNameSize units. No
// password or code is ever logged; the audit log "UserAdmin.log" (in the
// program folder, at most 10000 bytes) gets one line per change, per failed
// check and per action the console reports. Used on one thread.
class User {
 public:
  // With `builtIn` the built-in operator; without, the placeholder of no
  // operator (level 1, id -1) that GetUserW fills. `clock` dates the audit
  // lines and times the waits after failed checks; it must outlive the
  // object.
  explicit User(bool builtIn, const platform::Clock& clock = platform::SystemClock());
  // The database operator `operatorId` (GetUserRecDBW). Loaded() tells
  // whether it was found.
  explicit User(DbId operatorId);
  ~User();
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  const char16_t* Name() const { return name_; }
  int Level() const { return level_; }
  DbId Id() const { return id_; }
  bool IsBuiltIn() const { return builtIn_; }
  // False for the placeholder and for an id that was not found.
  bool Loaded() const { return loaded_; }
  // True after a CheckPassword that passed with the installation's default
  // password (DEFAULT_OPERATOR_PASSWORD), stored protected or in the plain
  // form an older installation left: the console then asks for a new
  // password before it opens its sheets.
  bool DefaultPasswordInUse() const { return defaultPasswordInUse_; }

  // QueryMaker::GetUserRecW (by id when above 0, else by name).
  bool GetUserRecDBW(DbId operatorId, const char16_t* name, OperatorRec& rec);
  // Becomes the operator of that name (trailing blanks cut): exactly
  // "Orvalink" gives the built-in operator at once; any other name is looked
  // up. False for a null name, one longer than kOperatorNameSize units, the
  // built-in operator's name in another case, or no such operator (the
  // object is then unchanged).
  bool GetUserW(const char16_t* name);
  bool GetAllUsers(std::vector<OperatorRec>& list);
  bool GetPasswordW(const char16_t* name, StoredOperatorCode& code);
  bool SaveUserPassword(DbId operatorId, const unsigned char* code, std::size_t length);

  // "OVL_PASSWORD_" through gpConfigMgmt (false when there is none):
  // ReadServicePassword reads at most kServicePasswordRoom bytes into
  // buffer, WriteServicePassword writes bytes[length] (the product key must
  // exist).
  bool ReadServicePassword(unsigned char (&buffer)[kServicePasswordRoom], std::size_t& length);
  bool WriteServicePassword(const unsigned char* bytes, std::size_t length);

  // The log-in check of this operator, refused at once while the operator's
  // wait after failed checks runs (LoginThrottle); a failure and a refusal
  // each write an audit line. The built-in operator passes with the
  // password "OVL_PASSWORD_" holds protected, or, while it holds the plain
  // default, with the default; a database operator with the password its
  // code was made from (or the default, for a row named "Orvalink" that
  // holds the plain default). Comparisons are exact and case-sensitive.
  bool CheckPassword(const char16_t* password);
  // A new password for this operator: the built-in operator's protected into
  // "OVL_PASSWORD_", a database operator's as a new code. Audit line 6.
  // The installation's default password is refused (it is known to all).
  bool ChangePassword(const char16_t* password);
  // Administrators only (level 0). A name is cut of trailing blanks and
  // refused when empty, too long, or the built-in operator's in any case.
  // AddUser: a new operator (audit line 3). DeleteUser and UpdateUser never
  // take this operator's own id, and fail for an id that is not found;
  // DeleteUser writes audit line 4 with the deleted operator's name,
  // UpdateUser line 5 when the name changed and line 7 when the level did.
  bool AddUser(const char16_t* name, const char16_t* password, int level);
  bool DeleteUser(DbId operatorId);
  bool UpdateUser(DbId operatorId, const char16_t* name, int level);

  // "User: <name>, <action text>" and, each when given, "-<text>",
  // " from <from>", " to <to>" (the name and texts cut to 30 units, the
  // action text to 100), handed to WriteAdminLog. An unknown action number
  // writes nothing.
  void LogUserAction(int action, const char16_t* text, const char16_t* from, const char16_t* to);
  // Writes the line to the audit log, made on first use (the log dates it
  // and replaces control characters).
  void WriteAdminLog(const char16_t* line);

 private:
  // This object's QueryMaker when the database is valid, else null.
  QueryMaker* Database();
  bool CheckServicePassword(const std::u16string& entered);
  void SetName(std::u16string_view name);

  const platform::Clock& clock_;
  char16_t name_[kOperatorNameSize + 1] = {};
  int level_ = 1;
  DbId id_ = DbId::None();
  bool builtIn_ = false;
  bool loaded_ = false;
  bool defaultPasswordInUse_ = false;
  std::unique_ptr<TLogFile> auditLog_;
  std::unique_ptr<QueryMaker> queryMaker_;
};

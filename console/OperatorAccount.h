#pragma once
#include <memory>
#include <string>
#include <vector>

#include "data/DbId.h"
#include "data/OperatorRec.h"

// What the console asks of an operator account (data/User.h), so that the
// log-in, the password dialog and the users sheet can be shown over a fake.
class OperatorAccount {
 public:
  virtual ~OperatorAccount() = default;
  virtual std::u16string Name() const = 0;
  virtual int Level() const = 0;
  virtual bool GetUserW(const char16_t* name) = 0;
  virtual bool CheckPassword(const char16_t* password) = 0;
  // True after a CheckPassword that passed with the installation's default
  // password: the log-in then asks for a new one.
  virtual bool DefaultPasswordInUse() const = 0;
  virtual bool ChangePassword(const char16_t* password) = 0;
  virtual bool GetAllUsers(std::vector<OperatorRec>& list) = 0;
  virtual bool AddUser(const char16_t* name, const char16_t* password, int level) = 0;
  virtual bool DeleteUser(DbId operatorId) = 0;
  virtual bool UpdateUser(DbId operatorId, const char16_t* name, int level) = 0;
  // User::LogUserAction's action numbers; `text` may be null.
  virtual void LogUserAction(int action, const char16_t* text) = 0;
};

// A new placeholder account (no operator yet) over the database.
std::unique_ptr<OperatorAccount> MakeDatabaseAccount();

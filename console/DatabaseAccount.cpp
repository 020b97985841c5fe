/*
 * Adapts the data layer's User to the OperatorAccount interface, forwarding each call unchanged.
 * Also provides the factory the console uses to obtain such an account.
 */
#include "console/OperatorAccount.h"

#include "data/User.h"

namespace {

// The console's account over a User of the data layer.
class DatabaseAccount final : public OperatorAccount {
 public:
  DatabaseAccount() : user_(false) {}
  std::u16string Name() const override { return user_.Name(); }
  int Level() const override { return user_.Level(); }
  bool GetUserW(const char16_t* name) override { return user_.GetUserW(name); }
  bool CheckPassword(const char16_t* password) override { return user_.CheckPassword(password); }
  bool DefaultPasswordInUse() const override { return user_.DefaultPasswordInUse(); }
  bool ChangePassword(const char16_t* password) override { return user_.ChangePassword(password); }
  bool GetAllUsers(std::vector<OperatorRec>& list) override { return user_.GetAllUsers(list); }
  bool AddUser(const char16_t* name, const char16_t* password, int level) override {
    return user_.AddUser(name, password, level);
  }
  bool DeleteUser(DbId operatorId) override { return user_.DeleteUser(operatorId); }
  bool UpdateUser(DbId operatorId, const char16_t* name, int level) override {
    return user_.UpdateUser(operatorId, name, level);
  }
  // The data layer's two further arguments are always passed as null; only the action and its text
  // are logged.
  void LogUserAction(int action, const char16_t* text) override {
    user_.LogUserAction(action, text, nullptr, nullptr);
  }

 private:
  User user_;
};

}  // namespace

// Each call makes a new account with its own User, and the caller owns it.
std::unique_ptr<OperatorAccount> MakeDatabaseAccount() { return std::make_unique<DatabaseAccount>(); }

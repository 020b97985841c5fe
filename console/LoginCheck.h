#pragma once
#include <string>

#include "console/OperatorAccount.h"

// The log-in dialog's check, free of widgets. Both fields empty closes as
// cancelled without counting; after three failed checks the next OK closes
// as cancelled without a check; a name is checked by its first 30
// characters and a password by its first 25. Level 0 logs in everywhere,
// level 1 in the receiver console only. The typed password never reaches
// the message or the audit line.
class LoginCheck {
 public:
  enum class Outcome { kAccepted, kRejected, kStay };
  struct Verdict {
    Outcome outcome;
    int messageId = 0;  // with kStay: 335 or 656
    std::u16string message;
  };

  // `candidate` (may be null: every OK then cancels) must outlive the check.
  LoginCheck(OperatorAccount* candidate, bool supervisor)
      : candidate_(candidate), supervisor_(supervisor) {}

  Verdict Verify(const std::u16string& name, const std::u16string& password);
  int Attempts() const { return attempts_; }

 private:
  OperatorAccount* candidate_;
  bool supervisor_;
  int attempts_ = 0;
};

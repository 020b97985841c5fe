/*
 * Decides one press of OK by checking the typed name and password against the candidate account.
 * Each failed check is counted and logged.
 */
#include "console/LoginCheck.h"

#include "data/User.h"

LoginCheck::Verdict LoginCheck::Verify(const std::u16string& name, const std::u16string& password) {
  // Both fields empty rejects without counting or logging.
  if (name.empty() && password.empty()) return {Outcome::kRejected, 0, {}};
  // After three failed checks, or with no candidate, OK cancels with no check and no log line.
  if (attempts_ >= 3 || candidate_ == nullptr) return {Outcome::kRejected, 0, {}};
  const std::u16string typedName = name.substr(0, 30);
  const std::u16string typedPassword = password.substr(0, 25);
  Verdict verdict{Outcome::kStay, 335, u"Invalid UserName and Password"};
  if (candidate_->GetUserW(typedName.c_str()) && candidate_->CheckPassword(typedPassword.c_str())) {
    const int level = candidate_->Level();
    // Example: with supervisor set, a level 1 user gets message 656 and counts as a failure, and
    // so does a user of any level above 1.
    if (level == 0 || (level == 1 && !supervisor_)) {
      candidate_->LogUserAction(kActionLoginSuccess, nullptr);
      return {Outcome::kAccepted, 0, {}};
    }
    verdict = {Outcome::kStay, 656, u"User must have Administrator Authority"};
  }
  ++attempts_;
  candidate_->LogUserAction(kActionLoginFail, nullptr);
  return verdict;
}

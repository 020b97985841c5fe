#pragma once
#include <cstdint>
#include <string>

// Registration of this receiver's own site in the database.

inline constexpr int kRegSiteRegistered = 0;
inline constexpr int kRegSiteDatabaseFailure = 1;
inline constexpr int kRegSiteNoAccount = 3;
inline constexpr int kRegSiteAccountInUse = 4;

// The value of a city, CSID or account that was never configured.
inline constexpr std::uint16_t kRegSiteDefaultValue = 0xFFFF;

// What a registration does when the site row found by this receiver's MAC
// holds another account that no one else holds.
enum class SiteAccountChange {
  // The row stays as it is and the registration is refused: it may be the
  // site of another receiver that shares the MAC (two receivers on one
  // machine whose addresses no adapter tells apart). Engine start and the
  // site check-in register so.
  kRefuse,
  // The row takes the new account: the operator changed this receiver's
  // account (the console's save).
  kMove,
};

// Registers or updates this receiver's site under the adapter MAC of
// gpNetwork (or the first of the further adapter MACs the database knows)
// with the given city, CSID and account, sets SiteId, then takes the
// installer key from the site row (or moves it from "OVLINSTALLKEY_" into
// the database once) into the cipher key table, unless DirectMode is 1 or
// the site is refused for its account (kRegSiteAccountInUse: the row is
// another's).
// On success the chosen MAC becomes the adapter MAC and the ini file is
// stored in the database under SiteId.
//
// Returns kRegSiteRegistered; kRegSiteNoAccount when the account (outside
// enterprise mode: city, CSID or account) is 0xFFFF, before any database
// call and leaving SiteId as it was; kRegSiteAccountInUse when another site
// or communicator holds the account, or (kRefuse) when the row of the MAC
// holds another account, and then `refusal` (when given) receives a text
// naming both accounts; kRegSiteDatabaseFailure when the site could not be
// stored (with kRefuse: nor its row read) or there is no gpNetwork. The site found with the account counts
// as this site when it is the one found by MAC. With kRefuse a further MAC
// counts only when its row holds the account.
// Runs on one thread at a time (engine start, the site check-in, the
// console's save); the caller keeps gpNetwork alive for the call.
int RegSite(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
            std::uint16_t receiverNumber, std::uint16_t groupNumber,
            SiteAccountChange change = SiteAccountChange::kRefuse, std::string* refusal = nullptr);

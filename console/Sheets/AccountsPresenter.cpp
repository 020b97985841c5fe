/*
 * Holds the accounts sheet's paging, search and list-kind state. Only one subscriber fetch can be
 * in flight at a time. StartGetSubscribers fills a request and marks the presenter busy.
 * GetSubscribers runs that request against the data port, possibly on a worker thread. OnDataReady
 * accepts only the latest request's result, clears busy, and locates the searched row.
 * RefreshAccountSummary sets the page count that ShowPageNumber uses to clamp the current page.
 */
#include "console/Sheets/AccountsPresenter.h"

#include <cstdio>
#include <cstring>

#include "console/Sheets/AccountCodec.h"
#include "foundation/TextBounds.h"

namespace {

// Page sizes in rows: 15 in receiver role and 7 in supervisor role.
constexpr int kReceiverPageSize = 15;
constexpr int kSupervisorPageSize = 7;
// The number of refused starts after which a fetch whose result never arrived stops blocking new
// ones.
constexpr int kRefusalsBeforeClear = 10;

// Only the low 16 bits are printed, as four upper-case hex digits, to match the row texts.
std::string Hex4(std::int32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

}  // namespace

// Works only on the request, so it can run away from the GUI thread. result and the return value
// agree: 1 or true on success, 0 or false otherwise.
bool GetSubscribers(SubscriberSearchRequest& r, AccountsData& data) {
  r.result = 0;
  if (!r.databaseOnline) return false;
  // A local copy, because the find calls move it to the page where the match lies.
  std::int16_t page = static_cast<std::int16_t>(r.page);
  bool ok = false;
  switch (r.searchKind) {
    case 1:
      ok = data.FindSubscriberPageByAccount(
          static_cast<std::uint16_t>(r.searchCity), static_cast<std::uint16_t>(r.searchCs),
          r.account, static_cast<std::int16_t>(r.sortOrder), r.pageSize, page,
          static_cast<std::int16_t>(r.listKind));
      break;
    case 2:
      ok = data.FindSubscriberPageByMAC(r.mac, static_cast<std::int16_t>(r.sortOrder), r.pageSize,
                                        page, static_cast<std::uint16_t>(r.city),
                                        static_cast<std::uint16_t>(r.cs),
                                        static_cast<std::int16_t>(r.listKind));
      break;
    default:
      ok = data.RefreshSubscriberPage(static_cast<std::int16_t>(r.listKind),
                                      static_cast<std::int16_t>(r.sortOrder), r.pageSize, page,
                                      static_cast<std::uint16_t>(r.city),
                                      static_cast<std::uint16_t>(r.cs), r.enterpriseMode);
      break;
  }
  // On failure, page and rows stay as they were.
  if (ok) {
    r.page = page;
    r.rows = data.DisplayRows();
  }
  r.result = ok ? 1 : 0;
  return ok;
}

// Supervisor role adds 100 to every list kind. Page size and base are both fixed for the
// presenter's lifetime.
AccountsPresenter::AccountsPresenter(SheetHost& host, AccountsEngine& engine)
    : host_(host),
      engine_(engine),
      pageSize_(host.SupervisorRole() ? kSupervisorPageSize : kReceiverPageSize),
      listKind_(host.SupervisorRole() ? 100 : 0) {}

bool AccountsPresenter::TenDigitAccounts() const {
  return engine_.EnterpriseMode() == 2 && engine_.HasOrvalinkCS();
}

// With supervision, item 1 maps to kind 1, item 2 to kind 3, and others to 0. Without it, item 0
// maps to 0 and others to 3. For example, supervisor role with supervision and item 2 gives 103.
void AccountsPresenter::SelectListItem(int item) {
  const int base = host_.SupervisorRole() ? 100 : 0;
  if (engine_.HasPCSProtocol() && engine_.SupervisionOn()) {
    listKind_ = base + (item == 1 ? 1 : item == 2 ? 3 : 0);
  } else {
    listKind_ = base + (item == 0 ? 0 : 3);
  }
}

void AccountsPresenter::SetSortOrder(int order) {
  sortOrder_ = order;
  searchKind_ = 0;
}

AccountsPresenter::Summary AccountsPresenter::RefreshAccountSummary(AccountsData& data) {
  Summary s;
  if (!host_.DatabaseOnline()) return s;
  // Only mode 1 limits the counts to the primary city and CS; other modes count every subscriber.
  const bool one = engine_.EnterpriseMode() == 1;
  const std::uint16_t city = one ? engine_.PrimaryCity() : 0;
  const std::uint16_t cs = one ? engine_.PrimaryCS() : 0;
  s.read = data.GetSubscriberSummary(s.active, s.commFail, s.substitutable, city, cs,
                                     host_.SupervisorRole() ? 1 : 0);
  if (!s.read) return s;
  const int kind = listKind_ % 100;
  const std::uint32_t count = kind == 1 ? s.commFail : kind == 3 ? s.substitutable : s.active;
  // The page count is rounded up. For example, 31 rows at 15 per page give (31+14)/15 = 3, and 0
  // rows give 0 pages.
  pageCount_ = static_cast<int>((count + pageSize_ - 1) / pageSize_);
  return s;
}

// All five conditions must hold, and they are read fresh each time, so this follows log-outs and
// database loss.
bool AccountsPresenter::CanClearDatabase() const {
  return host_.AdministratorLoggedIn() && engine_.HasPCSProtocol() && engine_.IsPrimary() &&
         !host_.SupervisorRole() && host_.DatabaseOnline();
}

AccountsPresenter::PagingState AccountsPresenter::ShowPageNumber() {
  // The lower clamp comes first. With a page count of 0, the page therefore ends at 0 and no
  // paging button is enabled.
  if (currentPage_ < 1) currentPage_ = 1;
  if (currentPage_ > pageCount_) currentPage_ = pageCount_;
  PagingState p;
  p.page = currentPage_;
  p.count = pageCount_;
  p.first = p.prev = currentPage_ > 1;
  // For example, page 2 of 3 enables all four buttons, and page 3 of 3 enables only first and
  // prev.
  p.next = p.last = currentPage_ != pageCount_;
  return p;
}

bool AccountsPresenter::PrepareFind(const std::string& mac, const std::string& accountText,
                                    const std::string& cityText, const std::string& csText) {
  std::string account = accountText, city = cityText, cs = csText;
  // In mode 2 the typed text is one ten-digit number, so city and CS come from it instead of their
  // own fields.
  if (engine_.EnterpriseMode() == 2) {
    const AccountCodec::SearchTexts parts = AccountCodec::SearchParts(accountText);
    account = parts.account;
    city = parts.city;
    cs = parts.cs;
  }
  if (mac.empty()) {
    searchAccount_ = account.substr(0, 4);
    bool ok = false;
    // City and CS change only for exactly four valid hex characters, which SearchParts always
    // yields. Otherwise the host's current values stay.
    if (cs.size() == 4) {
      const std::uint16_t v = AccountCodec::HexValue(cs, ok);
      if (ok) host_.SetCurrentCS(v);
    }
    if (city.size() == 4) {
      const std::uint16_t v = AccountCodec::HexValue(city, ok);
      if (ok) host_.SetCurrentCity(v);
    }
    searchKind_ = 1;
    return true;
  }
  // A MAC must be exactly 12 characters. Any other length fails and leaves the search kind
  // unchanged.
  if (mac.size() == 12) {
    searchMac_ = mac;
    searchKind_ = 2;
    return true;
  }
  return false;
}

bool AccountsPresenter::StartGetSubscribers(SubscriberSearchRequest& r) {
  // The busy refusals count up: calls 1 to 10 only count. Call 11 clears busy but still returns
  // false, so call 12 can start a fetch.
  if (busy_) {
    if (++refusedStarts_ > kRefusalsBeforeClear) busy_ = false;
    return false;
  }
  refusedStarts_ = 0;
  if (!host_.DatabaseOnline()) return false;
  ShowPageNumber();
  // The request is reset first, so no field from an earlier search carries over.
  r = SubscriberSearchRequest{};
  r.page = currentPage_;
  r.searchKind = searchKind_;
  r.listKind = listKind_;
  r.sortOrder = sortOrder_;
  const int mode = engine_.EnterpriseMode();
  const std::uint16_t city = host_.CurrentCity(), cs = host_.CurrentCS();
  r.city = mode == 1 ? city : 0;
  r.cs = mode == 1 ? cs : 0;
  r.searchCity = city;
  // In mode 2, a search with both a nonzero city and CS is marked as a ten-digit search, matching
  // what SplitTenDigit stores.
  if (mode == 2 && city != 0 && cs != 0) r.searchCity |= AccountCodec::kTenDigitMark;
  r.searchCs = cs;
  CopyBounded(r.account, sizeof r.account, searchAccount_.c_str());
  CopyBounded(r.mac, sizeof r.mac, searchMac_.c_str());
  // The sequence lets OnDataReady drop results of requests that a newer one has overtaken.
  r.sequence = ++lastSequence_;
  r.pageSize = static_cast<std::int16_t>(pageSize_);
  r.enterpriseMode = mode;
  r.databaseOnline = true;
  // Busy stays set until a current result arrives, or until the refusal count clears it.
  busy_ = true;
  return true;
}

bool AccountsPresenter::OnDataReady(const SubscriberSearchRequest& r, int& foundRow) {
  foundRow = 0;
  // A stale result is ignored and leaves busy set.
  if (r.sequence != lastSequence_) return false;
  if (r.searchKind == 1 || r.searchKind == 2) {
    currentPage_ = r.page;
    // -1 means the search ran but matched no row. Otherwise foundRow is the 1-based row. A plain
    // page refresh keeps 0.
    foundRow = -1;
    const std::string city = Hex4(r.searchCity), cs = Hex4(r.searchCs);
    // In mode 2 with an unmarked city, only the account text is compared; otherwise city and CS
    // must match as well.
    const bool allThree =
        engine_.EnterpriseMode() != 2 || AccountCodec::IsMarked(static_cast<std::uint16_t>(r.searchCity));
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      const Subscriber& s = r.rows[i];
      const bool match = r.searchKind == 2
                             ? s.macText == r.mac
                             : s.accountText == r.account &&
                                   (!allThree || (s.cityText == city && s.csText == cs));
      if (match) {
        foundRow = static_cast<int>(i) + 1;
        break;
      }
    }
    // The search is used once, so the next fetch is a plain page refresh.
    searchKind_ = 0;
  }
  busy_ = false;
  return true;
}

bool AccountsPresenter::IsRecoveryModeOn() const {
  // In monitor mode the state comes from the last status the service reported, not from a local
  // engine object.
  if (host_.MonitorMode()) return host_.LastServiceStatus().PCSRECOVERYMODE > 0;
  return engine_.HasPCSProtocol() && engine_.GetRecoveryMode();
}

void AccountsPresenter::SetRecoveryMode(bool on) {
  if (host_.MonitorMode()) {
    // The buffer holds the 23-character command plus its terminator and zero padding, and all 25
    // bytes are sent.
    char text[25] = {};
    std::snprintf(text, sizeof text, "CMD=SETRECOVERYMODE(%d);", on ? 1 : 0);
    host_.SendStatusCommand(text, sizeof text);
    return;
  }
  engine_.SetRecoveryMode(on);
}

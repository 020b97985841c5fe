#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/Sheets/AccountsPorts.h"
#include "console/Sheets/SheetHost.h"

// What a subscriber page read is asked for and what it brings back. Made on
// the GUI thread, owned by the read's worker until it ends, then by the GUI
// thread again (delivered by a queued call that cannot be dropped).
struct SubscriberSearchRequest {
  std::int32_t page = 0;        // in: page to read; out: the page read
  std::int32_t searchKind = 0;  // 0 plain page, 1 City-CS-account, 2 MAC
  std::int32_t listKind = 0;    // AccountListKind
  std::int32_t sortOrder = 0;   // 0 account, 1 MAC
  std::int32_t city = 0;        // the current city with ENTERPRISE_MODE_ 1, else 0
  std::int32_t cs = 0;
  std::int32_t searchCity = 0;  // the current city, marked as below
  std::int32_t searchCs = 0;
  char account[5] = {};
  char mac[13] = {};
  std::uint8_t result = 0;  // 1 when the read succeeded
  // Beside the request's own fields: what the worker needs and brings back.
  std::uint64_t sequence = 0;  // arrivals of an older read are dropped
  std::int16_t pageSize = 15;
  int enterpriseMode = 0;
  bool databaseOnline = false;
  std::vector<Subscriber> rows;  // the display rows read, copied by the worker
};

// The page read itself (run on a worker): reads by search kind, sets the
// result byte, the page read on success, and copies the display rows.
// Returns the result.
bool GetSubscribers(SubscriberSearchRequest& request, AccountsData& data);

// The accounts sheet's state and rules, free of widgets: list kinds,
// paging, searches, the one-read-at-a-time rule, counters and the recovery
// and clear-database rights. Used on the GUI thread only.
class AccountsPresenter {
 public:
  AccountsPresenter(SheetHost& host, AccountsEngine& engine);

  int PageSize() const { return pageSize_; }
  int CurrentPage() const { return currentPage_; }
  int PageCount() const { return pageCount_; }
  int ListKind() const { return listKind_; }
  int SearchKind() const { return searchKind_; }
  int SortOrder() const { return sortOrder_; }
  bool Busy() const { return busy_; }
  bool TenDigitAccounts() const;

  // RadioGroupAccounts item -> list kind (base 100 in the supervisor role):
  // with supervision 0, 1, 2 give +0, +1, +3; without, 0 gives +0 and any
  // other item +3.
  void SelectListItem(int item);
  void SetSortOrder(int order);
  void SetSearchKind(int kind) { searchKind_ = kind; }

  // The counters of the three lists; `read` false when the database is
  // offline or the call failed (then nothing else changed).
  struct Summary {
    std::uint32_t active = 0, commFail = 0, substitutable = 0;
    bool read = false;
  };
  // Reads the counters and sets the page count from the selected list.
  Summary RefreshAccountSummary(AccountsData& data);

  // Administrator, PCSProtocol in the primary role, receiver build and
  // database online.
  bool CanClearDatabase() const;

  // Paging: the current page is clamped into 1..count (0 when the count is
  // 0). The four button states follow.
  struct PagingState {
    bool first = false, prev = false, next = false, last = false;
    int page = 0, count = 0;
  };
  PagingState ShowPageNumber();
  void First() { currentPage_ = 1; }
  void Prev() { --currentPage_; }
  void Next() { ++currentPage_; }
  void Last() { currentPage_ = pageCount_; }

  // Find: false when the texts give no search (a MAC of a length other
  // than 0 and 12). Sets the search kind; an account search takes the
  // current city and CS from 4-character texts.
  bool PrepareFind(const std::string& mac, const std::string& accountText,
                   const std::string& cityText, const std::string& csText);

  // Starts a read: false when refused (busy; the eleventh refusal in a row
  // clears busy) or when the database is offline. Otherwise fills
  // `request`, marks busy and returns true. The current page is clamped
  // before the request is made.
  bool StartGetSubscribers(SubscriberSearchRequest& request);
  // The read could not start, or it ended: busy is cleared.
  void EndSubscriberRead() { busy_ = false; }

  // The arrival of a read. False, changing nothing, for a read older than
  // the last one started. Otherwise: for a search the current page becomes
  // the page read, `foundRow` the 1-based row of the match in
  // request.rows or -1, and the search kind returns to 0; busy is cleared.
  // `foundRow` is 0 for a plain page.
  bool OnDataReady(const SubscriberSearchRequest& request, int& foundRow);

  // Recovery mode: in monitor mode the service's last status, else the
  // engine's flag, else off.
  bool IsRecoveryModeOn() const;
  // Monitor mode: "CMD=SETRECOVERYMODE(n);" and two zero bytes over the
  // status link; engine mode: the engine's setter.
  void SetRecoveryMode(bool on);

 private:
  SheetHost& host_;
  AccountsEngine& engine_;
  int pageSize_;
  int currentPage_ = 0;
  int pageCount_ = 0;
  int listKind_ = 0;
  int searchKind_ = 0;
  int sortOrder_ = 0;
  std::string searchMac_;
  std::string searchAccount_;
  bool busy_ = false;
  int refusedStarts_ = 0;
  std::uint64_t lastSequence_ = 0;
};

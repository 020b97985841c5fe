#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "console/Sheets/AccountsPorts.h"
#include "console/Sheets/CodeURLStore.h"
#include "console/Sheets/InstallKey.h"
#include "console/Sheets/SubscriberCommandRunner.h"

// Accounts data and engine getters for the sheet's tests: a list of rows
// paged in memory, call counts, settable failures.
class FakeAccountsData final : public AccountsData {
 public:
  // Records the list kind and page, then fills rows through Page. The other arguments are ignored.
  bool RefreshSubscriberPage(std::int16_t listKind, std::int16_t, std::int16_t pageSize,
                             std::int16_t page, std::uint16_t, std::uint16_t, int) override {
    ++reads;
    lastListKind = listKind;
    lastPage = page;
    return Page(page, pageSize);
  }
  bool FindSubscriberPageByMAC(const char* mac, std::int16_t, std::int16_t pageSize,
                               std::int16_t& page, std::uint16_t, std::uint16_t,
                               std::int16_t) override {
    ++reads;
    // The last row whose MAC matches sets page to its index / pageSize + 1. For example, index 19
    // with a page size of 15 gives page 2. With no match, page keeps the value it came in with.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].macText == mac) page = static_cast<std::int16_t>(i / pageSize + 1);
    return Page(page, pageSize);
  }
  bool FindSubscriberPageByAccount(std::uint16_t city, std::uint16_t cs, const char* account,
                                   std::int16_t, std::int16_t pageSize, std::int16_t& page,
                                   std::int16_t) override {
    ++reads;
    // Records the search keys so tests can check what the presenter sent.
    lastSearchCity = city;
    lastSearchCs = cs;
    lastAccount = account;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].accountText == account) page = static_cast<std::int16_t>(i / pageSize + 1);
    return Page(page, pageSize);
  }
  std::vector<Subscriber> DisplayRows() override { return rows; }
  bool GetSubscriberSummary(std::uint32_t& a, std::uint32_t& c, std::uint32_t& s, std::uint16_t,
                            std::uint16_t, int kind) override {
    // The active count is always the number of rows in all. The comm-fail and substitutable counts
    // are the fields a test set.
    summaryKind = kind;
    a = static_cast<std::uint32_t>(all.size());
    c = commFail;
    s = substitutable;
    return summaryOk;
  }
  bool DeleteAllSubscribers() override {
    ++deletes;
    all.clear();
    return true;
  }
  bool ExportSubscribers(std::uint16_t, std::uint16_t) override { return exportOk; }

  // rows is cleared first, so a failing read leaves it empty. A page of 0 or less reads from the
  // start, and page p starts at index (p - 1) * pageSize.
  bool Page(int page, int pageSize) {
    rows.clear();
    if (fail) return false;
    for (std::size_t i = static_cast<std::size_t>((page > 0 ? page - 1 : 0) * pageSize);
         i < all.size() && rows.size() < static_cast<std::size_t>(pageSize); ++i)
      rows.push_back(all[i]);
    return true;
  }
  static Subscriber Row(int n) {
    Subscriber s;
    char mac[13];
    // The low 24 bits and four digits of n: every row number a test uses.
    std::snprintf(mac, sizeof mac, "02A4E7%06X", static_cast<unsigned>(n) & 0xFFFFFFu);
    s.macText = mac;
    s.subscriberId = DbId(n);
    s.cityText = "0012";
    s.csText = "0034";
    char account[5];
    // For example, n = 20 gives "0020", the account text the find tests search for.
    std::snprintf(account, sizeof account, "%04u", static_cast<unsigned>(n) % 10000u);
    s.accountText = account;
    s.accountStatusCode = 1;
    s.statusText = u"OK";
    return s;
  }
  void Fill(int n) {
    all.clear();
    // Rows are numbered from 1, so Row(i) sits at index i - 1.
    for (int i = 1; i <= n; ++i) all.push_back(Row(i));
  }

  std::vector<Subscriber> all, rows;
  std::uint32_t commFail = 0, substitutable = 0;
  bool summaryOk = true, fail = false, exportOk = true;
  int reads = 0, deletes = 0, summaryKind = -1, lastListKind = -1, lastPage = -1;
  std::uint16_t lastSearchCity = 0, lastSearchCs = 0;
  std::string lastAccount;
};

class FakeAccountsEngine final : public AccountsEngine {
 public:
  bool HasPCSProtocol() const override { return pcs; }
  bool IsPrimary() const override { return primary; }
  bool SupervisionOn() const override { return supervision; }
  bool GetRecoveryMode() const override { return recovery; }
  void SetRecoveryMode(bool on) override { recovery = on; ++recoverySets; }
  bool HasOrvalinkCS() const override { return link; }
  std::uint16_t PrimaryCity() const override { return city; }
  std::uint16_t PrimaryCS() const override { return cs; }
  int EnterpriseMode() const override { return enterprise; }

  // By default every CanClearDatabase condition on the engine side holds, and a test turns one
  // off.
  bool pcs = true, primary = true, supervision = true, recovery = false, link = true;
  std::uint16_t city = 0x12, cs = 0x34;
  int enterprise = 0, recoverySets = 0;
};

// The accounts sheet's other ports, for tests that use none of them.
struct NoCommands final : SubscriberCommandPorts {
  DbResult<DbId> AddSessionRequest(DbId, const std::uint8_t*, int, std::uint8_t,
                                   const char*) override {
    // Every session request succeeds with id 1.
    return DbId(1);
  }
  bool UpdateSubscriberByMAC(const char*) override { return true; }
  bool UpdateSubscriberStatusByMAC(const char*, std::uint32_t) override { return true; }
  bool SubscriberStatusChange(const SubscriberStatusChangeRec&) override { return true; }
};
struct NoUrls final : CodeURLStore {
  std::string GetCodeURL() const override { return ""; }
  void SetGetCodeURL(const std::string&) override {}
};
struct NoKeys final : InstallKeyStore {
  std::string StoredKey() const override { return ""; }
  // Subscribers always exist, and storing an install code always fails.
  bool SubscribersExist() const override { return true; }
  bool SetInstallCode(const std::string&) override { return false; }
};

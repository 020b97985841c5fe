#pragma once
#include <cstdint>
#include <vector>

#include "data/PData.h"

// The database side of the accounts sheet. The real one (PDataAccounts)
// goes through PData; tests use fakes. Reads may run on a worker thread.
class AccountsData {
 public:
  virtual ~AccountsData() = default;
  // The reads of PData (same arguments); each rebuilds the display rows.
  virtual bool RefreshSubscriberPage(std::int16_t listKind, std::int16_t sortOrder,
                                     std::int16_t pageSize, std::int16_t page, std::uint16_t city,
                                     std::uint16_t cs, int enterpriseMode) = 0;
  virtual bool FindSubscriberPageByMAC(const char* macText, std::int16_t sortOrder,
                                       std::int16_t pageSize, std::int16_t& page,
                                       std::uint16_t city, std::uint16_t cs,
                                       std::int16_t listKind) = 0;
  virtual bool FindSubscriberPageByAccount(std::uint16_t searchCity, std::uint16_t searchCs,
                                           const char* account, std::int16_t sortOrder,
                                           std::int16_t pageSize, std::int16_t& page,
                                           std::int16_t listKind) = 0;
  // A copy of the display rows the last read built.
  virtual std::vector<Subscriber> DisplayRows() = 0;
  virtual bool GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                                    std::uint32_t& substitutable, std::uint16_t city,
                                    std::uint16_t cs, int kind) = 0;
  virtual bool DeleteAllSubscribers() = 0;
  // The CSV export of every subscriber of city and CS (0, 0: all).
  virtual bool ExportSubscribers(std::uint16_t city, std::uint16_t cs) = 0;
};

// What the accounts sheet reads of the engine objects.
class AccountsEngine {
 public:
  virtual ~AccountsEngine() = default;
  virtual bool HasPCSProtocol() const = 0;
  // PCSProtocol reports the primary role (role 1).
  virtual bool IsPrimary() const = 0;
  // Subscriber supervision or site supervision is on.
  virtual bool SupervisionOn() const = 0;
  virtual bool GetRecoveryMode() const = 0;
  virtual void SetRecoveryMode(bool on) = 0;
  virtual bool HasOrvalinkCS() const = 0;
  virtual std::uint16_t PrimaryCity() const = 0;
  virtual std::uint16_t PrimaryCS() const = 0;
  // ENTERPRISE_MODE_ as read at engine start.
  virtual int EnterpriseMode() const = 0;
};

// The real ports over PData and the engine's objects.
class PDataAccounts final : public AccountsData {
 public:
  bool RefreshSubscriberPage(std::int16_t listKind, std::int16_t sortOrder, std::int16_t pageSize,
                             std::int16_t page, std::uint16_t city, std::uint16_t cs,
                             int enterpriseMode) override;
  bool FindSubscriberPageByMAC(const char* macText, std::int16_t sortOrder, std::int16_t pageSize,
                               std::int16_t& page, std::uint16_t city, std::uint16_t cs,
                               std::int16_t listKind) override;
  bool FindSubscriberPageByAccount(std::uint16_t searchCity, std::uint16_t searchCs,
                                   const char* account, std::int16_t sortOrder,
                                   std::int16_t pageSize, std::int16_t& page,
                                   std::int16_t listKind) override;
  std::vector<Subscriber> DisplayRows() override;
  bool GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                            std::uint32_t& substitutable, std::uint16_t city, std::uint16_t cs,
                            int kind) override;
  bool DeleteAllSubscribers() override;
  bool ExportSubscribers(std::uint16_t city, std::uint16_t cs) override;
};

class EngineAccounts final : public AccountsEngine {
 public:
  bool HasPCSProtocol() const override;
  bool IsPrimary() const override;
  bool SupervisionOn() const override;
  bool GetRecoveryMode() const override;
  void SetRecoveryMode(bool on) override;
  bool HasOrvalinkCS() const override;
  std::uint16_t PrimaryCity() const override;
  std::uint16_t PrimaryCS() const override;
  int EnterpriseMode() const override;
};

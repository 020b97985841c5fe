#pragma once
#include "console/Sheets/SheetHost.h"
#include "console/Sheets/SubscriberCommandRunner.h"
#include "data/DbId.h"

// The real ports of the subscriber commands: session requests and status
// changes in the database; the status-change event raised by the engine,
// or in monitor mode by the service ("CMD=SUBSCRIBERSTATUSCHANGE(<52 hex
// digits>);", 81 bytes, over the status link). `host` must outlive it.
class EngineCommandPorts final : public SubscriberCommandPorts {
 public:
  explicit EngineCommandPorts(SheetHost& host) : host_(host) {}
  DbResult<DbId> AddSessionRequest(DbId subscriberId, const std::uint8_t mac[6], int type,
                                   std::uint8_t value, const char* text) override;
  bool UpdateSubscriberByMAC(const char* macText) override;
  bool UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status) override;
  bool SubscriberStatusChange(const SubscriberStatusChangeRec& rec) override;

 private:
  SheetHost& host_;
};

// The status-link text of a status change, without a terminator (81
// characters).
std::string StatusChangeCommand(const SubscriberStatusChangeRec& rec);

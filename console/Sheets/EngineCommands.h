#pragma once
#include "console/Sheets/SheetHost.h"

// What the settings sheets ask of the engine, or in monitor mode of the
// service over the status link. The real one is HostEngineCommands.
class EngineCommands {
 public:
  virtual ~EngineCommands() = default;
  // A test alarm to the automation: "CMD=AUTOTEST;" and its zero (14 bytes)
  // in monitor mode, else the engine's test alarm.
  virtual void SendAutoTest() = 0;
  // The configuration reload: "CMD=CFGREFRESH;" and its zero (16 bytes) in
  // monitor mode, else the engine's configuration-only refresh; then, with
  // `store` and the database online, the file is stored for this site.
  virtual void SendConfigRefresh(bool store) = 0;
  // Empties the engine's alarm queue. There is no status-link command for
  // the service's queue, so the sheets never offer it in monitor mode.
  virtual void ClearAlarmQueue() = 0;
};

class HostEngineCommands final : public EngineCommands {
 public:
  explicit HostEngineCommands(SheetHost& host) : host_(host) {}
  void SendAutoTest() override;
  void SendConfigRefresh(bool store) override;
  void ClearAlarmQueue() override;

 private:
  SheetHost& host_;
};

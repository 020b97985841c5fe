#pragma once
#include <cstdint>

#include "console/Sheets/SheetHost.h"

class ConsoleEngine;
class MainWindow;

// The sheets' view of the main window: its log-in, monitor mode and
// database state, the status link of this process, the city and CS the
// sheets work with (the primary ones once the window is prepared), and the
// console's message boxes. `window` and `engine` must outlive it.
class MainSheetHost final : public SheetHost {
 public:
  MainSheetHost(MainWindow& window, ConsoleEngine& engine, bool supervisor)
      : window_(window), engine_(engine), supervisor_(supervisor) {}

  bool MonitorMode() const override;
  bool SupervisorRole() const override { return supervisor_; }
  bool DatabaseOnline() const override;
  bool AdministratorLoggedIn() const override;
  bool SendStatusCommand(const char* text, int length) override;
  ServiceStatus LastServiceStatus() const override;
  std::uint16_t CurrentCity() const override { return city_; }
  std::uint16_t CurrentCS() const override { return cs_; }
  void SetCurrentCity(std::uint16_t city) override { city_ = city; }
  void SetCurrentCS(std::uint16_t cs) override { cs_ = cs; }
  void ShowMessage(const QString& caption, const QString& text) override;
  bool AskOkCancel(const QString& caption, const QString& text) override;
  bool AskYesNo(const QString& caption, const QString& text) override;
  bool AskSecret(const QString& caption, const QString& prompt, QString& answer) override;
  void AutomationSaved() override;

 private:
  MainWindow& window_;
  ConsoleEngine& engine_;
  const bool supervisor_;
  std::uint16_t city_ = 0, cs_ = 0;
};

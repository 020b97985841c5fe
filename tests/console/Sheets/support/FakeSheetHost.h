#pragma once
#include <functional>
#include <string>
#include <vector>

#include "console/Sheets/SheetHost.h"

// A main window for the sheets' tests: settable states, the status-link
// commands and message boxes recorded, scripted answers to questions.
class FakeSheetHost final : public SheetHost {
 public:
  FakeSheetHost();
  bool MonitorMode() const override { return monitor; }
  bool SupervisorRole() const override { return supervisor; }
  bool DatabaseOnline() const override { return online; }
  bool AdministratorLoggedIn() const override { return administrator; }
  bool SendStatusCommand(const char* text, int length) override;
  ServiceStatus LastServiceStatus() const override { return status; }
  std::uint16_t CurrentCity() const override { return city; }
  std::uint16_t CurrentCS() const override { return cs; }
  void SetCurrentCity(std::uint16_t value) override { city = value; }
  void SetCurrentCS(std::uint16_t value) override { cs = value; }
  void ShowMessage(const QString& caption, const QString& text) override;
  bool AskOkCancel(const QString& caption, const QString& text) override;
  bool AskYesNo(const QString& caption, const QString& text) override;
  bool AskSecret(const QString& caption, const QString& prompt, QString& answer) override;
  void AutomationSaved() override { ++automationSaves; }

  bool monitor = false, supervisor = false, online = true, administrator = true;
  bool serviceAnswers = true;
  int automationSaves = 0;  // AutomationSaved calls
  ServiceStatus status;
  std::uint16_t city = 0, cs = 0;
  // Each command sent, with its exact bytes (terminators included).
  std::vector<std::string> sent;
  std::vector<QString> messages;  // "caption|text"
  std::vector<QString> questions;
  bool answer = true;
  QString secret;  // what AskSecret answers
  // Runs while a question is open (the 2 s timer keeps running then).
  std::function<void()> whileAsking;
};

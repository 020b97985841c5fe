#pragma once
#include <cstdint>

#include <QString>

#include "CommonSVCMonComm/ServiceStatus.h"

// What the sheets and windows need of the main window. The main window
// implements it; tests use fakes. Every call is made on the GUI thread.
class SheetHost {
 public:
  virtual ~SheetHost() = default;

  // The console watches and commands a running service (status link)
  // instead of running the engine itself.
  virtual bool MonitorMode() const = 0;
  // The supervisor build (sites instead of communicators).
  virtual bool SupervisorRole() const = 0;
  // The console holds the database for online.
  virtual bool DatabaseOnline() const = 0;
  // An operator of level 0 (Administrator) is logged in.
  virtual bool AdministratorLoggedIn() const = 0;

  // Monitor mode: sends `length` bytes of `text` to the service over the
  // status link and waits for its reply. True when the service answered.
  virtual bool SendStatusCommand(const char* text, int length) = 0;
  // The values of the service's last good status reply (monitor mode).
  virtual ServiceStatus LastServiceStatus() const = 0;

  // The city and central-station id the console works with.
  virtual std::uint16_t CurrentCity() const = 0;
  virtual std::uint16_t CurrentCS() const = 0;
  virtual void SetCurrentCity(std::uint16_t city) = 0;
  virtual void SetCurrentCS(std::uint16_t cs) = 0;

  // A message box; an empty caption gives the program's default caption.
  virtual void ShowMessage(const QString& caption, const QString& text) = 0;
  // The confirmation window: true for OK.
  virtual bool AskOkCancel(const QString& caption, const QString& text) = 0;
  // A Yes/No question: true for Yes.
  virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
  // An input box with an empty default, its text hidden as typed (a
  // PIN); false when cancelled.
  virtual bool AskSecret(const QString& caption, const QString& prompt, QString& answer) = 0;

  // The automation settings were saved: the alarm sheet's "Auto ON" and
  // which alarm sheet's tab shows follow the new automation mode.
  virtual void AutomationSaved() = 0;
};

#pragma once
#include <QString>

#include "setup/DsnStore.h"
#include "setup/ProcessRunner.h"
#include "setup/SetupRunner.h"
#include "setup/SqlLogin.h"

class QWidget;

// The setup windows' message boxes and password question.
class IMessages {
 public:
  virtual ~IMessages() = default;
  // A box with OK, owned by `owner` (null: no owner, kept on top).
  virtual void Show(QWidget* owner, const QString& caption, const QString& text) = 0;
  // The password question of a new installation; `password` comes in with
  // the offered default. False when cancelled.
  virtual bool AskPassword(QWidget* owner, QString& password) = 0;
};

// Qt's own boxes.
class QtMessages : public IMessages {
 public:
  void Show(QWidget* owner, const QString& caption, const QString& text) override;
  bool AskPassword(QWidget* owner, QString& password) override;
};

// What the windows work with; every reference outlives the windows.
struct SetupServices {
  IProcessRunner& runner;
  IDsnStore& dsns;
  ILoginTester& logins;
  IMessages& messages;
  SetupPaths paths;
};

QString ToQString(std::u16string_view text);
std::u16string ToU16(const QString& text);

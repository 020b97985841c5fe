#pragma once

// The console's alert sound, one short beep a call.
class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

// The desktop's beep (QApplication::beep).
class SystemBeeper final : public Beeper {
 public:
  void Beep() override;
};

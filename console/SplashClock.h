#pragma once

// When the start-up splash closes: one tick a second; a close asked for
// within the first 10 ticks is remembered and carried out at tick 11; a
// first request after that is refused, and the splash closes at tick 21.
class SplashClock {
 public:
  // The splash's tick; true when the splash closes now.
  bool Tick();
  // The main window's request to close; true when it closes now.
  bool RequestClose();
  int Ticks() const { return ticks_; }

 private:
  bool Query();
  int ticks_ = 0;
  bool requested_ = false;
};

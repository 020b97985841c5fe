#pragma once

// Which of the main timer's periodic steps run on a tick (one tick every
// 2 s): the status bar on every second tick; the database status on the
// 8th tick and every 6th after (ticks 8, 14, 20, ...); the site check-in
// of monitor mode on the 20th tick and every 20th after.
struct TickPlan {
  bool evenTick = false;
  bool databaseStatus = false;
  bool siteCheckin = false;  // monitor mode only
};

class TickSchedule {
 public:
  TickPlan Next(bool monitor);

 private:
  int ticks_ = 0;
  int evenTicks_ = 0;
};


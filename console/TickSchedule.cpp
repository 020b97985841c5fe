/*
 * Counts the timer's ticks and derives each tick's steps from the count of even ticks.
 */
#include "console/TickSchedule.h"

TickPlan TickSchedule::Next(bool monitor) {
  TickPlan plan;
  ++ticks_;
  if (ticks_ % 2 != 0) return plan;
  plan.evenTick = true;
  ++evenTicks_;
  plan.databaseStatus = evenTicks_ >= 4 && (evenTicks_ - 4) % 3 == 0;
  plan.siteCheckin = monitor && evenTicks_ % 10 == 0;
  return plan;
}


#pragma once
#include <atomic>
#include <chrono>

namespace platform {

// The source of wall-clock time. Objects that format dates take a Clock so
// that tests can set the time; everything else uses SystemClock().
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

// The real clock; lives for the whole process.
const Clock& SystemClock();

// A clock that shows a set time until it is moved; for tests. It may be read
// on one thread while another sets it; Advance requires one mover at a time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}
  std::chrono::system_clock::time_point Now() const override { return now_.load(); }
  void Set(std::chrono::system_clock::time_point t) { now_.store(t); }
  void Advance(std::chrono::milliseconds d) { now_.store(now_.load() + d); }

 private:
  std::atomic<std::chrono::system_clock::time_point> now_;
};

// Local calendar time of a time point, with milliseconds.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime ToLocalTime(std::chrono::system_clock::time_point t);

}  // namespace platform

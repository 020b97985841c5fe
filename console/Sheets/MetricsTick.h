#pragma once
#include <cstdint>

// The engine's metric counters at one moment (MetricCounters as the
// metrics window reads them).
struct MetricsSnapshot {
  std::uint32_t queued = 0, sent = 0, deleted = 0, resent = 0, saved = 0;
  std::uint32_t supervisions = 0, clientRequests = 0;
  std::int32_t openSockets = 0;
  std::int32_t unsent = 0, unsaved = 0;
  std::int64_t queueSize = -1;  // -1 when there is no alarm queue
  double processingTime = 0;
};

// What one 2 s tick shows.
struct MetricsRates {
  std::int64_t processed = 0, processedPeak = 0;
  std::int64_t supervisions = 0, supervisionsPeak = 0;
  std::int64_t autoAcked = 0, autoAckedPeak = 0;
  std::int64_t saved = 0, savedPeak = 0;
  std::int64_t clientRequests = 0;
  double alarmProcessingTime = 0, superProcessingTime = 0;
  std::uint32_t deleted = 0, resent = 0;
  std::int32_t unsent = 0, unsaved = 0, openSockets = 0;
  std::int64_t queueSize = -1;  // -1: not shown
  std::int64_t toBeDeleted = 0;
};

// The rates of the metrics window from one snapshot to the next. The
// processed and supervision rates keep their last value over a quiet tick;
// the others show 0 then. A counter that went down (cleared) counts as no
// change, so no rate is ever negative. Saves count per 10 s (they come in
// batches), the others per tick interval.
class MetricsTick {
 public:
  explicit MetricsTick(int intervalSeconds = 2) : seconds_(intervalSeconds) {}
  MetricsRates Apply(const MetricsSnapshot& now);

 private:
  static std::int64_t Delta(std::uint32_t now, std::uint32_t before);

  int seconds_;
  MetricsSnapshot last_;
  MetricsRates rates_;
};

// The chart's pages: at most kPointsPerPage points each, the last page
// showing the newest points.
class ChartPager {
 public:
  static constexpr int kPointsPerPage = 5;
  void SetPointCount(int count);
  int PageCount() const;
  int Page() const { return page_; }
  void First() { page_ = 1; }
  void Prev() { if (page_ > 1) --page_; }
  void Next() { if (page_ < PageCount()) ++page_; }
  void Last() { page_ = PageCount(); }
  // The indexes of the first and last point on the current page (-1, -1
  // without points).
  int FirstIndex() const;
  int LastIndex() const;

 private:
  int count_ = 0;
  int page_ = 1;
};

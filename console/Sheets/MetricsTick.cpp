/*
 * Turns successive engine snapshots into the rates shown per tick, and splits the chart's points
 * into pages. MetricsTick keeps the previous snapshot and the running rates, including peaks that
 * only grow for its lifetime. ChartPager maps a one-based page number to a range of point indexes.
 */
#include "console/Sheets/MetricsTick.h"

#include <algorithm>

std::int64_t MetricsTick::Delta(std::uint32_t now, std::uint32_t before) {
  // Widened to 64 bits before subtracting, so now 5 after before 10 gives 0 rather than a wrapped
  // value.
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(now) - static_cast<std::int64_t>(before));
}

MetricsRates MetricsTick::Apply(const MetricsSnapshot& now) {
  MetricsRates& r = rates_;
  const std::int64_t processed = Delta(now.queued, last_.queued);
  if (processed > 0) r.processed = processed / seconds_;
  const std::int64_t supervisions = Delta(now.supervisions, last_.supervisions);
  if (supervisions > 0) r.supervisions = supervisions / seconds_;
  // Divides the snapshot's time by the raw count of the tick, not the per-second rate.
  r.alarmProcessingTime = now.processingTime > 0 && processed > 0 ? now.processingTime / processed : 0;
  r.superProcessingTime =
      now.processingTime > 0 && supervisions > 0 ? now.processingTime / supervisions : 0;
  const std::int64_t sent = Delta(now.sent, last_.sent);
  r.autoAcked = sent > 0 ? sent / seconds_ : 0;
  const std::int64_t saved = Delta(now.saved, last_.saved);
  // Fixed divisor of 10 whatever seconds_ is: 25 saves in a tick show as 2.
  r.saved = saved > 0 ? saved / 10 : 0;
  const std::int64_t requests = Delta(now.clientRequests, last_.clientRequests);
  r.clientRequests = requests > 0 ? requests / seconds_ : 0;
  r.deleted = now.deleted;
  r.resent = now.resent;
  r.unsent = now.unsent;
  r.unsaved = now.unsaved;
  r.queueSize = now.queueSize;
  // With queue 50, unsent 10 and unsaved 5, this shows 35.
  r.toBeDeleted = now.queueSize >= 0 ? now.queueSize - now.unsent - now.unsaved : 0;
  r.openSockets = now.openSockets;
  r.processedPeak = std::max(r.processedPeak, r.processed);
  r.supervisionsPeak = std::max(r.supervisionsPeak, r.supervisions);
  r.autoAckedPeak = std::max(r.autoAckedPeak, r.autoAcked);
  r.savedPeak = std::max(r.savedPeak, r.saved);
  // The next tick measures from this snapshot, so after a clear the deltas restart from the zeroed
  // counters.
  last_ = now;
  return r;
}

void ChartPager::SetPointCount(int count) { count_ = std::max(0, count); }

int ChartPager::PageCount() const {
  // With 12 points: (12 + 4) / 5 = 3 pages.
  return count_ == 0 ? 1 : (count_ + kPointsPerPage - 1) / kPointsPerPage;
}

int ChartPager::FirstIndex() const {
  if (count_ == 0) return -1;
  // With 12 points on page 3: 3 * 5 - 5 = 10. The min clamps a page left past the end after the
  // count shrinks.
  return std::min(page_, PageCount()) * kPointsPerPage - kPointsPerPage;
}

int ChartPager::LastIndex() const {
  if (count_ == 0) return -1;
  // Page 3 of 12 points ends at min(15, 12) - 1 = 11.
  return std::min(FirstIndex() + kPointsPerPage, count_) - 1;
}

/*
 * Keeps one process-wide DataOptions under a mutex; setting replaces it whole and every read
 * returns a copy.
 */
#include "data/DataOptions.h"

#include <mutex>

namespace {
std::mutex gOptionsLock;  // guards gOptions
DataOptions gOptions;
}  // namespace

void SetDataOptions(const DataOptions& options) {
  std::lock_guard<std::mutex> lock(gOptionsLock);
  gOptions = options;
}

DataOptions GetDataOptions() {
  std::lock_guard<std::mutex> lock(gOptionsLock);
  return gOptions;
}

// The alarm-history save against the test cluster that scripts/common.sh
// starts (ZARNPC_TEST_DSN, ZARNPC_TEST_USER, ZARNPC_TEST_PASSWORD):
//   source scripts/common.sh; start_test_cluster; build/bin/history_save_bench [runs]
// PData::SaveAlarmRecsArray with batches of 1, 10, 100 and 1000 rows, each
// run storing 1000 rows in batch calls, and with batches of 1000 that hold
// one row breaking a check (stored row by row); then the whole alarm-save pass
// (HandleAlarmSave) over a queue of 1000 complete records, one pass per run
// (the fill is not timed). Prints the stored rows per second (the median of
// the runs) and the time of one batch call or pass (p50 over all of them).
// Tracing and the SQLUpdate log are off (ZARNPC_BENCH_LOG sets the log on).
// Every row goes into the cluster's history under a MAC of this run's own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/AlarmSave.h"
#include "bench/BenchSupport.h"
#include "data/DataOptions.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRowsPerRun = 1000;
constexpr std::uint16_t kDone = kAlarmLocal | kAlarmDelivered | kAlarmAcknowledged | kAlarmComplete;

void Put(char16_t (&field)[64], const char* text) {
  std::u16string wide = ToUtf16(text ? text : "");
  std::memset(field, 0, sizeof field);
  std::memcpy(field, wide.data(), std::min<std::size_t>(wide.size(), 63) * sizeof(char16_t));
}

// The shared private folder set-up, the data options and the login of the
// cluster `dsn`. False when the folder cannot be made.
bool Prepare(const char* dsn, std::string& folder) {
  if (!bench::Prepare(folder)) return false;
  DataOptions options;
  options.logDatabaseErrors = std::getenv("ZARNPC_BENCH_LOG") != nullptr;
  SetDataOptions(options);
  Put(DBDataSource, dsn);
  Put(DBUserName, std::getenv("ZARNPC_TEST_USER"));
  Put(DBPassword, std::getenv("ZARNPC_TEST_PASSWORD"));
  return true;
}

struct Figures {
  std::size_t stored = 0;  // rows the calls reported stored
  std::size_t calls = 0;
  std::size_t failedCalls = 0;
  std::vector<double> runRates;  // rows/s of each run
  std::vector<double> callUs;    // each call's time

  void AddRun(std::size_t rows, double seconds) {
    runRates.push_back(seconds > 0 ? static_cast<double>(rows) / seconds : 0);
  }
  static double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  // `unit` and `units` name the call ("call", "calls" or "pass", "passes").
  void Print(const char* what, std::size_t batch, const char* unit, const char* units) const {
    std::printf("%-18s batch %4zu | %6zu rows stored in %4zu %-6s | %8.1f rows/s | p50 %9.1f us"
                " per %-4s, %6.1f us per row\n",
                what, batch, stored, calls, units, Median(runRates), Median(callUs), unit,
                Median(callUs) / static_cast<double>(batch));
    if (failedCalls > 0) std::printf("%-18s %zu %s failed\n", "", failedCalls, units);
  }
};

std::size_t StoredCount(const std::vector<SQLUSMALLINT>& statuses, std::size_t rows) {
  return static_cast<std::size_t>(
      std::count_if(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(rows),
                    AlarmHistoryRowStored));
}

// A complete history row, numbered `n` in its automation text.
AlarmHistoryRow Row(const char* mac, int n) {
  AlarmHistoryRow row;
  std::snprintf(row.account, sizeof row.account, "12AB");
  std::snprintf(row.automationText, sizeof row.automationText, "E130 01 %06d", n);
  row.rxLine = 3;
  std::snprintf(row.source, sizeof row.source, "P");
  row.time = SystemTime{2026, 12, 2, 15, 9, 26, 53, 0};
  row.csid = 0xFF22;
  row.city = 0x0071;
  std::snprintf(row.description, sizeof row.description, "Burglary Zone %d", n % 100);
  std::snprintf(row.macText, sizeof row.macText, "%s", mac);
  row.queuePosition = n;
  std::snprintf(row.extraText, sizeof row.extraText, "alarm %d", n);
  row.type = kRecTypeAlarm;
  for (std::size_t i = 0; i < sizeof row.rawData; ++i) row.rawData[i] = static_cast<std::uint8_t>(i);
  row.origin = 0x0600;
  std::snprintf(row.peerIP, sizeof row.peerIP, "192.0.2.17");
  std::snprintf(row.localIP, sizeof row.localIP, "192.0.2.1");
  row.connectionKind = kConnectionTCP;
  return row;
}

// `runs` runs of kRowsPerRun rows in calls of `batch` rows each; with
// `oneBroken`, the middle row of each batch breaks a check (the database
// keeps it as failed), so every batch is stored row by row.
Figures SaveBatches(const char* mac, std::size_t batch, int runs, bool oneBroken = false) {
  Figures f;
  std::vector<AlarmHistoryRow> rows;
  for (std::size_t n = 0; n < kRowsPerRun; ++n) rows.push_back(Row(mac, static_cast<int>(n)));
  if (oneBroken) {
    for (std::size_t n = batch / 2; n < kRowsPerRun; n += batch) rows[n].source[0] = 'X';
  }
  std::vector<SQLUSMALLINT> statuses(batch);
  const std::span<const AlarmHistoryRow> all(rows);
  for (int run = 0; run < runs; ++run) {
    std::size_t storedInRun = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t first = 0; first < kRowsPerRun; first += batch) {
      const std::span<const AlarmHistoryRow> part = all.subspan(first, batch);
      std::size_t processed = 0;
      const Clock::time_point before = Clock::now();
      const bool ok = PData::SaveAlarmRecsArray(part, processed, statuses);
      f.callUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
      ++f.calls;
      if (!ok) ++f.failedCalls;
      storedInRun += StoredCount(statuses, part.size());
    }
    f.AddRun(storedInRun, std::chrono::duration<double>(Clock::now() - start).count());
    f.stored += storedInRun;
  }
  return f;
}

// Record n of a queue of complete alarms, as the communicator listener
// fills it.
AlarmRecPtr Record(const char* mac, int n) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = kDone;
  rec->prefixLength = 8;
  rec->messageType = kRecTypeAlarm;
  rec->connectionKind = kConnectionTCP;
  rec->rxLine = 3;
  std::snprintf(rec->automationText, sizeof rec->automationText, "01 1234 E130 01 %06d", n);
  std::snprintf(rec->description, sizeof rec->description, "Burglary Zone %d", n % 100);
  std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %d", n);
  std::snprintf(rec->macText, sizeof rec->macText, "%s", mac);
  std::snprintf(rec->peerIP, sizeof rec->peerIP, "192.0.2.17");
  std::snprintf(rec->localIP, sizeof rec->localIP, "192.0.2.1");
  const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 9, 5, 7};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->body[kAlarmSource] = 0xFE;
  for (std::size_t i = 0; i < sizeof rec->eventText; ++i) rec->eventText[i] = static_cast<std::uint8_t>(i);
  return rec;
}

// `runs` passes, each over a queue just filled with kRowsPerRun complete
// records; a pass counts the records it removed as stored.
Figures SavePasses(const char* mac, int runs) {
  Figures f;
  AlarmSaveSettings settings;
  settings.databaseUp = true;
  AlarmQueue queue;
  for (int run = 0; run < runs; ++run) {
    for (std::size_t n = 0; n < kRowsPerRun; ++n) {
      queue.AddShared(Record(mac, static_cast<int>(n)));
    }
    const Clock::time_point before = Clock::now();
    const bool collected = HandleAlarmSave(queue, settings);
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    const std::size_t left = queue.Count();
    f.callUs.push_back(seconds * 1e6);
    ++f.calls;
    if (!collected || left > 0) ++f.failedCalls;
    f.AddRun(kRowsPerRun - left, seconds);
    f.stored += kRowsPerRun - left;
    AlarmQueueLock lock(queue);
    lock.Records().clear();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs < 1) runs = 1;
  const char* dsn = std::getenv("ZARNPC_TEST_DSN");
  if (!dsn) {
    std::printf("no test database (ZARNPC_TEST_DSN): nothing measured\n");
    return 0;
  }
  std::string folder;
  if (!Prepare(dsn, folder)) {
    std::printf("no private folder or key tables: nothing measured\n");
    return 0;
  }
  char mac[13];
  std::snprintf(mac, sizeof mac, "02a4eb%06x", static_cast<unsigned>(::getpid() & 0xFFFFFF));
  // The first call makes the shared QueryMaker and the pooled connection.
  const AlarmHistoryRow warmUp = Row(mac, 0);
  SQLUSMALLINT status = SQL_PARAM_UNUSED;
  std::size_t processed = 0;
  if (!PData::SaveAlarmRecsArray(std::span(&warmUp, 1), processed, std::span(&status, 1))) {
    std::printf("the first history row could not be stored: nothing measured\n");
  } else {
    std::printf("%d runs of %zu rows each, MAC %s\n", runs, kRowsPerRun, mac);
    for (std::size_t batch : {1, 10, 100, 1000}) {
      SaveBatches(mac, batch, runs).Print("SaveAlarmRecsArray", batch, "call", "calls");
    }
    SaveBatches(mac, kRowsPerRun, runs, true).Print("one row broken", kRowsPerRun, "call", "calls");
    SavePasses(mac, runs).Print("HandleAlarmSave", kRowsPerRun, "pass", "passes");
  }
  PData::DeleteQueryMaker();
  std::filesystem::remove_all(folder);
  return 0;
}

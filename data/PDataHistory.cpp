#include <algorithm>

#include "data/HistoryCalls.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Trace.h"

namespace {

bool AllRowsStored(std::span<const SQLUSMALLINT> statuses) {
  return std::all_of(statuses.begin(), statuses.end(), AlarmHistoryRowStored);
}

// The driver runs a parameter array as one transaction: one row that fails
// before the procedure can catch it marks every row in error and stores
// none. Each row not stored is sent on its own then, until one finds no
// link to the database.
void ResendRowsAlone(QueryMaker& qm, std::span<const AlarmHistoryRow> rows,
                     std::span<SQLUSMALLINT> statuses, std::size_t& processed) {
  TracePrintf(0, "PData: SaveAlarmRecsArray sending rows one by one");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (AlarmHistoryRowStored(statuses[i])) continue;
    SQLULEN one = 0;
    if (qm.History().SaveAlarmRecsArray(rows.subspan(i, 1), one, statuses.subspan(i, 1)) ==
        HistorySave::kNoLink) {
      statuses[i] = SQL_PARAM_UNUSED;  // whatever the driver wrote: nothing is known
    }
    if (statuses[i] == SQL_PARAM_UNUSED) break;
  }
  processed = static_cast<std::size_t>(
      std::count_if(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(rows.size()),
                    [](SQLUSMALLINT status) { return status != SQL_PARAM_UNUSED; }));
}

}  // namespace

namespace PData {

bool SaveAlarmRecsArray(std::span<const AlarmHistoryRow> rows, std::size_t& processed,
                        std::span<SQLUSMALLINT> statuses) {
  processed = 0;
  std::fill_n(statuses.begin(), std::min(rows.size(), statuses.size()), SQL_PARAM_UNUSED);
  std::shared_ptr<QueryMaker> qm = GetQueryMaker();
  if (!qm || !QueryMaker::getDBValid()) {
    TracePrintf(0, "PData: SaveAlarmInfoArray getDBValid false");
    return false;
  }
  SQLULEN batch = 0;
  const HistorySave saved = qm->History().SaveAlarmRecsArray(rows, batch, statuses);
  processed = static_cast<std::size_t>(batch);
  bool ok = saved == HistorySave::kStored;
  if (!ok && !rows.empty() && statuses.size() >= rows.size()) {
    // The driver runs the array as one transaction, so a failed call stored
    // none of it, whatever a row's status says: a connection lost at the
    // commit leaves rows marked done that were never stored. Every row is
    // sent again on its own, each its own transaction, unless the call
    // found no link: then each row would only wait for a connection again
    // (a server gone silent costs each connect its login time-out), and
    // the rows wait for the next save.
    std::span<SQLUSMALLINT> used = statuses.first(rows.size());
    std::fill(used.begin(), used.end(), SQL_PARAM_UNUSED);
    if (saved == HistorySave::kNoLink) {
      processed = 0;
    } else {
      ResendRowsAlone(*qm, rows, used, processed);
      ok = AllRowsStored(used);
    }
  }
  TracePrintf(0, ok ? "PData: SaveAlarmRecsArray OK" : "PData: SaveAlarmRecsArray Fail");
  return ok;
}

}  // namespace PData

#pragma once
#include <sql.h>
#include <sqlext.h>

#include <span>

#include "data/AlarmHistoryRow.h"

class QueryMaker;

// How a save of alarm-history rows ended.
enum class HistorySave {
  kStored,     // every row stored (a row the procedure could not store kept in its error table)
  kNotStored,  // not every row: the statuses say which were
  kNoLink,     // no connection was had, or its link was lost in the call: nothing more goes now
};

// The alarm history: batches of received alarms stored on the connection
// of a QueryMaker (QueryMaker::History()), which must outlive this object.
class HistoryCalls {
 public:
  explicit HistoryCalls(QueryMaker& db) : db_(db) {}

  // Stores `rows` (1 to kAlarmHistoryBatchSize of them) in the alarm
  // history. The statuses of the rows (statuses.size() >= rows.size()) are
  // set to SQL_PARAM_UNUSED first. The batch goes in one call of
  // sp_SaveNewAlarms (one statement, the rows as one JSON text): when it
  // succeeds (also with information, which is logged) every status is
  // SQL_PARAM_SUCCESS, `processed` the row count, and the result kStored.
  // When it fails on a live link (a row breaks a check, or any error of
  // the call), the batch goes again as sp_SaveNewAlarm4 prepared once and
  // executed over a row-wise parameter array, and the driver writes each
  // row's status and `processed`: a row that fails inside the procedure is
  // kept in its error table and reported stored; one the server refuses
  // before (a value out of range) fails every row of the array, none
  // stored; kStored only when that execute returned SQL_SUCCESS, else
  // kNotStored, or kNoLink when its link was lost. kNotStored, calling
  // nothing, for no rows, too many rows or too few statuses; kNoLink,
  // statuses unused, when no connection was had or the batch's link was
  // lost (a server gone or gone silent: the row-wise call would only wait
  // for a connection again).
  HistorySave SaveAlarmRecsArray(std::span<const AlarmHistoryRow> rows, SQLULEN& processed,
                                 std::span<SQLUSMALLINT> statuses);

 private:
  QueryMaker& db_;
};

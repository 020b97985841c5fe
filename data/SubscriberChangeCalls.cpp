/*
 * Reads one page of subscriber changes through sp_GetSubscriberChanges and sorts each result row
 * by its first column into one of three places: the page's snapshot text, the list of removed
 * MACs, or a changed subscriber row with its key data. ReadKey chooses the key column by mode. A
 * page is accepted only when a whole, non-empty snapshot row came. A failed execute or fetch
 * reports late rather than failed when the call waited out a lock.
 */
#include "data/SubscriberChangeCalls.h"

#include <cstring>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/HexText.h"

namespace {

// Values of result column 1. Any other value, including the -1 left when that column cannot be
// read, makes the row be skipped.
enum RowKind : std::int16_t { kSnapshotRow = 0, kRemovedRow = 1, kChangedRow = 2 };

// A snapshot lists the transactions in progress; one with thousands of them
// is still far below this.
constexpr std::size_t kSnapshotChars = 16384;

// The key columns as the look-ups take them (QueryMaker::GetAllSubscriberParams).
void ReadKey(SQLHSTMT st, bool secure, StoredKey& key) {
  // Starting at kNone means a NULL, short or long column leaves the key invalid. In plain mode, a
  // present plain column of the wrong length stays kNone and the blob is not tried.
  key.form = StoredKey::Form::kNone;
  if (!secure) {
    const ColumnRead plain = GetBinary(st, 12, key.bytes, SubscriberKeys::kKeySize);
    if (plain.HasValue()) {
      if (plain.length == static_cast<SQLLEN>(SubscriberKeys::kKeySize)) {
        key.form = StoredKey::Form::kPlain;
      }
      return;
    }
    // A read of column 12 that gave neither a value nor NULL also stays kNone; only a NULL plain
    // key falls through to the blob.
    if (!plain.IsNull()) return;
    // A patched row keeps only the enciphered form.
  }
  const ColumnRead blob = GetBinary(st, 13, key.bytes, kSecureKeyBlobSize);
  if (blob.HasValue() && blob.length == static_cast<SQLLEN>(kSecureKeyBlobSize)) {
    key.form = StoredKey::Form::kBlob;
  }
}

}  // namespace

SubscriberChangeCalls QueryMaker::SubscriberChanges() { return SubscriberChangeCalls(*this); }

ChangeRead SubscriberChangeCalls::GetSubscriberChanges(const std::string* since, DbId afterId,
                                                       int limit, bool secure,
                                                       SubscriberChangePage& page) {
  // Nothing of an earlier page survives, but a read that fails partway leaves the rows already
  // taken in `page`.
  page = SubscriberChangePage{};
  DbCall call(db_, "sp_GetSubscriberChanges", CallKind::kReadOnly);
  if (!call.Ready()) return ChangeRead::kFailed;
  // A call that waited out its lock time-out is late, not failed.
  const auto failed = [&call] {
    return call.WaitedOutALock() ? ChangeRead::kLate : ChangeRead::kFailed;
  };
  ParamBinder& p = call.Params();
  DbId after = afterId;
  // A NULL char parameter asks for every row, not only those changed since a snapshot.
  if (since != nullptr) {
    p.Char(since->size(), *since);
  } else {
    p.CharNull(1);
  }
  // Bound by address, so it goes through a local that lives until Execute.
  p.Id(SQL_PARAM_INPUT, &after);
  p.IntegerU32(static_cast<std::uint32_t>(limit));
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_GetSubscriberChanges(?,?,?)}"))) {
    call.ReportStatement("Get Subscriber Changes Failed\n\n");
    return failed();
  }
  SQLHSTMT st = call.Statement();
  page.rows.reserve(static_cast<std::size_t>(limit));
  bool snapshotRead = false;
  while (call.Fetch()) {
    std::int16_t kind = -1;
    GetS16(st, 1, kind);
    char macText[13] = {};
    std::uint8_t mac[6];
    if (kind == kSnapshotRow) {
      std::string snapshot(kSnapshotChars, '\0');
      const ColumnRead r = GetText(st, 2, snapshot.data(), snapshot.size());
      // Cut, it would leave out transactions still in progress.
      if (r.rc != SQL_SUCCESS || !r.HasValue() ||
          r.length >= static_cast<SQLLEN>((kSnapshotChars - 1) * sizeof(char16_t))) {
        return ChangeRead::kFailed;
      }
      // Keeps only the text before the first NUL of the zero-filled buffer.
      snapshot.resize(std::strlen(snapshot.c_str()));
      page.snapshot = std::move(snapshot);
      snapshotRead = !page.snapshot.empty();
    } else if (kind == kRemovedRow) {
      // A removed row whose MAC is NULL or will not convert is dropped.
      if (GetText(st, 4, macText, sizeof macText).HasValue() && MACTextToBytes(macText, mac)) {
        page.removed.push_back(PackedMac(mac));
      }
    } else if (kind == kChangedRow) {
      DbId id = DbId::None();
      GetId(st, 3, id);
      // lastId and changedRows move for every changed row, even one skipped below. That way the
      // next page starts after it, and SubscriberSync still sees a full page (changedRows equal to
      // its limit) when rows were dropped.
      page.lastId = id;
      ++page.changedRows;
      if (!GetText(st, 4, macText, sizeof macText).HasValue() || !MACTextToBytes(macText, mac)) {
        continue;  // no look-up finds a row without a MAC of 12 hex digits
      }
      page.rows.emplace_back(PackedMac(mac), SubscriberRow{});
      SubscriberRow& row = page.rows.back().second;
      row.subscriberId = id;
      GetU16(st, 5, row.csid);
      GetU16(st, 6, row.city);
      GetText(st, 7, row.account, sizeof row.account);
      std::uint16_t status = 0;
      // A NULL status leaves the row's default of -1.
      if (GetU16(st, 8, status).HasValue()) row.status = status;
      GetTimestamp(st, 9, row.lastTime);
      GetS32(st, 10, row.supervisionSeconds);
      GetS32(st, 11, row.lookupValue);
      ReadKey(st, secure, row.key);
    }
  }
  if (call.LastFetch() == SQL_ERROR) return failed();
  // Without a snapshot there is nothing to read the next changes after, so the page is refused.
  if (!snapshotRead) return ChangeRead::kFailed;
  call.Succeed();
  return ChangeRead::kRead;
}

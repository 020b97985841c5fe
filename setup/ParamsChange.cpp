/*
 * Copies what the connection-parameter dialog holds into a working DBConnectParams, counting each
 * field taken. The password is taken only when its re-entry matches, and that check comes after
 * the other fields.
 */
#include "setup/ParamsChange.h"

#include <algorithm>

namespace {

void Put(char16_t (&field)[DBConnectParams::kFieldSize], const std::u16string& text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  // The field is zeroed and then gets at most kFieldSize - 1 units, so it always ends in a
  // terminator and longer text is cut.
  std::copy_n(text.begin(), std::min(text.size(), DBConnectParams::kFieldSize - 1), field);
}

// A server box: a name is taken and counted; "none" empties the field and
// counts only when that removes a server.
int TakeServer(char16_t (&field)[DBConnectParams::kFieldSize], const std::u16string& text) {
  const bool had = field[0] != u'\0';
  Put(field, text);
  // Field "srv1" with text "" gives 1 (a server removed). Empty field with empty text gives 0.
  return !text.empty() || had ? 1 : 0;
}

int TakeIfSet(char16_t (&field)[DBConnectParams::kFieldSize], const std::u16string& text) {
  if (text.empty()) return 0;
  Put(field, text);
  return 1;
}

}  // namespace

CollectResult CollectParams(const ParamsEntry& entry, DBConnectParams& working) {
  CollectResult result;
  result.count += TakeServer(working.dataSource, entry.server);
  result.count += TakeServer(working.failoverPartner, entry.failover);
  result.count += TakeIfSet(working.initialCatalog, entry.database);
  result.count += TakeIfSet(working.dsn, entry.dsn);
  result.count += TakeIfSet(working.userId, entry.login);
  if (!entry.reentryPending) return result;
  if (entry.reentry.empty() || entry.reentry != entry.password) {
    result.status = entry.reentry.empty() ? u"Re-Entered Password Invalid!"
                                          : u"Re-Entered Password does not match";
    result.clearReentry = true;
    // The fields written above stay in `working`, but the zero count means nothing is saved.
    result.count = 0;
    return result;
  }
  Put(working.password, entry.password);
  result.reentryDone = true;
  ++result.count;
  return result;
}

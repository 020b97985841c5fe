/*
 * Runs the security patch. It reads the database login, tests the connection, installs the key
 * material from the installation settings, and passes batches from an OdbcPatchStore through
 * PatchSubscriberKeys. RunDBKeldrin calls Patch, which gives one of three result texts, then
 * zeroes the process-wide password and appends a timestamped result line to the log. Key bytes are
 * zeroed after each save, and the settings' key material after it is installed.
 */
#include "setup/PatchRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/DataOptions.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCipher.h"
#include "foundation/InstallSettings.h"
#include "setup/PatchStore.h"

bool PatchSubscriberKeys(IPatchStore& store) {
  std::set<DbId> saved, unusable;
  std::vector<PatchRow> rows;
  // Each pass reads every row again; the store is expected to stop returning rows once they are
  // saved.
  for (;;) {
    if (!store.ReadPatchRows(rows)) return false;
    std::vector<PatchRow> batch;
    for (const PatchRow& row : rows) {
      // A saved row that comes back was not marked by its save: saving it
      // again would encipher the key twice.
      if (saved.contains(row.id)) return false;
      if (unusable.contains(row.id)) continue;
      if (!row.keyValid) {
        unusable.insert(row.id);
        continue;
      }
      // Usable rows beyond the batch size wait for a later read.
      if (batch.size() < kPatchBatchSize) batch.push_back(row);
    }
    // When every remaining row has unusable keys, the batch is empty and the result is false,
    // because `unusable` is not empty.
    if (batch.empty()) return unusable.empty();
    const bool ok = store.SavePatchRows(batch);
    // The batch's key copies are zeroed whether or not the save succeeded.
    for (PatchRow& row : batch) std::fill(std::begin(row.key), std::end(row.key), 0);
    if (!ok) return false;
    for (const PatchRow& row : batch) saved.insert(row.id);
  }
}

std::string PatchResultLine(const std::tm& when, const char* text) {
  char line[128];
  // Month first and a four-digit year, e.g. "03-07-2024 09:05:00 DBSecurity Patch success.".
  std::snprintf(line, sizeof line, "%02d-%02d-%02d %02d:%02d:%02d %s\n", when.tm_mon + 1,
                when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec, text);
  return line;
}

namespace {

bool InstallKeyMaterial() {
  InstallSettings settings;
  if (!ReadInstallSettings(settings).ok()) return false;
  SetCipherKeyMaterial(settings);
  const int length = static_cast<int>(settings.keyFragment.size());
  // Success needs SetKeyFragment to return the full fragment length.
  const bool ok = SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()),
                                 length, kKeyFragmentOffset) == length;
  std::fill(settings.cipherKeyTable.begin(), settings.cipherKeyTable.end(), 0);
  std::fill(settings.keyFragment.begin(), settings.keyFragment.end(), '\0');
  return ok;
}

const char* Patch() {
  GetDBLogin(DBDataSource, DBUserName, DBPassword);
  // The patch program logs every database error, whatever the receiver's
  // setting.
  DataOptions options = GetDataOptions();
  options.logDatabaseErrors = true;
  SetDataOptions(options);
  QueryMaker log;
  // The connection is tested before the key material is read, so a connect failure gives its own
  // result text.
  if (!QueryMaker::getDBValid() || !log.TestConnect()) return kPatchConnectFailed;
  if (!InstallKeyMaterial()) {
    log.WriteLog("The installation's key material could not be read.");
    return kPatchFailed;
  }
  OdbcPatchStore store(log);
  return PatchSubscriberKeys(store) ? kPatchSuccess : kPatchFailed;
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return;
  // A failed log write does not change the result.
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace

const char* RunDBKeldrin(const std::string& logPath) {
  const char* result = Patch();
  // The password is zeroed whatever Patch returned.
  std::fill(std::begin(DBPassword), std::end(DBPassword), u'\0');
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  AppendLine(logPath, PatchResultLine(local, result));
  return result;
}

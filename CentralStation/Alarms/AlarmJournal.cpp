#include "CentralStation/Alarms/AlarmJournal.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "CentralStation/Alarms/AlarmRecCoding.h"
#include "foundation/Trace.h"
#include "platform/AtomicFile.h"
#include "platform/Sinks.h"

namespace {

// File: the header, then entries. An entry: its length (4 bytes), the
// CRC-32 of what follows the checksum (4), the kind (1), the record id (8),
// and for kPut the encoded record. Integers little-endian.
constexpr std::string_view kHeader{"ZARNAJ01", 8};
constexpr std::uint8_t kPut = 1;
constexpr std::uint8_t kRemove = 2;
constexpr std::size_t kEntryHead = 8;                  // length and checksum
constexpr std::size_t kEntryFixed = 9;                 // kind and id
// The file is rewritten with only its kept records once it is this large
// and four times what those records take.
constexpr std::uint64_t kRewriteBytes = 4u << 20;
constexpr std::size_t kFailedRangesKept = 1024;

std::uint32_t Crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetLe(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
  return v;
}

// An entry's checksum covers its kind, its id and the record, so a record
// whose own checksum was made before its id was known only needs the
// first nine bytes' checksum combined with it.
void AppendEntry(std::string& out, std::uint8_t kind, std::uint64_t id,
                 const AlarmJournalRecord& record) {
  std::string fixed;
  fixed.push_back(static_cast<char>(kind));
  PutLe(fixed, id, 8);
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32_combine(Crc32(fixed), record.crc, static_cast<z_off_t>(record.bytes.size())));
  PutLe(out, fixed.size() + record.bytes.size(), 4);
  PutLe(out, crc, 4);
  out.append(fixed);
  out.append(record.bytes);
}

// A batch buffer larger than this is not kept for the next batch.
constexpr std::size_t kSpareBufferKept = 1u << 20;

// The file holding `live`, its records in id order.
std::string FileOf(AlarmJournal::LiveRecords& live) {
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t size = kHeader.size();
  for (const auto& [id, record] : live) size += kEntryHead + kEntryFixed + record->bytes.size();
  std::string content;
  content.reserve(size);
  content.append(kHeader);
  for (const auto& [id, record] : live) AppendEntry(content, kPut, id, *record);
  return content;
}

long long SecondsSince1970(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

// Whether an entry of `length` body bytes can be one: a removal, or a put
// of a record in a layout that can be read.
bool PlausibleLength(std::uint64_t length) {
  return length == kEntryFixed ||
         (length > kEntryFixed && IsEncodedAlarmRecSize(static_cast<std::size_t>(length - kEntryFixed)));
}

// One entry as read from a file: its size there (0: none that checks at
// this place), kind, record id and, for kPut, the decoded record.
struct Entry {
  std::size_t size = 0;
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  AlarmRecPtr rec;
};

// The entry at `at` when one checks there: its length fits the file and is
// plausible, its checksum is right, and its kind and content are what an
// entry of that kind holds. A damaged entry never checks.
Entry EntryAt(std::string_view file, std::size_t at) {
  Entry entry;
  if (file.size() - at < kEntryHead + kEntryFixed) return entry;
  const std::uint64_t length = GetLe(file, at, 4);
  if (!PlausibleLength(length) || file.size() - at - kEntryHead < length) return entry;
  const std::string_view body = file.substr(at + kEntryHead, length);
  if (Crc32(body) != static_cast<std::uint32_t>(GetLe(file, at + 4, 4))) return entry;
  const auto kind = static_cast<std::uint8_t>(body[0]);
  if (kind == kPut) {
    entry.rec = MakeAlarmRec();
    if (!DecodeAlarmRec(body.substr(kEntryFixed), *entry.rec)) return entry;
  } else if (kind != kRemove || length != kEntryFixed) {
    return entry;
  }
  entry.kind = kind;
  entry.id = GetLe(body, 1, 8);
  entry.size = kEntryHead + length;
  return entry;
}

// Where reading goes on after the damaged entry at `at`: where its own
// length says it ends, when an entry that checks (or the end of the file)
// is there; else the next place after `at` where an entry checks; else the
// end of the file. Trusting an intact length first steps over the damaged
// entry's content rather than searching through it.
std::size_t NextEntryAfterDamage(std::string_view file, std::size_t at) {
  if (file.size() - at >= kEntryHead) {
    const std::uint64_t length = GetLe(file, at, 4);
    if (PlausibleLength(length) && file.size() - at - kEntryHead >= length) {
      const std::size_t end = at + kEntryHead + static_cast<std::size_t>(length);
      if (end == file.size() || EntryAt(file, end).size != 0) return end;
    }
  }
  for (std::size_t next = at + 1; next < file.size(); ++next) {
    if (EntryAt(file, next).size != 0) return next;
  }
  return file.size();
}

}  // namespace

AlarmJournalRead ReadAlarmJournal(const std::string& path, const platform::Clock& clock) {
  AlarmJournalRead result;
  std::string content;
  if (!platform::ReadWholeFile(path, content)) return result;  // none yet
  const std::string_view file(content);
  std::map<std::uint64_t, AlarmRecPtr> live;
  auto noteDamage = [&](std::size_t at) {
    if (!result.damaged) result.damagedAt = static_cast<long long>(at);
    result.damaged = true;
    ++result.skippedParts;
  };
  // The entries start after the header even when the header is damaged.
  if (file.substr(0, kHeader.size()) != kHeader) noteDamage(0);
  std::size_t at = kHeader.size();
  while (at < file.size()) {
    if (Entry entry = EntryAt(file, at); entry.size != 0) {
      if (entry.kind == kPut) {
        live[entry.id] = std::move(entry.rec);
      } else {
        live.erase(entry.id);
      }
      at += entry.size;
      continue;
    }
    noteDamage(at);
    const std::size_t next = NextEntryAfterDamage(file, at);
    result.skippedBytes += static_cast<long long>(next - at);
    at = next;
  }
  for (auto& [id, rec] : live) result.records.push_back(std::move(rec));
  if (result.damaged) {
    const std::string aside = path + ".damaged-" + std::to_string(SecondsSince1970(clock));
    if (::rename(path.c_str(), aside.c_str()) == 0) result.movedTo = aside;
  }
  return result;
}

std::unique_ptr<AlarmJournal> AlarmJournal::Create(const std::string& path,
                                                   const std::vector<const AlarmRec*>& records,
                                                   std::string& error) {
  LiveRecords live;
  live.reserve(records.size());
  for (const AlarmRec* rec : records) {
    live.emplace_back(rec->id, std::make_shared<const AlarmJournalRecord>(AlarmJournal::Prepare(*rec)));
  }
  const std::string content = FileOf(live);
  if (!platform::WriteFileAtomic(path, content, 0640)) {
    error = std::strerror(errno);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<AlarmJournal> journal(new AlarmJournal(path, fd, content.size()));
  for (auto& [id, record] : live) {
    journal->liveBytes_ += record->bytes.size();
    journal->live_[id] = std::move(record);
  }
  if (!journal->flusher_.Start(
          "Journal Flush",
          [j = journal.get()](platform::StoppableThread::Control&) { j->FlushLoop(); })) {
    error = "no thread for its writer";
    return nullptr;
  }
  return journal;
}

AlarmJournal::AlarmJournal(std::string path, int fd, std::uint64_t fileBytes)
    : path_(std::move(path)), fd_(fd), fileBytes_(fileBytes) {}

AlarmJournal::~AlarmJournal() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  flusher_.Stop();
  ::close(fd_);
}

AlarmJournalRecord AlarmJournal::Prepare(const AlarmRec& rec) {
  AlarmJournalRecord record;
  record.bytes = EncodeAlarmRec(rec);
  record.crc = Crc32(record.bytes);
  return record;
}

std::uint64_t AlarmJournal::Put(const AlarmRec& rec) { return Put(rec.id, Prepare(rec)); }

std::uint64_t AlarmJournal::Put(std::uint64_t id, AlarmJournalRecord record) {
  return Append(id, std::move(record), true);
}

std::uint64_t AlarmJournal::PutState(const AlarmRec& rec) { return Append(rec.id, Prepare(rec), false); }

std::uint64_t AlarmJournal::Append(std::uint64_t id, AlarmJournalRecord record, bool flush) {
  LiveRecord kept = std::make_shared<const AlarmJournalRecord>(std::move(record));
  LiveRecord replaced;  // freed after the lock
  bool wake = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    wake = pending_.empty();
    AppendEntry(pending_, kPut, id, *kept);
    pendingFlush_ = pendingFlush_ || flush;
    liveBytes_ += kept->bytes.size();
    auto [it, added] = live_.try_emplace(id);
    if (!added) liveBytes_ -= it->second->bytes.size();
    replaced = std::exchange(it->second, std::move(kept));
    ticket = ++appended_;
  }
  WakeFlusher(wake);
  return ticket;
}

void AlarmJournal::Remove(std::uint64_t id) {
  LiveRecord removed;  // freed after the lock
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(id);
    if (it == live_.end()) return;
    liveBytes_ -= it->second->bytes.size();
    removed = std::move(it->second);
    live_.erase(it);
    wake = pending_.empty();
    AppendEntry(pending_, kRemove, id, AlarmJournalRecord{});
    ++appended_;
  }
  WakeFlusher(wake);
}

void AlarmJournal::WakeFlusher(bool wasEmpty) {
  // The flusher takes everything pending at once and looks before it
  // waits, so only the first entry after it took the last batch wakes it.
  if (wasEmpty) work_.notify_one();
}

bool AlarmJournal::Keeps(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return live_.count(id) != 0;
}

bool AlarmJournal::WaitKept(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  kept_.wait(lock, [&] { return done_ >= ticket; });
  for (const auto& [first, last] : failed_) {
    if (ticket >= first && ticket <= last) return false;
  }
  return true;
}

void AlarmJournal::Retry() {
  {
    std::lock_guard lock(mutex_);
    if (!failing_) return;
    retry_ = true;
  }
  work_.notify_one();
}

void AlarmJournal::FlushLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || retry_ || !pending_.empty(); });
    if (pending_.empty() && !retry_) {  // stopping with nothing left
      lock.unlock();  // NoteFailure takes it
      if (unflushed_ && ::fdatasync(fd_) != 0) NoteFailure("flush", errno);
      return;
    }
    retry_ = false;
    std::string batch = std::move(spare_);
    batch.swap(pending_);
    const bool flush = std::exchange(pendingFlush_, false);
    const std::uint64_t first = done_ + 1;
    const std::uint64_t last = appended_;
    // The live records already hold every entry of the batch: a rewrite
    // writes them in its place. After a failure the file may be torn, so
    // only a rewrite makes it whole again.
    const bool rewrite = rewriteNeeded_ ||
                         (fileBytes_ + batch.size() > kRewriteBytes &&
                          fileBytes_ + batch.size() > 4 * liveBytes_);
    LiveRecords live;
    if (rewrite) live.assign(live_.begin(), live_.end());
    lock.unlock();
    const bool ok = rewrite ? Rewrite(live) : AppendToFile(batch, flush);
    live.clear();
    batch.clear();
    lock.lock();
    if (batch.capacity() <= kSpareBufferKept) spare_ = std::move(batch);
    if (!ok) {
      if (first <= last) failed_.emplace_back(first, last);
      if (failed_.size() > kFailedRangesKept) failed_.pop_front();
      rewriteNeeded_ = true;
    } else if (rewrite) {
      rewriteNeeded_ = false;
    }
    if (ok && failing_) {
      TracePrintf(0, "CenSta: AlarmJournal %s is written again", path_.c_str());
      failureTraced_ = false;
    }
    failing_.store(!ok);
    done_ = last;
    kept_.notify_all();
  }
}

bool AlarmJournal::AppendToFile(const std::string& bytes, bool flush) {
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      NoteFailure("write", errno);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    fileBytes_ += static_cast<std::uint64_t>(n);
  }
  if (!flush) {
    unflushed_ = true;
    return true;
  }
  if (::fdatasync(fd_) != 0) {
    NoteFailure("flush", errno);
    return false;
  }
  unflushed_ = false;
  return true;
}

bool AlarmJournal::Rewrite(LiveRecords& live) {
  const std::string content = FileOf(live);
  if (!platform::WriteFileAtomic(path_, content, 0640)) {
    NoteFailure("rewrite", errno);
    return false;
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    NoteFailure("reopen", errno);
    return false;
  }
  ::close(fd_);
  fd_ = fd;
  fileBytes_ = content.size();
  unflushed_ = false;
  return true;
}

void AlarmJournal::NoteFailure(const char* step, int error) {
  {
    std::lock_guard lock(mutex_);
    if (failureTraced_) return;
    failureTraced_ = true;
  }
  TracePrintf(0, "CenSta: AlarmJournal %s of %s failed: %s", step, path_.c_str(), std::strerror(error));
  platform::PostServiceText(AlarmJournalUnwritableText(std::strerror(error)));
}

std::string AlarmJournalUnwritableText(const std::string& reason) {
  return "The alarm journal cannot be written (" + reason +
         "): communicators are refused until it can.";
}

std::string AlarmJournalDamagedText(const AlarmJournalRead& read) {
  const std::string movedTo = read.movedTo.empty()
                                  ? std::string("not moved")
                                  : "moved to " + std::filesystem::path(read.movedTo).filename().string();
  return "Alarm journal damaged: " + std::to_string(read.records.size()) + " alarms queued again, " +
         std::to_string(read.skippedParts) + " damaged parts skipped, " + movedTo;
}

#include "data/DatabaseWaitNotice.h"

#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/Sinks.h"

namespace {

// The text goes to the trace and, whole, to the service's journal.
void Name(const std::string& line) {
  TracePrintf(0, "%s", line.c_str());
  platform::PostServiceText(line);
}

long long SecondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
      .count();
}

}  // namespace

DatabaseWaitNotice::DatabaseWaitNotice(std::string what, std::chrono::milliseconds limit)
    : what_(std::move(what)),
      began_(std::chrono::steady_clock::now()),
      watcher_([this, limit] { Watch(limit); }) {}

DatabaseWaitNotice::~DatabaseWaitNotice() {
  bool named;
  {
    std::lock_guard lock(lock_);
    ended_ = true;
    named = named_;
  }
  changed_.notify_all();
  watcher_.join();
  if (named) Name(what_ + " ended after " + std::to_string(SecondsSince(began_)) + " s");
}

void DatabaseWaitNotice::Watch(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(lock_);
    if (changed_.wait_for(lock, limit, [this] { return ended_; })) return;
    named_ = true;
  }
  Name(what_ + " has waited " + std::to_string(SecondsSince(began_)) + " s for the database \"" +
       ToUtf8(std::u16string_view(DBDataSource, Utf16Length(DBDataSource))) + "\"");
}

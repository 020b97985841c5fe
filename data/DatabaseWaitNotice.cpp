/*
 * Starts a thread on construction that waits up to the limit on its stop event; if the wait runs
 * out, it sets named_ and writes the waiting line, and the destructor writes the end line only
 * when named_ was set. named_ is the only state both threads touch, hence atomic.
 */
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

}  // namespace

DatabaseWaitNotice::DatabaseWaitNotice(std::string what, std::chrono::milliseconds limit,
                                       platform::SteadyClock& clock)
    : what_(std::move(what)), clock_(clock), began_(clock.Now()) {
  watcher_.Start("DB WaitNotice", [this, limit](platform::StoppableThread::Control& control) {
    Watch(control, limit);
  });
}

DatabaseWaitNotice::~DatabaseWaitNotice() {
  // Stopping and joining first means named_ is final when read below, and the end line can never
  // come before the waiting line.
  watcher_.Stop();
  if (named_.load()) Name(what_ + " ended after " + std::to_string(SecondsSinceBegan()) + " s");
}

long long DatabaseWaitNotice::SecondsSinceBegan() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - began_).count();
}

void DatabaseWaitNotice::Watch(platform::StoppableThread::Control& control,
                               std::chrono::milliseconds limit) {
  // The stop's wake-up ends the wait: the step ended in time.
  if (control.WakeEvent().Wait(static_cast<int>(limit.count()), clock_)) return;
  named_.store(true);
  Name(what_ + " has waited " + std::to_string(SecondsSinceBegan()) + " s for the database \"" +
       ToUtf8(std::u16string_view(DBDataSource, Utf16Length(DBDataSource))) + "\"");
}

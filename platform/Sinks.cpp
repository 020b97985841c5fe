/*
 * Routes message boxes and service texts to the sinks the host registered, through two
 * process-wide atomic pointers that the setters store and the senders load afresh on each call.
 * StderrSink prints each item as one line, while CaptureSink appends each item under its mutex and
 * hands out copies.
 */
#include "platform/Sinks.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// The host's registrations. Reading a pointer while the host swaps it is safe;
// the host keeps the sink alive for the engine's whole life.
std::atomic<MessageSink*> gMessageSink{nullptr};
std::atomic<ServiceTextSink*> gServiceTextSink{nullptr};

}  // namespace

void SetMessageSink(MessageSink* sink) { gMessageSink.store(sink); }
void SetServiceTextSink(ServiceTextSink* sink) { gServiceTextSink.store(sink); }

int ShowMessage(const std::string& caption, const std::string& text, int boxType,
                int autoCloseSeconds) {
  MessageSink* sink = gMessageSink.load();
  // With no sink registered the message is dropped and 1 is returned, as if OK had been chosen.
  return sink != nullptr ? sink->Show(caption, text, boxType, autoCloseSeconds) : 1;
}

void PostServiceText(const std::string& text, bool fatal) {
  if (ServiceTextSink* sink = gServiceTextSink.load()) sink->Post(text, fatal);
}

int StderrSink::Show(const std::string& caption, const std::string& text, int, int) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return 1;
}

void StderrSink::Post(const std::string& text, bool fatal) {
  std::fprintf(stderr, "%s%s\n", fatal ? "FATAL: " : "", text.c_str());
}

int CaptureSink::Show(const std::string& caption, const std::string& text, int boxType,
                      int autoCloseSeconds) {
  // Show and Post may come from different threads, and the readers below copy under the same lock.
  std::lock_guard lock(mutex_);
  messages_.push_back({caption, text, boxType, autoCloseSeconds});
  return 1;
}

void CaptureSink::Post(const std::string& text, bool) {
  std::lock_guard lock(mutex_);
  texts_.push_back(text);
}

std::vector<CaptureSink::Message> CaptureSink::Messages() const {
  std::lock_guard lock(mutex_);
  // A copy, so a test can inspect it while new items keep arriving.
  return messages_;
}

std::vector<std::string> CaptureSink::ServiceTexts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

}  // namespace platform

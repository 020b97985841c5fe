#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Where message boxes go: a box on the desktop, the journal in the service.
// Texts are UTF-8. Show returns the button chosen (1 = OK when not asked).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual int Show(const std::string& caption, const std::string& text, int boxType,
                   int autoCloseSeconds) = 0;
};

// Where the engine's service texts go (the service host writes them to the
// journal; the desktop program has none).
class ServiceTextSink {
 public:
  virtual ~ServiceTextSink() = default;
  virtual void Post(const std::string& text, bool fatal) = 0;
};

// The host registers its sinks once before the engine starts and removes them
// (nullptr) after the engine is deleted; the sink must outlive that span.
// With no sink registered, messages are dropped.
void SetMessageSink(MessageSink* sink);
void SetServiceTextSink(ServiceTextSink* sink);

// Hand a message or service text to the registered sink; thread-safe.
int ShowMessage(const std::string& caption, const std::string& text, int boxType,
                int autoCloseSeconds);
void PostServiceText(const std::string& text, bool fatal = false);

// Writes every message and service text to standard error, one line each.
class StderrSink final : public MessageSink, public ServiceTextSink {
 public:
  int Show(const std::string& caption, const std::string& text, int boxType,
           int autoCloseSeconds) override;
  void Post(const std::string& text, bool fatal) override;
};

// Keeps every message and service text for a test to inspect.
class CaptureSink final : public MessageSink, public ServiceTextSink {
 public:
  struct Message {
    std::string caption, text;
    int boxType, autoCloseSeconds;
  };
  int Show(const std::string& caption, const std::string& text, int boxType,
           int autoCloseSeconds) override;
  void Post(const std::string& text, bool fatal) override;
  std::vector<Message> Messages() const;
  std::vector<std::string> ServiceTexts() const;

 private:
  mutable std::mutex mutex_;  // guards messages_ and texts_
  std::vector<Message> messages_;
  std::vector<std::string> texts_;
};

}  // namespace platform

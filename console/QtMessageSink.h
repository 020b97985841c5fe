#pragma once
#include "platform/Sinks.h"

// The desktop program's message boxes (OK only; the engine asks nothing
// else). On the GUI thread a modal box; from any other thread the box is
// queued to the GUI thread and the call returns at once, so that no engine
// thread ever waits for an operator. Returns 1 (OK).
class QtMessageSink final : public platform::MessageSink {
 public:
  int Show(const std::string& caption, const std::string& text, int boxType,
           int autoCloseSeconds) override;
};

#pragma once
#include "platform/Sinks.h"

// The desktop program's message boxes. On the GUI thread a modal box that
// returns the button chosen; from any other thread the box is queued to the
// GUI thread and the call returns 1 (OK) at once, so that no engine thread
// ever waits for an operator.
class QtMessageSink final : public platform::MessageSink {
 public:
  int Show(const std::string& caption, const std::string& text, int boxType,
           int autoCloseSeconds) override;
};

#pragma once
// Message boxes on the desktop and message texts in the service. On the
// desktop (RunMode non-zero) a box goes to the host's message sink
// (platform::ShowMessage); in the service (RunMode 0) the text goes to the
// service-text sink (platform::PostServiceText) as "caption: text", the
// caption cut to 40 and the text to 70 characters, the whole at most 127
// bytes, control characters replaced. A null caption or text reads "(null)"
// there; on the desktop a null caption gives the title "Error" and a null
// text an empty box. With no sink registered nothing is shown or sent.

// Box types as the sink receives them.
constexpr int kMbOk = 0x00000000;
constexpr int kMbServiceNotification = 0x00200000;

// Seconds after which DisplayTimedMessageW's box closes itself.
constexpr int kTimedMessageSeconds = 10;

// 8-bit (UTF-8) caption and text. On the desktop an OK box that blocks the
// calling thread until it is closed: call it from the console thread only,
// never from an engine thread that the console may be joining.
void DisplayMessage(const char* caption, const char* text);

// The same with UTF-16 caption and text.
void DisplayMessageW(const char16_t* caption, const char16_t* text);

// On the desktop an OK box that closes itself after 10 s, shown by
// MsgBox::Show; returns at once. In the service the service text.
void DisplayTimedMessageW(const char16_t* caption, const char16_t* text);

// A box for the service host: on the desktop a box of type 0, in the
// service a service-notification box. Returns the button chosen.
int ServiceMessageBoxW(const char16_t* caption, const char16_t* text);

// A box handed to the sink from a thread of its own, so the caller never
// waits for the operator: the desktop sink, called off the GUI thread,
// queues the box there and returns at once.
class MsgBox {
 public:
  // Shows `text` (cut to 255 characters; "Unknown Error" when null) under
  // `caption` (cut to 49 characters; "ZarnPC" when null) with the box type,
  // closed by the sink after autoCloseSeconds when above 0, else left until
  // the user closes it. Returns once the sink has taken the box (its thread
  // joined); when no thread can be started the box is dropped.
  void Show(const char16_t* caption, const char16_t* text, int boxType, int autoCloseSeconds);
};

/*
 * Routes messages either to the desktop box sink or to the service-text sink, depending on
 * RunMode. Each entry point checks IsDesktop first. Service texts cut caption and text separately,
 * join them as "caption: text", cut the whole to 127 bytes and then replace control characters.
 * MsgBox::Show hands a box to ShowMessage from a short-lived thread and joins it;
 * DisplayTimedMessageW uses it for its self-closing box.
 */
#include "foundation/MessageHelpers.h"

#include <string>

#include "foundation/ProcessRole.h"
#include "foundation/TextBounds.h"
#include "foundation/Utf16.h"
#include "platform/Sinks.h"
#include "platform/StoppableThread.h"

namespace {

constexpr std::size_t kServiceCaptionChars = 40;
constexpr std::size_t kServiceTextChars = 70;
constexpr std::size_t kServiceTextBytes = 127;  // a 128-byte buffer with its terminator
constexpr std::size_t kBoxCaptionChars = 49;
constexpr std::size_t kBoxTextChars = 255;
constexpr char kNullText[] = "(null)";
// The title a box without caption gets.
constexpr char kUntitledBox[] = "Error";

bool IsDesktop() { return RunMode != 0; }

// For 8-bit input, CutUtf8 applies the limit as a byte count without splitting a character.
std::string Utf8OrNull(const char* text, std::size_t maxBytes) {
  return text != nullptr ? std::string(CutUtf8(text, maxBytes)) : kNullText;
}

// For UTF-16 input, the limit counts code units before conversion to UTF-8.
std::string Utf16OrNull(const char16_t* text, std::size_t maxUnits) {
  return text != nullptr ? ToUtf8(CutUtf16(text, maxUnits)) : kNullText;
}

std::string WideOr(const char16_t* text, const char* fallback) {
  return text != nullptr ? ToUtf8(text) : fallback;
}

std::string FormatServiceText(const std::string& caption, const std::string& text) {
  // The pieces are cut first and the joined text is cut again. A 40-unit caption and a 70-unit
  // text in a multi-byte script can pass 127 bytes, and the end of the text is then dropped.
  // Controls are replaced after the cut, so a '?' never counts against the limit.
  return ReplaceControls(CutUtf8(caption + ": " + text, kServiceTextBytes));
}

}  // namespace

void DisplayMessage(const char* caption, const char* text) {
  if (IsDesktop()) {
    // On the desktop the texts go to the sink uncut; only the service path applies the 40 and 70
    // limits.
    platform::ShowMessage(caption != nullptr ? caption : kUntitledBox,
                          text != nullptr ? text : "", kMbOk, 0);
    return;
  }
  platform::PostServiceText(FormatServiceText(Utf8OrNull(caption, kServiceCaptionChars),
                                              Utf8OrNull(text, kServiceTextChars)));
}

void DisplayMessageW(const char16_t* caption, const char16_t* text) {
  if (IsDesktop()) {
    platform::ShowMessage(WideOr(caption, kUntitledBox), WideOr(text, ""), kMbOk, 0);
    return;
  }
  platform::PostServiceText(FormatServiceText(Utf16OrNull(caption, kServiceCaptionChars),
                                              Utf16OrNull(text, kServiceTextChars)));
}

void DisplayTimedMessageW(const char16_t* caption, const char16_t* text) {
  if (IsDesktop()) {
    // Goes through MsgBox, which passes the 10-second auto-close to the sink, rather than calling
    // ShowMessage on this thread.
    MsgBox().Show(caption, text, kMbOk, kTimedMessageSeconds);
    return;
  }
  platform::PostServiceText(FormatServiceText(Utf16OrNull(caption, kServiceCaptionChars),
                                              Utf16OrNull(text, kServiceTextChars)));
}

int ServiceMessageBoxW(const char16_t* caption, const char16_t* text) {
  // Both modes call the same sink; only the box type differs. The sink's return value is passed
  // back as the chosen button.
  return platform::ShowMessage(WideOr(caption, kUntitledBox), WideOr(text, ""),
                               IsDesktop() ? 0 : kMbServiceNotification, 0);
}

void MsgBox::Show(const char16_t* caption, const char16_t* text, int boxType,
                  int autoCloseSeconds) {
  // A null caption gets the default caption text, not the "Error" title the other entry points
  // use.
  std::string boxCaption =
      caption != nullptr ? ToUtf8(CutUtf16(caption, kBoxCaptionChars)) : "ZarnPC";
  std::string boxText =
      text != nullptr ? ToUtf8(CutUtf16(text, kBoxTextChars)) : "Unknown Error";
  // Zero or a negative count becomes 0, which leaves the box open until the user closes it.
  const int seconds = autoCloseSeconds > 0 ? autoCloseSeconds : 0;
  // Off the GUI thread the desktop sink queues the box and returns, so the
  // join is at once; the sink closes the box after `seconds`. No thread
  // started: the box is dropped.
  platform::StoppableThread box;
  // The lambda captures boxCaption and boxText by reference. This works because box.Stop() joins
  // the thread before Show returns. When Start fails, Stop is skipped and nothing is shown.
  if (box.Start("Message Box", [&](platform::StoppableThread::Control&) {
        platform::ShowMessage(boxCaption, boxText, boxType, seconds);
      })) {
    box.Stop();
  }
}

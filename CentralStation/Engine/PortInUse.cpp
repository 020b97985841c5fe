/*
 * Builds the message shown when another program holds a port. It names up to three holders by
 * command and pid and counts the rest; when no holder can be seen, it gives a hint instead.
 */
#include "CentralStation/Engine/PortInUse.h"

namespace {

constexpr std::size_t kNamedHolders = 3;

}  // namespace

std::string PortInUseText(int port, const std::vector<platform::PortHolder>& holders) {
  std::string text = "Port " + std::to_string(port) + " is held by another program";
  if (holders.empty()) {
    return text + ", which this account cannot see (run as root, ss -ltnup names it)";
  }
  text += ": ";
  for (std::size_t i = 0; i < holders.size() && i < kNamedHolders; ++i) {
    if (i > 0) text += ", ";
    // The command name is the other program's own: only its printable
    // characters are shown.
    for (const char c : holders[i].program) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    text += " (pid " + std::to_string(holders[i].pid) + ")";
  }
  if (holders.size() > kNamedHolders) {
    // With five holders, three are named, followed by "and 2 more".
    text += " and " + std::to_string(holders.size() - kNamedHolders) + " more";
  }
  return text;
}

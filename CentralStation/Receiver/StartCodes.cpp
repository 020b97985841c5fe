/*
 * Maps a start code to its fixed text by its offset from the first code. Gaps in the table and
 * codes outside it have no text.
 */
#include "CentralStation/Receiver/StartCodes.h"

#include <array>

namespace {

// Indexed by code minus 2001; 2015 is unused.
constexpr std::array<const char*, 16> kStartCodeTexts = {
    "Error initializing winsock dll",
    "Incorrect winsock version",
    "Error opening serial port",
    "Communicator port cannot be listened on",
    "Network Failure",
    "Computer set for DHCP.  Static IP required",
    "Winsock version not supported",
    "Winsock blocking operation in progress",
    "Winsock implementation limit reached",
    "Winsock structure is invalid",
    "Firewall error.",
    "Network or database error. Unable to connect to DB",
    "Network error connecting to database.",
    "Receiver Account already in use.",
    nullptr,
    "Error Starting Configuration File.",
};

}  // namespace

const char* StartCodeText(int code) {
  // For example, 2014 gives index 13, the account-in-use text; 2015 hits the null slot; 2017 falls
  // past the end and returns nullptr.
  const int index = code - kStartWinsockInit;
  if (index < 0 || index >= static_cast<int>(kStartCodeTexts.size())) return nullptr;
  return kStartCodeTexts[index];
}

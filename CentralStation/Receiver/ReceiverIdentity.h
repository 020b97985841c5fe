#pragma once
#include <cstdint>

class ConfigFile;

// This receiver's identity at the network service: the primary account,
// city and central-station id, and the receiver and group numbers. The
// receiver's own event alarms carry it, and its site is registered under it.
struct ReceiverIdentity {
  std::uint16_t account = 0xFFFF;
  std::uint16_t city = 0xFFFF;
  std::uint16_t csid = 0xFFFF;
  std::uint16_t receiverNumber = 0;
  std::uint16_t groupNumber = 0;
};

// Reads the identity from the ini file: "OVLPACCOUNT_" decimal 0..0xFFFF
// (else 0xFFFF), "OVLPCITY_" and "OVLPCS_" four hexadecimal digits (else
// 0xFFFF), "RECEIVER_NUMBER_" up to three and "GROUP_NUMBER_" up to four
// decimal digits (else 0), so a number written with all its digits reads
// back whole and the older two- and three-digit values read the same.
ReceiverIdentity ReadReceiverIdentity(const ConfigFile& config);
// One city or central-station id of the ini file: four hexadecimal digits,
// else 0xFFFF; and one account: decimal 0..0xFFFF, else 0xFFFF. The
// secondary identity is read with them too.
std::uint16_t ReadHexWord(const ConfigFile& config, const char* key);
std::uint16_t ReadAccount(const ConfigFile& config, const char* key);

// Whether a communicator message's city and central-station id belong to
// this receiver: always in enterprise mode 2; with CSID ranges (`vpn`) the
// primary city and an id from the primary id p to p + 99, but not past 127
// (when p is at most 127) or 255 (when p is above); else the primary city
// and id. The primary id itself is always in its range.
bool AcceptCityCSID(const ReceiverIdentity& id, bool vpn, std::uint16_t city, std::uint16_t csid);

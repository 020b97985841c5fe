#pragma once
#include <cstdint>
#include <string_view>

// The service's values from its last good status reply. Each field is
// filled from the reply item of the same key and kept until a later reply
// brings that key again.
struct ServiceStatus {
  std::int32_t CSFORMAT = 0;
  std::int32_t REPORTFORMAT = 0;  // from "OVLREPORTFORMAT"
  std::int32_t CSMODE = 0;
  std::int32_t AUTO_ACK_MODE = 0;
  std::int32_t MASSTATUS = 0;
  std::int32_t CSAUTOSTATUS = 0;
  std::int32_t CSRECEIVER = 0;
  std::int32_t CSOVLKIP = 0;
  std::int32_t PCSSTATUS = 0;
  std::uint32_t LASTGOODIP = 0;
  std::int32_t OVLKREG = 0;
  std::int32_t OVLKREGSTATE = 0;
  std::int32_t OVLKREGRESULT = 0;
  std::int32_t PCSRECOVERYMODE = 0;
  std::int32_t ALARMPROCESSING = 0;
  std::int32_t SYSSTATUS = 0;
  std::int32_t CSSTATUS = 0;
  // Set by "CFGREFRESH=1"; never cleared by a reply (the console clears it
  // once it has acted on it).
  std::uint8_t CFGREFRESH = 0;
  char MASIP[25] = {};  // at most 24 characters
};

// Reads the items of a reply text (cut at its first zero and at 1024
// bytes) into `status`: "KEY=value," one after the other. Stops at an item
// without "=" or ",", a key of 30 characters or more or a value of 994 or
// more; unknown keys are passed over. Numbers are read as strtol reads them
// (no digits: 0).
void ParseStatusReply(std::string_view text, ServiceStatus& status);

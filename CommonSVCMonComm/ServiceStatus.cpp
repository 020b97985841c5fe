/*
 * Parses a status reply into ServiceStatus. ParseStatusReply cuts the text into KEY=value items
 * and hands each one to Store. Store writes MASIP, CFGREFRESH and LASTGOODIP itself and every
 * other known key through the kIntKeys table of member pointers.
 */
#include "CommonSVCMonComm/ServiceStatus.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "foundation/TextBounds.h"

namespace {

constexpr std::size_t kMaxKey = 30;
constexpr std::size_t kMaxValue = 994;

struct IntKey {
  const char* key;
  std::int32_t ServiceStatus::*field;
};

constexpr IntKey kIntKeys[] = {
    {"CSFORMAT", &ServiceStatus::CSFORMAT},
    {"OVLREPORTFORMAT", &ServiceStatus::REPORTFORMAT},
    {"CSMODE", &ServiceStatus::CSMODE},
    {"AUTO_ACK_MODE", &ServiceStatus::AUTO_ACK_MODE},
    {"MASSTATUS", &ServiceStatus::MASSTATUS},
    {"CSAUTOSTATUS", &ServiceStatus::CSAUTOSTATUS},
    {"CSRECEIVER", &ServiceStatus::CSRECEIVER},
    {"CSOVLKIP", &ServiceStatus::CSOVLKIP},
    {"PCSSTATUS", &ServiceStatus::PCSSTATUS},
    {"OVLKREG", &ServiceStatus::OVLKREG},
    {"OVLKREGSTATE", &ServiceStatus::OVLKREGSTATE},
    {"OVLKREGRESULT", &ServiceStatus::OVLKREGRESULT},
    {"PCSRECOVERYMODE", &ServiceStatus::PCSRECOVERYMODE},
    {"ALARMPROCESSING", &ServiceStatus::ALARMPROCESSING},
    {"SYSSTATUS", &ServiceStatus::SYSSTATUS},
    {"CSSTATUS", &ServiceStatus::CSSTATUS},
};

long Number(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

void Store(std::string_view key, const std::string& value, ServiceStatus& status) {
  if (key == "MASIP") {
    CopyBounded(status.MASIP, sizeof status.MASIP, value);
  } else if (key == "CFGREFRESH") {
    // Only the value 1 sets the flag; any other value leaves it as it was.
    if (Number(value) == 1) status.CFGREFRESH = 1;
  } else if (key == "LASTGOODIP") {
    // Read unsigned with strtoul, unlike the signed fields.
    status.LASTGOODIP = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  } else {
    for (const IntKey& entry : kIntKeys) {
      // Every entry is compared; the keys differ, so at most one field is written.
      if (key == entry.key) status.*entry.field = static_cast<std::int32_t>(Number(value));
    }
  }
}

}  // namespace

void ParseStatusReply(std::string_view text, ServiceStatus& status) {
  text = text.substr(0, std::min(text.size(), kLinkBufferSize));
  // With no zero, find gives npos and the whole text is kept.
  text = text.substr(0, text.find('\0'));
  std::size_t position = 0;
  for (;;) {
    const std::size_t equals = text.find('=', position);
    // "CSMODE=2,MASIP=x," stores both items, then finds no '=' and returns; a last item without
    // its comma is never stored.
    if (equals == std::string_view::npos || equals - position >= kMaxKey) return;
    const std::size_t comma = text.find(',', equals + 1);
    if (comma == std::string_view::npos || comma - equals - 1 >= kMaxValue) return;
    Store(text.substr(position, equals - position),
          std::string(text.substr(equals + 1, comma - equals - 1)), status);
    position = comma + 1;
  }
}

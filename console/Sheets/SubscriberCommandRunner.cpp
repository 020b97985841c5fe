/*
 * Carries out the multi-subscriber commands through SubscriberCommandPorts and builds the texts
 * they need. ApplySubscriberCommand walks the subscribers in order, queuing a session request,
 * changing the account status or both. It stops at the first failure and counts the subscribers
 * done. BuildConfigData and its field helpers turn typed addresses, ports, account and supervision
 * choice into the comma-separated configuration text, after CheckConfigAccount and CheckUpdateURL
 * have given message ids for bad input. MakeStatusChange and StatusChangeHex fill and encode the
 * status-change record, and SplitCodeURLs and JoinCodeURLs convert the stored URL list.
 */
#include "console/Sheets/SubscriberCommandRunner.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "CentralStation/Listeners/SessionRequests.h"
#include "console/Sheets/AccountCodec.h"
#include "foundation/HexText.h"
#include "foundation/TextBounds.h"

namespace {

// Indexed by the supervision combo item as hours, minutes, seconds; item 0 is also the fallback
// for an index out of range.
constexpr SupervisionChoice kSupervision[kSupervisionChoices] = {
    {0, 0, 0},  {24, 0, 0}, {1, 0, 0}, {0, 5, 0}, {0, 3, 0},
    {0, 1, 0},  {0, 1, 1},  {0, 1, 2}, {720, 0, 0}, {0, 0, 0}};

// Removes spaces and tabs only, from both ends; an all-blank text gives "".
std::string Trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const std::size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Unreadable hex gives 0 rather than a partial value.
std::uint16_t HexOrZero(const std::string& text) {
  bool ok = false;
  const std::uint16_t v = AccountCodec::HexValue(text, ok);
  return ok ? v : 0;
}

// Builds the record with MakeStatusChange and raises it through the ports.
bool RaiseStatusChange(SubscriberCommandPorts& ports, const CommandSubscriber& s,
                       std::uint32_t flag) {
  return ports.SubscriberStatusChange(MakeStatusChange(s, flag));
}

// Sets `status` when it differs; true when the subscriber has it now.
bool ChangeStatus(SubscriberCommandPorts& ports, const CommandSubscriber& s, std::uint32_t status) {
  // Only the first 12 characters of the MAC are passed, the 12-hex-digit form.
  return ports.UpdateSubscriberStatusByMAC(s.mac.substr(0, 12).c_str(), status);
}

// An address from four typed parts: "-" when all are empty; false when the
// joined text is not a dotted IPv4 address.
bool AddressField(const std::string (&parts)[4], std::string& out) {
  // The parts are joined with "." even when some are empty, so {"10","","0","1"} gives "10..0.1",
  // which inet_pton rejects; only four empty parts mean no change.
  std::string joined;
  bool anyPart = false;
  for (int i = 0; i < 4; ++i) {
    const std::string p = Trim(parts[i]);
    anyPart = anyPart || !p.empty();
    joined += (i ? "." : "") + p;
  }
  if (!anyPart) {
    out = "-";
    return true;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, joined.c_str(), &addr) != 1 || addr.s_addr == INADDR_BROADCAST)
    return false;
  out = joined;
  return true;
}

bool PortField(const std::string& text, std::string& out) {
  const std::string t = Trim(text);
  if (t.empty()) {
    out = "-";
    return true;
  }
  // Allowing at most five digits keeps stoi from overflowing; "0" and "65535" are then refused by
  // the range check.
  if (t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  const int port = std::stoi(t);
  if (port < 1 || port > 65534) return false;
  out = t;
  return true;
}

}  // namespace

SupervisionChoice SupervisionOf(int item) {
  // Negative or too-large items give the no-change entry instead of reading outside the table.
  return item >= 0 && item < kSupervisionChoices ? kSupervision[item] : kSupervision[0];
}

SubscriberStatusChangeRec MakeStatusChange(const CommandSubscriber& s, std::uint32_t flag) {
  SubscriberStatusChangeRec rec;
  // Zero-filled first so that the bounded copies leave no stray bytes after the account and MAC
  // text.
  std::memset(&rec, 0, sizeof rec);
  CopyBounded(rec.account, sizeof rec.account, s.account);
  rec.csid = static_cast<std::int16_t>(HexOrZero(s.cs));
  rec.city = static_cast<std::int16_t>(HexOrZero(s.city));
  CopyBounded(rec.mac, sizeof rec.mac, s.mac);
  rec.flag = flag;
  return rec;
}

// Wire layout: account in bytes 0..4, CS in 5..6 and city in 7..8 low byte first, MAC in 9..21,
// flag in 22..25 low byte first; a CS of 0x00AB becomes AB then 00.
std::string StatusChangeHex(const SubscriberStatusChangeRec& rec) {
  std::uint8_t bytes[kSubscriberStatusChangeSize] = {};
  std::memcpy(bytes, rec.account, 5);
  const auto cs = static_cast<std::uint16_t>(rec.csid);
  const auto city = static_cast<std::uint16_t>(rec.city);
  bytes[5] = cs & 0xFF;
  bytes[6] = cs >> 8;
  bytes[7] = city & 0xFF;
  bytes[8] = city >> 8;
  std::memcpy(bytes + 9, rec.mac, 13);
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<std::uint8_t>(rec.flag >> (8 * i));
  char hex[kSubscriberStatusChangeDigits + 1];
  BytesToHexText(bytes, sizeof bytes, hex, sizeof hex);
  return hex;
}

CommandResult ApplySubscriberCommand(SubscriberCommandPorts& ports, int command,
                                     const std::vector<CommandSubscriber>& subscribers,
                                     const CommandOptions& options, bool supervisorRole) {
  CommandResult result;
  // The target status codes depend on the role: Substitute sets 3 or 103 and Enable 1 or 101.
  const std::uint32_t substitute = supervisorRole ? 103 : 3;
  const std::uint32_t enabled = supervisorRole ? 101 : 1;
  for (const CommandSubscriber& s : subscribers) {
    std::uint8_t mac[6] = {};
    // The MAC text is converted once to six bytes for the session requests and cut to 12
    // characters for the by-MAC calls.
    MACTextToBytes(s.mac, mac);
    const std::string macText = s.mac.substr(0, 12);
    bool done = false;
    switch (command) {
      case kCmdNetworkServices:
        // The value adds 1 for Telnet and 2 for FTP, so both give 3 and neither gives 0.
        done = ports
                   .AddSessionRequest(s.id, mac, 3,
                                      static_cast<std::uint8_t>((options.telnet ? 1 : 0) +
                                                                (options.ftp ? 2 : 0)),
                                      nullptr)
                   .Ok();
        break;
      case kCmdSoftwareUpdate:
        done = ports.AddSessionRequest(s.id, mac, 5, 0, options.url.c_str()).Ok();
        break;
      case kCmdTestAlarm: {
        // Maps the combo item to the request value: Primary 0, Secondary 2, Both 1; an
        // out-of-range item falls back to Primary.
        static constexpr std::uint8_t kValues[3] = {0, 2, 1};
        const int item = options.testAlarmItem >= 0 && options.testAlarmItem < 3 ? options.testAlarmItem : 0;
        done = ports.AddSessionRequest(s.id, mac, 4, kValues[item], nullptr).Ok();
        break;
      }
      case kCmdDelete:
        // The status-change event with flag 1 is raised only after the database delete succeeded;
        // the event's own result does not change done.
        done = ports.UpdateSubscriberByMAC(macText.c_str());
        if (done) RaiseStatusChange(ports, s, 1);
        break;
      case kCmdSubstitute:
        // A subscriber already in the substitute status counts as done without a call.
        done = static_cast<std::uint32_t>(s.status) == substitute || ChangeStatus(ports, s, substitute);
        break;
      case kCmdEnable:
        if (static_cast<std::uint32_t>(s.status) == enabled) {
          done = true;
          break;
        }
        if (!ChangeStatus(ports, s, enabled)) break;
        // The database says enabled from here on: the restore event goes out
        // whether or not the request can be queued.
        done = ports.AddSessionRequest(s.id, mac, 1, 1, nullptr).Ok();
        RaiseStatusChange(ports, s, 0);
        result.partialEnable = !done;
        break;
      case kCmdConfiguration:
        done = ports.AddSessionRequest(s.id, mac, 6, 0, options.configText.c_str()).Ok();
        break;
      default:
        break;
    }
    // The first failure ends the run with complete false, and processed counts only the earlier
    // subscribers. An unknown command fails on the first subscriber, while an empty list finishes
    // complete with 0.
    if (!done) return result;
    ++result.processed;
  }
  result.complete = true;
  return result;
}

bool BuildConfigData(const ConfigFields& f, std::string& out) {
  std::string ip1, port1, ip2, port2;
  if (!AddressField(f.ip1, ip1) || !PortField(f.port1, port1) || !AddressField(f.ip2, ip2) ||
      !PortField(f.port2, port2)) {
    return false;
  }
  std::string city = "-", cs = "-", account = "-";
  const std::string a = Trim(f.account);
  // A ten-digit account is split into city, CS and account, the first two written as four
  // upper-case hex digits. A four-character account sets only the account and leaves city and CS
  // as "-". Any other non-empty length fails.
  if (a.size() == 10) {
    AccountCodec::TenDigitParts parts;
    if (!AccountCodec::SplitTenDigit(a, parts)) return false;
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(parts.city));
    city = text;
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(parts.cs));
    cs = text;
    account = parts.account;
  } else if (a.size() == 4) {
    account = a;
  } else if (!a.empty()) {
    return false;
  }
  std::string supervision = "-,-,-";
  // Item 1 gives "024,00,00" and item 8 "720,00,00"; item 0 keeps "-,-,-".
  if (f.supervisionItem > 0 && f.supervisionItem < kSupervisionChoices) {
    const SupervisionChoice c = SupervisionOf(f.supervisionItem);
    char text[16];
    std::snprintf(text, sizeof text, "%03d,%02d,%02d", c.hours, c.minutes, c.seconds);
    supervision = text;
  }
  const std::string fields[] = {ip1, port1, ip2, port2, city, cs, account};
  bool anySet = supervision != "-,-,-";
  std::string text;
  for (const std::string& field : fields) {
    anySet = anySet || field != "-";
    text += field + ",";
  }
  // All ten fields at "-" means nothing would change, so no text is produced.
  if (!anySet) return false;
  out = text + supervision;
  return true;
}

int CheckConfigAccount(const std::string& text, bool tenDigitField) {
  const std::string t = Trim(text);
  if (t.empty()) return 0;
  if (tenDigitField) {
    // Only the length and the leading six zeros are checked here; the characters are left to the
    // dialog's validators and SplitTenDigit.
    if (t.size() != 10) return 710;
    return t.compare(0, 6, "000000") == 0 ? 711 : 0;
  }
  return t.size() == 4 ? 0 : 623;
}

int CheckUpdateURL(const std::string& url) {
  const std::string u = Trim(url);
  if (u.empty()) return 538;
  if (u.size() > kGetCodeTextMax || u.find(';') != std::string::npos) return -1;
  for (const char* scheme : {"http://", "https://"}) {
    const std::size_t n = std::strlen(scheme);
    if (u.size() > n && u.compare(0, n, scheme) == 0 &&
        u.find_first_of(" \t\r\n") == std::string::npos) {
      return 0;
    }
  }
  return -1;
}

std::vector<std::string> SplitCodeURLs(const std::string& text) {
  std::vector<std::string> urls;
  std::size_t start = 0;
  // Looping while start is at most the size also takes the piece after the last ";"; "a;;b" gives
  // {"a", "b"} and "" gives nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) urls.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return urls;
}

std::string JoinCodeURLs(const std::vector<std::string>& urls) {
  std::string text;
  for (const std::string& u : urls) {
    // Stops at the first URL that would pass 1023 characters with its ";", so that URL and every
    // later one are left out, even shorter ones.
    if (text.size() + u.size() + 1 > 1023) break;
    text += u + ";";
  }
  return text;
}

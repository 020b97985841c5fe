#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CommonSVCMonComm/StatusCommands.h"
#include "data/DbId.h"
#include "data/DbStatus.h"

// The commands the accounts sheet applies to several subscribers at once
// (SubscriberCommand): session requests queued for the communicators,
// account status changes, or both. Free of widgets.

enum SubscriberCommand : int {
  kCmdNetworkServices = 1,  // session request type 3: 1 telnet + 2 FTP
  kCmdSoftwareUpdate = 2,   // type 5 with the URL
  kCmdTestAlarm = 3,        // type 4: 0 primary, 2 secondary, 1 both
  kCmdDelete = 4,           // deleted in the database, then a status change (flag 1)
  kCmdSubstitute = 5,       // account status 3 (supervisor role 103)
  kCmdEnable = 6,           // status 1 (101), type 1 value 1, a status change (flag 0)
  kCmdConfiguration = 8,    // type 6 with the configuration-change text
};

// A copy of one selected row.
struct CommandSubscriber {
  DbId id = DbId::None();
  std::int32_t status = 0;
  std::string mac;  // 12 hex digits
  std::string city, cs;  // "%04X"
  std::string account;   // 4 characters
};

// What the runner calls. The real one (CommandPorts.h) goes to the
// session requests, PData and the engine or the status link.
class SubscriberCommandPorts {
 public:
  virtual ~SubscriberCommandPorts() = default;
  // The new request's id, as ::AddSessionRequest answers it.
  virtual DbResult<DbId> AddSessionRequest(DbId subscriberId, const std::uint8_t mac[6],
                                           int type, std::uint8_t value, const char* text) = 0;
  virtual bool UpdateSubscriberByMAC(const char* macText) = 0;
  virtual bool UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status) = 0;
  // Raises the subscriber's status-change event.
  virtual bool SubscriberStatusChange(const SubscriberStatusChangeRec& rec) = 0;
};

// The options the dialog collected.
struct CommandOptions {
  bool telnet = false, ftp = false;
  std::string url;
  int testAlarmItem = 0;   // 0 Primary, 1 Secondary, 2 Both
  std::string configText;  // from BuildConfigData
};

// The outcome of a run.
struct CommandResult {
  int processed = 0;      // subscribers done before the first failure
  bool complete = false;  // every subscriber done
  // Enable only: the failing subscriber's status was changed (and its
  // event raised) but its session request failed.
  bool partialEnable = false;
};

// Applies `command` to the subscribers in order and stops at the first one
// that fails. A subscriber already in the target status counts as done for
// Substitute and Enable, with no call. `supervisorRole` gives the status
// codes 103 and 101.
CommandResult ApplySubscriberCommand(SubscriberCommandPorts& ports, int command,
                                     const std::vector<CommandSubscriber>& subscribers,
                                     const CommandOptions& options, bool supervisorRole);

// The status-change record of a subscriber: account, CS and city read as
// hex (0 when not readable), MAC, flag; zero-filled first.
SubscriberStatusChangeRec MakeStatusChange(const CommandSubscriber& s, std::uint32_t flag);
// The 52 upper-case hex digits of the record's 26 wire bytes (CS, city and
// flag little-endian).
std::string StatusChangeHex(const SubscriberStatusChangeRec& rec);

// The typed fields of the configuration command.
struct ConfigFields {
  std::string ip1[4], port1, ip2[4], port2;
  std::string account;  // empty, 4 characters, or 10 digits
  int supervisionItem = 0;  // 0 "No change" .. 9 "None"
};
// The ten comma-separated fields of the configuration-change text; "-" for
// a field that does not change. An address is "-" only when all its parts
// are empty; a port only when empty. False, and no text, when nothing is to
// change, an address is not a valid IPv4 address, a port is outside
// 1..65534 or the account is neither empty, 4 characters nor 10 digits.
bool BuildConfigData(const ConfigFields& fields, std::string& out);
// The supervision choices: hours, minutes, seconds of item 1..9.
struct SupervisionChoice {
  int hours, minutes, seconds;
};
inline constexpr int kSupervisionChoices = 10;
SupervisionChoice SupervisionOf(int item);

// The account check before the configuration text is built: 0 when the
// trimmed text fits the field (10 characters, not starting "000000", or 4
// characters, or empty), else the message's string id (711, 710 or 623).
int CheckConfigAccount(const std::string& text, bool tenDigitField);

// The software-update URL: 0 when usable; 538 when empty; -1 when it is not
// an absolute http or https address of at most kGetCodeTextMax characters
// without ";" (the communicator would be sent a different or unsafe URL).
int CheckUpdateURL(const std::string& url);

// The stored URL list ("GETCODEURL_": each URL followed by ";"). Empty
// pieces are skipped, so a doubled separator loses nothing after it.
std::vector<std::string> SplitCodeURLs(const std::string& text);
// The list joined for storage: each URL and ";" while the text stays within
// 1023 characters.
std::string JoinCodeURLs(const std::vector<std::string>& urls);

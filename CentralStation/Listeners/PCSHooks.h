#pragma once
#include <cstdint>
#include <functional>

#include "CentralStation/Receiver/ReceiverIdentity.h"

struct JournalTicket;

// Direct mode 1: whether an alarm like the one received is already queued.
enum class DuplicateCheck {
  kNothingQueued,  // the queue is empty: nothing to compare with
  kNotDuplicate,
  kDuplicate,      // a queued record has the same city, CSID, account, sequence and type
  // Such a record is held back until the journal keeps it: the repeat's
  // reply waits for the first's entry, and goes only once it is kept.
  kDuplicateNotKeptYet,
};

// Direct mode 1: what an abort or update did to its delayed alarm.
enum class DelayedChange {
  kNoMatch,   // no row matches (an update then becomes a new alarm)
  kApplied,   // aborted, or updated
  kLate,      // the automation already has it: aborted or updated late
  kFinished,  // the row was finished before: a duplicate abort or update
};

// Direct mode 1: what a ping found among the delayed alarms.
enum class PingAnswer {
  kNoMatch,   // no row waits for this MAC
  kQueued,    // the row's stored reply is handed back and its alarm queued again
  kFinished,  // the row was finished before: a duplicate ping
};

// What the communicator listeners and message handling ask of the
// central-station dispatcher and the network-service link. The dispatcher
// fills these when it exists; each unset hook has the stated answer, which
// is what a receiver without a dispatcher does.
struct PCSDispatcherHooks {
  // Readiness before a TCP client is accepted or a UDP datagram is read.
  // Unset: ready.
  std::function<bool()> csReady;
  // This receiver's identity at the network service, whose receiver and
  // group numbers the alarms and event alarms carry. Unset: that of a
  // receiver never configured (numbers 0).
  std::function<ReceiverIdentity()> identity;
  // The city and CSID check of alarms, supervision and registrations.
  // Unset: accepted.
  std::function<bool(std::uint16_t city, std::uint16_t csid)> acceptCityCSID;
  // After a FULL acknowledgement of a voice alarm has been sent: the
  // 16-byte acknowledgement and the request's MAC. Unset: nothing.
  std::function<void(const std::uint8_t ack[16], const std::uint8_t mac[6])> voiceEvent;
  // Direct mode 1: is an alarm with this city, CSID, account, sequence and
  // type already queued? For kDuplicateNotKeptYet `firstKept` receives the
  // wait for the first one's journal entry. Unset: nothing queued.
  std::function<DuplicateCheck(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                               std::uint16_t sequence, std::uint16_t type,
                               JournalTicket& firstKept)>
      checkDuplicateAlarm;
  // Direct mode 1: abort or update of a delayed alarm by its 41-byte body.
  // Unset: no match.
  std::function<DelayedChange(const std::uint8_t* body, int bodyLength)> abortDelayedAlarm;
  // The update also carries the sender's MAC text (a new alarm is made
  // from an update that matches nothing).
  std::function<DelayedChange(const std::uint8_t* body, int bodyLength, const char* macText)>
      updateDelayedAlarm;
  // Direct mode 1: a ping from `mac`. Unless no row matches, the matching
  // delayed alarm's stored message replaced message[capacity] (its length
  // in `length`). Unset: no match.
  std::function<PingAnswer(const std::uint8_t mac[6], std::uint8_t* message, int capacity,
                           int& length)>
      pingRetry;
  // A type-1 alarm over TCP: is its reply held until the automation has
  // acknowledged it (automation mode 1 with AUTO_ACK_MODE_ 1)? Unset: no.
  std::function<bool()> holdAlarmReply;
};

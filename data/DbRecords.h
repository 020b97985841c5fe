#pragma once
#include <cstddef>
#include <cstdint>

#include "data/DbId.h"
#include "data/DbTime.h"

// Records the subscriber, site and version procedures fill or take.

// The database version record: version text, second text, time.
struct DBVersionInfo {
  char version[20] = {};
  char text[20] = {};
  SystemTime time;
};

// One subscriber row as held in memory (value-initialised before a fill).
// Status: 0 deleted, 1 enabled, 3 substitutable; site rows the same plus 100.
struct SubscriberRec {
  std::int32_t status = 0;
  std::int32_t supervisionSeconds = 0;  // 0 or less: none
  SystemTime lastTime;
  std::uint8_t mac[6] = {};
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  char account[5] = {};                 // four hex digits
  std::int32_t supervisionState = 0;    // 1 comm fail
  std::int32_t lookupValue = 0;
  char ipText[17] = {};
  char versionText[20] = {};            // "65535.65535.65535" = unknown
  DbId subscriberId{0};                 // none when negative
  std::int32_t receiveStatus = 0;
  char16_t statusText[200] = {};
};

// A supervision row: a SubscriberRec of which only the MAC, CSID, city,
// account, supervision state and (partner receive checks) receive status
// are filled.
using CommFailRec = SubscriberRec;

// One line of the console's latest-messages list.
struct LatestMessageRec {
  char line[60] = {};    // at most 59 characters
  char second[50] = {};  // at most 49 characters
};

// A subscriber's cipher material: the key data and the Blowfish schedule made
// from key bytes 128 to 255.
struct SubscriberKeys {
  static constexpr std::size_t kKeySize = 256;
  static constexpr std::size_t kPArraySize = 72;
  static constexpr std::size_t kSBoxSize = 4096;
  std::uint8_t keyData[kKeySize] = {};
  std::uint8_t pArray[kPArraySize] = {};
  std::uint8_t sBoxes[kSBoxSize] = {};
};

// The secure key blob: a 16-byte vector and the AES-enciphered key data.
constexpr std::size_t kSecureKeyBlobSize = 288;

// The registration message body the subscriber and site saves read: city
// (bytes 2-3), CSID (4-5), account (6-7), all big-endian; supervision time
// (24-27); key data (36-291).
constexpr std::size_t kRegistrationRecSize = 292;
constexpr std::size_t kRegistrationKeyOffset = 36;
constexpr std::size_t kRegistrationSupervisionOffset = 24;

// This receiver's site as engine start hands it over.
struct SiteRec {
  char macText[13] = {};
  std::int32_t siteType = 0;         // 101 receiver, 201 supervisor
  char16_t siteName[50] = {};
  std::int16_t receiverNumber = 0;
  std::int16_t groupNumber = 0;
  std::uint8_t registration[28] = {};  // the RegistrationRec bytes 0 to 27
};

// The site row read back by MAC.
struct SiteInfoRec {
  DbId siteId{0};
  char firstText[256] = {};   // site name
  char secondText[17] = {};   // last IP
  SystemTime time;            // last heard
  std::int32_t value = 0;     // supervision seconds
  std::uint16_t firstU16 = 0;   // column 7: receiver number
  std::uint16_t secondU16 = 0;  // column 6: group number
  char account[5] = {};
  char installerKey[11] = {};  // 10 characters; empty when none is stored
};

// Supervision time (hours 16-bit big-endian, minutes, seconds) in seconds;
// FF FF FF FF gives 0.
std::int32_t SupervisionTimeToSeconds(const std::uint8_t time[4]);

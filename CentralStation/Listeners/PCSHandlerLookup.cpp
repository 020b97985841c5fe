// Look-up: the sender's subscriber record and key data.
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/Trace.h"

// Direct mode returns kNotLookedUp and leaves keys null, so Known() stays false for every request
// in that mode.
SubscriberLookup LookUpSubscriber(PCSRequest& r) {
  if (DirectMode != 0) {
    TracePrintf(0, "PCS: MAC %.13s data in from %.17s %.20s", r.macText, r.info.peerIP,
                OriginText(r.header.Origin()));
    return SubscriberLookup::kNotLookedUp;
  }
  // The keys are allocated before the call so the database can fill them in place.
  r.keys = std::make_unique<SubscriberKeys>();
  bool keysValid = false;
  const DbResult<int> found =
      PData::GetAllSubscriberParams(r.Mac(), r.subscriber, r.keys.get(), keysValid);
  // Any status the switch does not name counts as a database that is down.
  SubscriberLookup lookup = SubscriberLookup::kDatabaseDown;
  switch (found.status()) {
    case DbStatus::kOk:
      lookup = SubscriberLookup::kFound;
      break;
    case DbStatus::kNotFound:
      lookup = SubscriberLookup::kUnknown;
      break;
    case DbStatus::kDuplicate:  // no look-up answers these two
    case DbStatus::kRefused:
    case DbStatus::kFailed:
    case DbStatus::kNotValid:
      lookup = SubscriberLookup::kDatabaseDown;
      break;
  }
  if (lookup != SubscriberLookup::kFound) {
    TracePrintf(0, "PCS: MAC %.13s database lookup Failed", r.macText);
    return lookup;
  }
  // The status is set only when the subscriber is found. Otherwise it stays 0, which Register
  // treats as not registered for a known sender.
  r.status = found.Value();
  TracePrintf(0, "PCS: MAC %.13s database lookup OK, subID=%g", r.macText,
              r.subscriber.subscriberId.value());
  // Keys that are not valid are dropped, so MakeCipher gets null and the request is rejected.
  if (!keysValid) r.keys.reset();
  return lookup;
}

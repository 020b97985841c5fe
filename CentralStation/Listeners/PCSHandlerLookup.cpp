// Look-up: the sender's subscriber record and key data.
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/Trace.h"

void LookUpSubscriber(PCSRequest& r) {
  if (DirectMode != 0) {
    TracePrintf(0, "PCS: MAC %.13s data in from %.17s %.20s", r.macText, r.info.peerIP,
                OriginText(r.header.Origin()));
    return;
  }
  r.keys = std::make_unique<SubscriberKeys>();
  bool keysValid = false;
  r.status = PData::GetAllSubscriberParams(r.Mac(), r.subscriber, r.keys.get(), keysValid);
  if (r.status < 0) {
    r.status = -1;
    TracePrintf(0, "PCS: MAC %.13s database lookup Failed", r.macText);
  } else {
    TracePrintf(0, "PCS: MAC %.13s database lookup OK, subID=%g", r.macText,
                r.subscriber.subscriberId);
    if (!keysValid) r.keys.reset();
  }
}

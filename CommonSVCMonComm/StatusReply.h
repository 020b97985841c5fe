#pragma once
#include <string>

#include "CommonSVCMonComm/StatusEngine.h"

// The status reply: "KEY=value," items in a fixed order, each only while
// its object exists and only while the whole text stays under 300
// characters. Returns the text without its terminating zero (the sender
// appends it). Takes the configuration-download flag (CFGREFRESH=1 stands
// in one reply only).
std::string BuildStatusReply(StatusEngine& engine);

// The dashboard text of the site check-in: the network part, ",", the
// automation part, each a language string with its English default.
std::u16string BuildDashboardText(StatusEngine& engine);

#pragma once

#include "CentralStation/Listeners/KeptReplies.h"
#include "CentralStation/Listeners/RequestWorkers.h"

class PCSListeners;
class PCSProtocol;

// What a request worker does with one whole request of a listener.

// Handles the request (HandleRecvData) and answers it: over TCP sends the
// reply (an alarm's once the journal keeps it, through the listeners' kept
// replies) and closes the connection (reset at close for a FULL acknowledgement
// of a voice alarm), or leaves a held connection to the alarm record that
// now owns it; over UDP sends the reply to the sender from the UDP socket.
// Raises the voice event after a voice alarm's acknowledgement was sent.
void ServeRequest(PCSProtocol& pcs, ClientRequest& request);

// Sends a reply that waited for the journal, and closes its connection;
// `kept` false: closes it without reply.
void SendKeptReply(PCSProtocol& pcs, KeptReply& reply, bool kept);

// A request that will not be handled (the listeners stop): a TCP connection
// is closed without reply.
void DropRequest(PCSListeners& listeners, ClientRequest& request);

#pragma once

#include "CentralStation/Listeners/RequestWorkers.h"

class PCSListeners;
class PCSProtocol;

// What a request worker does with one whole request of a listener.

// Handles the request (HandleRecvData) and answers it: over TCP sends the
// reply and closes the connection (reset at close for a FULL acknowledgement
// of a voice alarm), or leaves a held connection to the alarm record that
// now owns it; over UDP sends the reply to the sender from the UDP socket.
// Raises the voice event after a voice alarm's acknowledgement was sent.
void ServeRequest(PCSProtocol& pcs, ClientRequest& request);

// A request that will not be handled (the listeners stop): a TCP connection
// is closed without reply.
void DropRequest(PCSListeners& listeners, ClientRequest& request);

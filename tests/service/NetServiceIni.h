#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/FreePort.h"

namespace servicetest {

// The settings (ZarnPC.ini) of a whole receiver on the network service:
// `id`'s city and account with `csid`, registered, in session mode, its
// communicator listener on a free loopback port, the fake redirector at
// `redirectorPort` as every redirector and the web port, the PCS trace on,
// and `automation` (the automation output's settings, each ending in CRLF).
// The secondary role: no supervision pass over the test data's
// communicators.
inline std::string NetServiceIni(const dbtest::TestIdentity& id, std::uint16_t csid,
                                 int redirectorPort, const std::string& automation) {
  // An account makes the request link check in, whose answer gives the
  // redirector the session opens to.
  char identity[96];
  std::snprintf(identity, sizeof identity, "OVLPCITY_=%04X\r\nOVLPCS_=%04X\r\nOVLPACCOUNT_=%u\r\n",
                id.city, csid, static_cast<unsigned>(id.account));
  const std::string redirectorAt = "127.0.0.1:0;localhost:0";
  return "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
         std::to_string(testsupport::FreeLoopbackPort()) + "\r\nSTARTUP_WAIT_=500\r\n" +
         automation +
         "PCSTHISCSROLE_=2\r\nOVLCSRECEIVEMODE_=1\r\nOVLCSVPN_=0\r\nOVLREGISTERED_=1\r\n" +
         identity + "REDIRECTOR_1_1=" + redirectorAt + "\r\nREDIRECTOR_1_2=" + redirectorAt +
         "\r\nREDIRECTOR_1_3=" + redirectorAt + "\r\nWEBPORT_=" + std::to_string(redirectorPort) +
         "\r\nLOG_PCS_TRACE_=1\r\n";
}

}  // namespace servicetest

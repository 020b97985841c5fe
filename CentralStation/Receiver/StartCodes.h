#pragma once

// Start codes returned by StartEngine and shown by the hosts.
enum StartCode : int {
  kStartWinsockInit = 2001,
  kStartWinsockVersion = 2002,
  kStartSerialPort = 2003,
  kStartPortConflict = 2004,
  kStartNetworkFailure = 2005,
  kStartDHCP = 2006,
  kStartWinsockNotSupported = 2007,
  kStartWinsockInProgress = 2008,
  kStartWinsockLimit = 2009,
  kStartWinsockFault = 2010,
  kStartFirewall = 2011,
  kStartDatabase = 2012,
  kStartDatabaseNetwork = 2013,
  kStartAccountInUse = 2014,
  kStartConfigFile = 2016,
  // Not one of the system's codes, and without a text: a restart that could
  // not start a thread again (a stop gave it up and it still runs in its
  // call). RestartEngine names the thread in StartSettingError.
  kRestartIncomplete = 2017,
};

// The fixed text of a start code, or nullptr for a code without one (the
// hosts then print the number).
const char* StartCodeText(int code);

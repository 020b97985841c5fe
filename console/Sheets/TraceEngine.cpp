/*
 * Forwards the trace window's switches to the engine: the global trace object gpTrace, the central
 * station's settings, the global trace flags and the configuration file. Calls that would act on
 * gpTrace do nothing when it is absent, but the flags are still set, so a later trace picks them
 * up.
 */
#include "console/Sheets/TraceEngine.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Trace.h"

bool EngineTrace::HasTrace() const { return gpTrace.Get() != nullptr; }

void EngineTrace::SetSink(bool on, TraceSink* sink) {
  // When off, nullptr goes in place of the sink, so the trace drops its live copy.
  if (clsTrace* trace = gpTrace.Get()) trace->SetWindow(on, on ? sink : nullptr);
}

bool EngineTrace::AutomationIP() const {
  CentralStation* station = gpCentralStation.Get();
  // With no central station yet this answers false.
  return station && station->Settings().GetAutomationMode() == 1;
}

bool EngineTrace::LogPcsTrace() const { return ::LogPcsTrace; }

void EngineTrace::SetMessageTrace(bool on) {
  // The flag is stored even when no trace object exists.
  MessageTraceOn.store(on);
  if (clsTrace* trace = gpTrace.Get()) {
    trace->SetEnabled(on);
    trace->SetFileTrace(on);
  }
}

void EngineTrace::SetMacLogging(bool on) { MacLogging = on; }

void EngineTrace::SetTracedMAC(const std::uint8_t mac[6]) { TracedMAC.store(PackMAC(mac)); }

std::string EngineTrace::LastTraceMAC() const {
  // Zero-filled and bounded by its own size, so the text read is always terminated.
  char text[kSizeLastTraceMac] = {};
  ConfigFile().ReadString(kKeyLastTraceMac, text, sizeof text, kDefaultLastTraceMac, nullptr);
  return text;
}

void EngineTrace::SaveLastTraceMAC(const std::string& mac) {
  ConfigFile().WriteString(kKeyLastTraceMac, mac.c_str(), mac.size());
}

#pragma once
#include <cstdint>
#include <string>

class TraceSink;

// What the trace window switches in the engine. The real one (EngineTrace)
// goes to gpTrace, the engine's settings and the ini file; tests use fakes.
class TraceEngine {
 public:
  virtual ~TraceEngine() = default;
  virtual bool HasTrace() const = 0;
  // Registers `sink` as the trace's live copy (on) or removes it (off);
  // once an off call returns the sink is never called again.
  virtual void SetSink(bool on, TraceSink* sink) = 0;
  // The automation runs over TCP (mode 1).
  virtual bool AutomationIP() const = 0;
  // LOG_PCS_TRACE_ was set at start: the trace stays on whatever the window does.
  virtual bool LogPcsTrace() const = 0;
  // The per-message trace with the trace's enabled and file switches.
  virtual void SetMessageTrace(bool on) = 0;
  virtual void SetMacLogging(bool on) = 0;
  virtual void SetTracedMAC(const std::uint8_t mac[6]) = 0;
  // "LAST_TRACE_MAC_" (default "000000000000").
  virtual std::string LastTraceMAC() const = 0;
  virtual void SaveLastTraceMAC(const std::string& mac) = 0;
};

class EngineTrace final : public TraceEngine {
 public:
  bool HasTrace() const override;
  void SetSink(bool on, TraceSink* sink) override;
  bool AutomationIP() const override;
  bool LogPcsTrace() const override;
  void SetMessageTrace(bool on) override;
  void SetMacLogging(bool on) override;
  void SetTracedMAC(const std::uint8_t mac[6]) override;
  std::string LastTraceMAC() const override;
  void SaveLastTraceMAC(const std::string& mac) override;
};

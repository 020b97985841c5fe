#pragma once
#include "console/Sheets/MetricsTick.h"

// The engine side of the metrics window. The real one (EngineMetrics)
// reads the alarm queue's and the listeners' counters; tests use fakes.
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  virtual MetricsSnapshot Read() = 0;
  // Zeroes the resettable counters.
  virtual void Clear() = 0;
  virtual bool LogAlarms() const = 0;
  virtual void SetLogAlarms(bool on) = 0;
  virtual bool ListenersRunning() const = 0;
  virtual void SetListenersRunning(bool on) = 0;
  virtual bool AutomationServerRunning() const = 0;
  virtual void SetAutomationServerRunning(bool on) = 0;
};

// Supervision messages and processing time are not counted by the engine;
// they read 0.
class EngineMetrics final : public MetricsSource {
 public:
  MetricsSnapshot Read() override;
  void Clear() override;
  bool LogAlarms() const override;
  void SetLogAlarms(bool on) override;
  bool ListenersRunning() const override;
  void SetListenersRunning(bool on) override;
  bool AutomationServerRunning() const override;
  void SetAutomationServerRunning(bool on) override;
};

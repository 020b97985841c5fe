/*
 * Adapts the engine's globals to the metrics window. Read fills a snapshot from the alarm queue's
 * atomic counters and the PCS listeners. Anything absent is left at the snapshot defaults, so
 * queueSize stays -1 without a queue. Clear zeroes the same resettable atomics, and the switches
 * map to a global logging flag, the listeners' stop flag and the automation server.
 */
#include "console/Sheets/MetricsSource.h"

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"

MetricsSnapshot EngineMetrics::Read() {
  MetricsSnapshot s;
  if (AlarmQueue* queue = gpAlarmQueue.Get()) {
    AlarmQueueMetrics& m = queue->Metrics();
    s.queued = m.received.load();
    s.sent = m.sent.load();
    s.deleted = m.lost.load();
    s.resent = m.retried.load();
    s.saved = m.saved.load();
    s.unsent = queue->UnsentCount();
    s.unsaved = queue->UnsavedCount();
    // Only set when a queue exists; the window leaves the queue label unchanged while this stays
    // -1.
    s.queueSize = static_cast<std::int64_t>(queue->Count());
  }
  if (PCSProtocol* pcs = PCSProtocol::Instance()) {
    s.clientRequests = static_cast<std::uint32_t>(pcs->Listeners().clientRequests.load());
    s.openSockets = pcs->Listeners().openConnections.load();
  }
  return s;
}

void EngineMetrics::Clear() {
  if (AlarmQueue* queue = gpAlarmQueue.Get()) {
    AlarmQueueMetrics& m = queue->Metrics();
    // Unsent, unsaved, queue length and open connections are live counts and are not reset.
    for (auto* counter : {&m.received, &m.sent, &m.lost, &m.retried, &m.saved}) counter->store(0);
  }
  if (PCSProtocol* pcs = PCSProtocol::Instance()) pcs->Listeners().clientRequests.store(0);
}

// The leading :: selects the global flag rather than this member function of the same name.
bool EngineMetrics::LogAlarms() const { return ::LogAlarms; }
void EngineMetrics::SetLogAlarms(bool on) { ::LogAlarms = on; }

bool EngineMetrics::ListenersRunning() const {
  PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && !pcs->Listeners().stop.load();
}

void EngineMetrics::SetListenersRunning(bool on) {
  PCSProtocol* pcs = PCSProtocol::Instance();
  if (!pcs) return;
  if (on) pcs->Start();
  else pcs->Stop();
}

bool EngineMetrics::AutomationServerRunning() const {
  MASProtocol* mas = gpMASProtocol.Get();
  // The server counts as running exactly while it reports a nonzero bound port.
  return mas && mas->BoundPort() != 0;
}

void EngineMetrics::SetAutomationServerRunning(bool on) {
  MASProtocol* mas = gpMASProtocol.Get();
  if (!mas) return;
  if (on) mas->ServerStartup();
  else mas->ServerStop();
}

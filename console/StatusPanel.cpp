/*
 * Turns one set of status inputs and the alert memory into updates for the service, automation,
 * automation-over-IP and network buttons, and also works out the system and database buttons. A
 * state memory changes only through Trouble, Restore or the database's own restore. As a result,
 * the local alert is set once when a state turns bad and cleared once when it turns good.
 * ComputeStatusPanel picks the inputs, then runs Automation before NetworkService. Any field that
 * a case leaves unset stays empty, so that part of the button keeps what it showed.
 */
#include "console/StatusPanel.h"

namespace {

ButtonUpdate Shown(int status, PanelText text) { return ButtonUpdate{true, status, text}; }

// Only visibility is set; status and text stay empty, so the button keeps its last colour and text
// for when it is shown again.
ButtonUpdate Hidden() {
  ButtonUpdate update;
  update.visible = false;
  return update;
}

void Automation(const StatusInputs& in, StatusPanelView& view, AlertMemory& memory) {
  // Example: on 1 with mode 0 (or the stopped inputs' mode -1) matches neither branch below, so
  // both updates stay empty and both buttons keep their last state.
  if (in.automationOn != 0 || in.automationMode != 0) {
    if (in.automationMode == 2) {
      if (in.automationUp != 0) {
        view.automation = Shown(kStatusOK, {320, u"Automation OK"});
        Restore(memory, memory.automationOK);
      } else {
        view.automation = Shown(kStatusFailure, {319, u"Auto OffLine"});
        Trouble(memory, memory.automationOK);
      }
      view.mas = Hidden();
    } else if (in.automationMode == 1) {
      if (in.masConnected != 0) {
        view.mas = Shown(kStatusOK, {567, u"Auto IP OK"});
        Restore(memory, memory.autoIPOK);
      } else {
        view.mas = Shown(kStatusFailure, {566, u"Auto IP OffLine"});
        Trouble(memory, memory.autoIPOK);
      }
      view.automation = Hidden();
    }
    return;
  }
  // Manual mode is yellow but counts as a good automation state, so it clears an alert left by
  // "Auto OffLine".
  view.automation = Shown(kStatusWarning, {294, u"Manual Mode"});
  Restore(memory, memory.automationOK);
  view.mas = Hidden();
}

// The network-service button's status and text; visibility is decided by
// the caller.
void NetworkService(const StatusInputs& in, bool shown, StatusPanelView& view, AlertMemory& memory) {
  auto set = [&view](int status, PanelText text) {
    view.network.status = status;
    view.network.text = text;
  };
  if (in.optionMask != 0 || in.receiveMode == 2) {
    // Receive mode 0 shows the private LAN as good whatever linkState holds; link states other
    // than 16, 256 and 512 set nothing.
    if (in.receiveMode == 0) {
      set(kStatusOK, {321, u"Private LAN"});
      Restore(memory, memory.privateOK);
      return;
    }
    if (in.linkState == 512) {
      set(kStatusFailure, {322, u"Orvalink Blocked"});
      Trouble(memory, memory.privateOK);
    } else if (in.linkState == 16) {
      set(kStatusOK, {323, u"Orvalink OK"});
      Restore(memory, memory.privateOK);
    } else if (in.linkState == 256 && in.lastGoodIP == 0) {
      set(kStatusFailure, {266, u"IP Offline"});
      Trouble(memory, memory.privateOK);
    } else if (in.linkState == 256) {
      if (in.registered != 0) {
        set(kStatusWarning, {381, u"Connecting"});
      } else {
        set(kStatusWarning, {302, u"Not Registered"});
      }
      Restore(memory, memory.privateOK);
    }
    return;
  }
  set(kStatusFailure, {553, u"Private LAN Offline"});
  // With the button hidden (supervisor, service stopped), the offline state changes neither
  // privateOK nor the alert.
  if (shown) Trouble(memory, memory.privateOK);
}

}  // namespace

StatusInputs ServiceStoppedInputs() {
  StatusInputs in;
  in.automationOn = -1;
  in.automationMode = -1;
  in.automationUp = -1;
  in.optionMask = -1;
  in.linkState = -1;
  return in;
}

void Trouble(AlertMemory& memory, bool& stateOK) {
  if (!stateOK) return;
  memory.localAlert = true;
  stateOK = false;
}

void Restore(AlertMemory& memory, bool& stateOK) {
  if (stateOK) return;
  memory.localAlert = false;
  stateOK = true;
}

StatusPanelView ComputeStatusPanel(const StatusInputs& given, const PanelContext& context,
                                   AlertMemory& memory) {
  StatusPanelView view;
  StatusInputs in = given;
  bool networkShown = !context.supervisor;
  if (context.monitor && !context.serviceConnected) {
    view.service = Shown(kStatusWarning, {640, u"Service Stopped"});
    view.mas.visible = false;
    view.automation.visible = false;
    view.network.visible = false;
    networkShown = false;
    // The alert raised for a button now hidden is cleared, while its memory stays bad.
    if (memory.localAlert && (!memory.automationOK || !memory.privateOK || !memory.autoIPOK)) {
      memory.localAlert = false;
    }
    in = ServiceStoppedInputs();
    view.reconnect = true;
  } else {
    view.service = Hidden();
    view.network.visible = networkShown;
  }
  // With the stopped inputs, Automation matches no mode and leaves the hidden buttons alone;
  // NetworkService takes the receive-mode-0 branch and restores privateOK.
  Automation(in, view, memory);
  // Always false while the service is stopped, since those inputs have receiveMode 0.
  view.testButtonShown = in.receiveMode != 0 && in.registered != 0;
  NetworkService(in, networkShown, view, memory);
  return view;
}

SystemView ComputeSystemButton(int systemStatus, bool monitor) {
  // -1, the service not answering, counts as good.
  if (systemStatus == 0 || systemStatus == -1) return {kStatusOK, {756, u"System OK"}};
  const PanelText text = monitor ? PanelText{753, u"SVC System Trouble"} : PanelText{753, u"System Trouble"};
  return {systemStatus == 16 ? kStatusWarning : kStatusFailure, text};
}

DatabaseView ComputeDatabaseButton(bool connected, int mirrorState, AlertMemory& memory) {
  if (!connected) {
    Trouble(memory, memory.databaseOK);
    return {kStatusFailure, {324, u"Database Failure"}};
  }
  DatabaseView view{kStatusOK, {325, u"Database OK"}};
  // The restore is written out here so that freshConnection is set only on the change from failure
  // to connected, not on every good test.
  if (!memory.databaseOK) {
    memory.localAlert = false;
    memory.databaseOK = true;
    view.freshConnection = true;
  }
  // Example: -1 gives the mirror error and -2 the witness error, both yellow, while databaseOK
  // stays good.
  if (mirrorState == -1) {
    view.status = kStatusWarning;
    view.text = {751, u"Database Mirror Error"};
  } else if (mirrorState < 0) {
    view.status = kStatusWarning;
    view.text = {752, u"Database Witness Error"};
  }
  return view;
}

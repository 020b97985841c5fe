/*
 * Checks the console's status-panel computation and its tick schedule. Each test builds
 * StatusInputs and a PanelContext, then calls ComputeStatusPanel, or the system and database
 * button helpers, and checks each button's status, text id and visibility. The same AlertMemory is
 * passed to every call, so the tests run calls in sequence to check alerts that depend on what
 * came before: raised when a trouble begins, not raised again once silenced, and cleared when the
 * trouble ends. The last test runs TickSchedule.Next for forty ticks and records which ticks fire
 * each plan.
 */
#include <gtest/gtest.h>

#include "console/StatusPanel.h"
#include "console/TickSchedule.h"

namespace {

// All three fields false is the context these tests call engine mode. Other tests set the first
// field for the service-stopped case and the third for the supervisor case.
PanelContext EngineMode() { return PanelContext{false, false, false}; }

// Inputs under which the automation row reports OK with no alert, as the first test's first call
// checks. Each test then changes one field to raise a trouble.
StatusInputs SerialUp() {
  StatusInputs in;
  in.automationOn = 1;
  in.automationMode = 2;
  in.automationUp = 1;
  in.optionMask = 1;
  in.receiveMode = 0;
  return in;
}

// memory.localAlert is the alert the panel raises. The test clears it by hand to stand for the
// operator's click.
TEST(StatusPanelTest, AlertSoundsOnceATroubleStartsAndStopsWhenItEnds) {
  AlertMemory memory;
  StatusInputs in = SerialUp();
  ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_FALSE(memory.localAlert);

  // Dropping automationUp is the new trouble: the status becomes failure with text 319, and the
  // alert is raised.
  in.automationUp = 0;
  StatusPanelView view = ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_TRUE(memory.localAlert);
  EXPECT_EQ(view.automation.status, kStatusFailure);
  EXPECT_EQ(view.automation.text->id, 319);
  // Silenced by a click, the same trouble does not raise it again.
  memory.localAlert = false;
  ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_FALSE(memory.localAlert);

  // With the trouble over, an alert that is still set is cleared by the computation itself, not by
  // the test.
  in.automationUp = 1;
  memory.localAlert = true;
  view = ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_FALSE(memory.localAlert);
  EXPECT_EQ(view.automation.status, kStatusOK);
}

// Two troubles at once: automation down, plus receive mode 1 with link state 512, which the
// network table below maps to a failure with an alert. Both OK flags in memory drop. Restoring
// only automation clears localAlert even though privateOK stays false, so the second trouble does
// not hold the alert.
TEST(StatusPanelTest, TheFirstRestoreSilencesTwoTroubles) {
  AlertMemory memory;
  StatusInputs in = SerialUp();
  in.automationUp = 0;
  in.receiveMode = 1;
  in.linkState = 512;
  ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_TRUE(memory.localAlert);
  EXPECT_FALSE(memory.automationOK);
  EXPECT_FALSE(memory.privateOK);
  in.automationUp = 1;
  ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_FALSE(memory.localAlert);
  EXPECT_FALSE(memory.privateOK);
}

// With the first context field set and the second clear, only the service button shows, as a
// warning with text 640. The view asks for a reconnect, a pending alert is dropped, and the test
// button stays hidden. Setting the second field as well hides the service button and stops the
// reconnect request.
TEST(StatusPanelTest, ServiceStoppedShowsOnlyTheServiceButtonAndReconnects) {
  AlertMemory memory;
  memory.localAlert = true;
  memory.autoIPOK = false;
  const StatusPanelView view = ComputeStatusPanel(SerialUp(), PanelContext{true, false, false}, memory);
  EXPECT_EQ(view.service.visible, true);
  EXPECT_EQ(view.service.status, kStatusWarning);
  EXPECT_EQ(view.service.text->id, 640);
  EXPECT_EQ(view.automation.visible, false);
  EXPECT_EQ(view.mas.visible, false);
  EXPECT_EQ(view.network.visible, false);
  EXPECT_TRUE(view.reconnect);
  EXPECT_FALSE(memory.localAlert);
  EXPECT_FALSE(view.testButtonShown);

  const StatusPanelView answered = ComputeStatusPanel(SerialUp(), PanelContext{true, true, false}, memory);
  EXPECT_EQ(answered.service.visible, false);
  EXPECT_FALSE(answered.reconnect);
  EXPECT_EQ(answered.automation.visible, true);
}

// Each row starts from fresh memory and default inputs, so the alert column shows what a single
// call raises. A changes value of false (receive mode 1, link state 300) means the network row
// leaves its status unset. Receive mode 0 with option mask 1 gives OK 321. Option mask 0 with
// receive mode 0 gives failure 553 with an alert.
TEST(StatusPanelTest, NetworkServiceLinkRows) {
  struct Case {
    int receiveMode, linkState;
    std::uint32_t lastGoodIP;
    int registered, optionMask;
    bool changes;
    int status, textId;
    bool alert;
  };
  const Case cases[] = {
      {1, 512, 0, 0, 1, true, kStatusFailure, 322, true},
      {1, 16, 0, 0, 1, true, kStatusOK, 323, false},
      {1, 256, 0, 0, 1, true, kStatusFailure, 266, true},
      {1, 256, 0x0100007F, 1, 1, true, kStatusWarning, 381, false},
      {1, 256, 0x0100007F, 0, 1, true, kStatusWarning, 302, false},
      {1, 300, 0, 0, 1, false, 0, 0, false},
      {0, 512, 0, 0, 1, true, kStatusOK, 321, false},
      {2, 16, 0, 0, 0, true, kStatusOK, 323, false},
      {0, 0, 0, 0, 0, true, kStatusFailure, 553, true},
  };
  for (const Case& c : cases) {
    // The text id labels each row in failure output; the row that changes nothing uses 0.
    SCOPED_TRACE(c.textId);
    AlertMemory memory;
    StatusInputs in;
    in.receiveMode = c.receiveMode;
    in.linkState = c.linkState;
    in.lastGoodIP = c.lastGoodIP;
    in.registered = c.registered;
    in.optionMask = c.optionMask;
    const StatusPanelView view = ComputeStatusPanel(in, EngineMode(), memory);
    EXPECT_EQ(view.network.status.has_value(), c.changes);
    if (c.changes) {
      EXPECT_EQ(*view.network.status, c.status);
      EXPECT_EQ(view.network.text->id, c.textId);
    }
    EXPECT_EQ(memory.localAlert, c.alert);
  }
}

// The same default inputs give failure 553 with an alert in engine mode. Here they hide the button
// and raise nothing, yet the text is still set.
TEST(StatusPanelTest, SupervisorHidesTheNetworkButtonAndRaisesNoAlertForIt) {
  AlertMemory memory;
  StatusInputs in;  // option mask 0, receive mode 0
  const StatusPanelView view = ComputeStatusPanel(in, PanelContext{false, false, true}, memory);
  EXPECT_EQ(view.network.visible, false);
  EXPECT_EQ(view.network.text->id, 553);
  EXPECT_FALSE(memory.localAlert);
}

// Default inputs (automation off) give text 294 as a warning and leave the mas button hidden.
// Switching automation on in mode 1 moves the text to the mas button (566), hides the automation
// button and raises the alert.
TEST(StatusPanelTest, ManualModeIsYellowAndAutomationIPUsesTheMasButton) {
  AlertMemory memory;
  StatusInputs in;
  StatusPanelView view = ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_EQ(view.automation.text->id, 294);
  EXPECT_EQ(view.automation.status, kStatusWarning);
  EXPECT_EQ(view.mas.visible, false);
  in.automationOn = 1;
  in.automationMode = 1;
  view = ComputeStatusPanel(in, EngineMode(), memory);
  EXPECT_EQ(view.mas.text->id, 566);
  EXPECT_EQ(view.automation.visible, false);
  EXPECT_TRUE(memory.localAlert);
}

// ComputeSystemButton maps 0 to OK, 16 to a warning and 5 to a failure; -1 gives text 756, and the
// flag adds the SVC prefix. ComputeDatabaseButton raises the alert when the database is down. The
// next up call reports a fresh connection and clears the alert, while a further up call does not,
// so freshConnection marks only the first call after a failure. Negative codes pick texts 751 and
// 752.
TEST(StatusPanelTest, SystemAndDatabaseButtons) {
  EXPECT_EQ(ComputeSystemButton(0, false).status, kStatusOK);
  EXPECT_EQ(ComputeSystemButton(-1, true).text.id, 756);
  EXPECT_EQ(ComputeSystemButton(16, false).status, kStatusWarning);
  EXPECT_EQ(ComputeSystemButton(5, true).status, kStatusFailure);
  EXPECT_EQ(std::u16string(ComputeSystemButton(5, true).text.text), u"SVC System Trouble");
  EXPECT_EQ(std::u16string(ComputeSystemButton(5, false).text.text), u"System Trouble");

  AlertMemory memory;
  EXPECT_EQ(ComputeDatabaseButton(false, 0, memory).text.id, 324);
  EXPECT_TRUE(memory.localAlert);
  const DatabaseView back = ComputeDatabaseButton(true, -1, memory);
  EXPECT_TRUE(back.freshConnection);
  EXPECT_FALSE(memory.localAlert);
  EXPECT_EQ(back.text.id, 751);
  EXPECT_FALSE(ComputeDatabaseButton(true, 0, memory).freshConnection);
  EXPECT_EQ(ComputeDatabaseButton(true, -3, memory).text.id, 752);
}

// With the flag true, database status fires every sixth tick starting at the eighth, site check-in
// fires every twentieth tick, and evenTick follows the tick's parity. With the flag false,
// check-in never fires.
TEST(TickScheduleTest, DatabaseStatusAndSiteCheckinTicks) {
  TickSchedule schedule;
  std::vector<int> database, checkin;
  for (int tick = 1; tick <= 40; ++tick) {
    const TickPlan plan = schedule.Next(true);
    EXPECT_EQ(plan.evenTick, tick % 2 == 0);
    if (plan.databaseStatus) database.push_back(tick);
    if (plan.siteCheckin) checkin.push_back(tick);
  }
  EXPECT_EQ(database, (std::vector<int>{8, 14, 20, 26, 32, 38}));
  EXPECT_EQ(checkin, (std::vector<int>{20, 40}));

  TickSchedule engineMode;
  for (int tick = 1; tick <= 40; ++tick) EXPECT_FALSE(engineMode.Next(false).siteCheckin);
}

}  // namespace

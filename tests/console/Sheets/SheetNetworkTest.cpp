/*
 * Tests the network sheet against fake settings and a refresh counter, together with two free
 * helpers, FirewallMayBlock and IsPrivateServerAddress. The sheet tests cover loading stored
 * values, the all-or-nothing save with its messages and stored fields, and which port groups show
 * for each role and receive mode. They also cover how a missing MAC is shown, the Specify boxes,
 * and the form layout at two screen sizes, with screenshots saved. The firewall helper is run
 * against a recording backend that counts any attempt to add a program. The address helper is
 * checked against plain lists of accepted and refused strings.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Tools/FirewallBackend.h"
#include "console/Sheets/SheetNetwork.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/console/Sheets/support/FieldChecks.h"

namespace {

// writes counts every setter call, even a SetWebPort that ignores its value. A failed save can
// therefore be checked as one that reached no setter.
struct FakeNet final : NetworkSettings {
  bool HasNetwork() const override { return true; }
  bool HasPCSProtocol() const override { return true; }
  bool HasControlServer() const override { return true; }
  std::string GetODPrivateURL() const override { return privateUrl; }
  void SetODPrivateURL(const std::string& u) override { privateUrl = u; ++writes; }
  std::string GetHostName() const override { return "zarn-1"; }
  int GetWebPort() const override { return webPort; }
  // Only a positive port replaces the stored one, so 0 or less leaves 443.
  void SetWebPort(int p) override { if (p > 0) webPort = p; ++writes; }
  std::string GetPCMAC() const override { return pcMac; }
  std::string GetAdapterMAC() const override { return adapterMac; }
  std::string GetIPAddressList() const override { return addresses; }
  int GetListenPort() const override { return listenPort; }
  void SetListeningPort(int p) override { listenPort = p; ++writes; }
  std::string GetListeningIP() const override { return listenIP; }
  void SetListeningIP(const std::string& ip) override { listenIP = ip; ++writes; }
  int GetControlPort() const override { return controlPort; }
  void SetControlServerPort(int p) override { controlPort = p; ++writes; }
  std::string GetControlIP() const override { return controlIP; }
  void SetControlServerIP(const std::string& ip) override { controlIP = ip; ++writes; }
  int GetReceiveMode() const override { return mode; }
  bool FirewallBlocking() const override { return blocking; }
  std::string privateUrl, listenIP = "10.0.0.2", controlIP = "0.0.0.0";
  std::string pcMac = "02A4E7000001", adapterMac = "02a4e7000002", addresses = "10.0.0.2";
  int webPort = 443, listenPort = 80, controlPort = 7777, mode = 1, writes = 0;
  bool blocking = false;
};

struct Refresh final : EngineCommands {
  void SendAutoTest() override {}
  void SendConfigRefresh(bool) override { ++refreshes; }
  void ClearAlarmQueue() override {}
  int refreshes = 0;
};

TEST(SheetNetworkTest, LoadsTheStoredValues) {
  FakeSheetHost host;
  FakeNet net;
  // With blocking on, the firewall label shows.
  net.blocking = true;
  Refresh refresh;
  SheetNetwork sheet(host, net, refresh);
  EXPECT_TRUE(sheet.chkListenIPSpec->isChecked());
  EXPECT_EQ(sheet.txtListeningIP->text(), "10.0.0.2");
  EXPECT_FALSE(sheet.chkControlServerIPSpec->isChecked());
  // Any address: the edit stays in its row, empty and disabled.
  EXPECT_FALSE(sheet.txtControlServerIP->isHidden());
  EXPECT_FALSE(sheet.txtControlServerIP->isEnabled());
  EXPECT_TRUE(sheet.txtControlServerIP->text().isEmpty());
  EXPECT_EQ(sheet.txtWebPort->text(), "443");
  EXPECT_FALSE(sheet.lblFirewall->isHidden());
  EXPECT_FALSE(sheet.btnSaveNetworkChanges->isEnabled());
}

TEST(SheetNetworkTest, SaveIsAllOrNothing) {
  struct Case {
    const char *listenIP, *listenPort, *webPort, *privateServer;
    bool spec;
    bool ok;
    std::size_t messages;
    const char* storedListenIP;
    int storedWebPort;
  } cases[] = {
      {"10.0.0.3", "81", "65535", "", true, true, 0, "10.0.0.3", 65535},
      {"", "81", "", "", false, true, 0, "0.0.0.0", 443},          // unchecked: any address; empty web port ignored
      {"10.0.0.3", "81", "65536", "", true, false, 1, "10.0.0.2", 443},
      {"localhost", "81", "444", "private.example", true, true, 0, "127.0.0.1", 444},
      {"localhostx", "0x", "", "", true, false, 2, "10.0.0.2", 443},
      {"10.0.0.3", "81", "444", "http://x/\r\n", true, false, 1, "10.0.0.2", 443},
  };
  // Each case starts with fresh fakes. A failing case stores nothing, not even the fields that
  // were valid, and sends no refresh, while a good case refreshes once. A non-numeric port
  // together with a bad address name gives two messages, and a private server with a scheme and a
  // line break is refused.
  for (const Case& c : cases) {
    FakeSheetHost host;
    FakeNet net;
    Refresh refresh;
    SheetNetwork sheet(host, net, refresh);
    sheet.chkListenIPSpec->setChecked(c.spec);
    sheet.txtListeningIP->setText(c.listenIP);
    sheet.txtListeningPort->setText(c.listenPort);
    sheet.txtWebPort->setText(c.webPort);
    sheet.txtODPrivateIP->setText(c.privateServer);
    EXPECT_EQ(sheet.SaveNetworkSheet(), c.ok) << c.listenIP;
    EXPECT_EQ(host.messages.size(), c.messages) << c.listenIP;
    EXPECT_EQ(net.listenIP, c.storedListenIP) << c.listenIP;
    EXPECT_EQ(net.webPort, c.storedWebPort) << c.listenIP;
    if (!c.ok) {
      EXPECT_EQ(net.writes, 0);
    }
    EXPECT_EQ(refresh.refreshes, c.ok ? 1 : 0);
    // The sheet shows what is stored.
    EXPECT_EQ(sheet.txtWebPort->text().toInt(), net.webPort);
  }
}

TEST(SheetNetworkTest, GroupsFollowRoleAndReceiveMode) {
  struct Case {
    bool supervisor;
    int mode;
    bool in, out;
  } cases[] = {{false, 0, true, false}, {false, 1, true, true}, {false, 2, false, true}, {true, 1, false, false}};
  // For a non-supervisor, mode 0 shows only the incoming ports, mode 1 both groups and mode 2 only
  // the outgoing ports. A supervisor sees neither group, and the network group always shows.
  for (const Case& c : cases) {
    FakeSheetHost host;
    host.supervisor = c.supervisor;
    FakeNet net;
    net.mode = c.mode;
    Refresh refresh;
    SheetNetwork sheet(host, net, refresh);
    EXPECT_EQ(!sheet.GroupInMessagePorts->isHidden(), c.in) << c.mode;
    EXPECT_EQ(!sheet.GroupOutMessagePorts->isHidden(), c.out) << c.mode;
    EXPECT_FALSE(sheet.GroupNetwork->isHidden());
  }
}

// The PC MAC and the adapter's MAC show themselves, or why there is none.
TEST(SheetNetworkTest, TheMacsShowThemselvesOrWhyThereIsNone) {
  struct Case {
    const char *pcMac, *adapterMac, *shownPcMac, *shownAdapterMac;
  } cases[] = {
      {"02A4E7000001", "02a4e7000002", "02A4E7000001", "02a4e7000002"},
      {"000000000000", "", "Not set (PC_ORVALINK_MAC_)",
       "None: no Ethernet adapter, nor one with the listening address"},
      {"", "02a4e7000002", "Not set (PC_ORVALINK_MAC_)", "02a4e7000002"},
  };
  for (const Case& c : cases) {
    FakeSheetHost host;
    FakeNet net;
    // A PC MAC that is all zeros or empty shows the not-set note, and an empty adapter MAC shows
    // its own note. Any other value is shown as stored, with its case kept.
    net.pcMac = c.pcMac;
    net.adapterMac = c.adapterMac;
    Refresh refresh;
    SheetNetwork sheet(host, net, refresh);
    EXPECT_EQ(sheet.txtMACAddress->text(), c.shownPcMac) << c.pcMac;
    EXPECT_EQ(sheet.txtAdapterMAC->text(), c.shownAdapterMac) << c.adapterMac;
  }
}

// Unchecking a Specify box leaves its edit in the row, empty and disabled;
// checking it enables the edit again.
TEST(SheetNetworkTest, ASpecifyBoxEnablesItsEditInItsRow) {
  FakeSheetHost host;
  FakeNet net;
  Refresh refresh;
  SheetNetwork sheet(host, net, refresh);
  sheet.show();
  // Clicking unchecks the listening box. The edit stays visible but disabled and emptied, and the
  // change enables Save.
  sheet.chkListenIPSpec->click();
  EXPECT_FALSE(sheet.chkListenIPSpec->isChecked());
  EXPECT_TRUE(sheet.txtListeningIP->isVisible());
  EXPECT_FALSE(sheet.txtListeningIP->isEnabled());
  EXPECT_TRUE(sheet.txtListeningIP->text().isEmpty());
  EXPECT_TRUE(sheet.btnSaveNetworkChanges->isEnabled());
  // Checking the control server box, which was unchecked at load, enables its edit.
  sheet.chkControlServerIPSpec->click();
  EXPECT_TRUE(sheet.txtControlServerIP->isVisible());
  EXPECT_TRUE(sheet.txtControlServerIP->isEnabled());
}

// Every field of the sheet has its label beside it and is as wide as what
// it holds; the buttons keep their own size. Seen at the two usual screen
// sizes, with data in every field.
TEST(SheetNetworkTest, EveryFieldIsLabelledAndSizedToWhatItHolds) {
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
    // SCOPED_TRACE tags each failure with the width of the screen size being checked.
    SCOPED_TRACE(size.width());
    FakeSheetHost host;
    FakeNet net;
    // The fields are filled with long values so that the sizing checks measure real content.
    net.controlIP = "192.168.100.200";
    net.addresses = "192.168.100.200\n10.0.0.2\n172.16.254.1";
    net.privateUrl = "od-private.station.example";
    Refresh refresh;
    SheetNetwork sheet(host, net, refresh);
    sheet.resize(size);
    sheet.show();
    for (QGroupBox* group : {sheet.GroupInMessagePorts, sheet.GroupOutMessagePorts, sheet.GroupNetwork}) {
      auto* form = qobject_cast<QFormLayout*>(group->layout());
      ASSERT_NE(form, nullptr);
      // Every form row needs a field with a visible label to its left. The label may be a QLabel
      // or a check box, and either must have text.
      for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        ASSERT_NE(field, nullptr) << qPrintable(group->title()) << " row " << row << " has no field";
        QWidget* label = form->labelForField(field->widget());
        ASSERT_NE(label, nullptr) << qPrintable(group->title()) << " row " << row << " has no label";
        const auto* text = qobject_cast<QLabel*>(label);
        const auto* box = qobject_cast<QCheckBox*>(label);
        // A label that is neither a QLabel nor a QCheckBox counts as empty.
        EXPECT_FALSE(text != nullptr ? text->text().isEmpty() : box == nullptr || box->text().isEmpty())
            << qPrintable(group->title()) << " row " << row << " has an empty label";
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(field->widget()->isVisible()) << qPrintable(group->title()) << " row " << row;
        EXPECT_LT(label->geometry().right(), field->widget()->geometry().left());
      }
    }
    const QString digits = QStringLiteral("0123456789");
    for (QLineEdit* port : {sheet.txtListeningPort, sheet.txtControlServerPort, sheet.txtWebPort}) {
      // Ports must fit the widest five-digit text, addresses a full dotted address, and
      // display-only fields their own text.
      ExpectSizedToItsText(sheet, *port, LongestText(*port, digits, 5));
    }
    for (QLineEdit* address : {sheet.txtListeningIP, sheet.txtControlServerIP}) {
      ExpectSizedToItsText(sheet, *address, QStringLiteral("255.255.255.255"));
    }
    for (QLineEdit* shown : {sheet.txtMACAddress, sheet.txtAdapterMAC, sheet.txtHostName, sheet.txtODPrivateIP}) {
      ExpectSizedToItsText(sheet, *shown, shown->text());
    }
    ExpectSizedToItsText(sheet, *sheet.memoIPAddress, QStringLiteral("192.168.100.200"));
    for (QPushButton* button : {sheet.btnSaveNetworkChanges, sheet.btnCancelNetworkChanges}) {
      // A button wider than its size hint has been stretched by the layout.
      EXPECT_LE(button->width(), button->sizeHint().width()) << qPrintable(button->text()) << " is stretched";
    }
    EXPECT_TRUE(sheet.grab().save(
        folder + QStringLiteral("/sheet-network-%1x%2.png").arg(size.width()).arg(size.height())));
  }
  // No MAC to show and any address for the control server: the notes are
  // whole, the address edit empty in its row.
  FakeSheetHost host;
  FakeNet net;
  net.pcMac = "000000000000";
  net.adapterMac = "";
  Refresh refresh;
  SheetNetwork sheet(host, net, refresh);
  sheet.resize(1280, 800);
  sheet.show();
  for (QLineEdit* note : {sheet.txtMACAddress, sheet.txtAdapterMAC}) {
    // Each note's text plus 8 pixels must fit within the edit's width, so that the note is not cut
    // off.
    EXPECT_LE(note->fontMetrics().horizontalAdvance(note->text()) + 8, note->width()) << qPrintable(note->text());
  }
  EXPECT_TRUE(sheet.txtControlServerIP->isVisible());
  EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-network-no-mac.png")));
}

// A firewall that records whether anything tried to change it.
struct RecordingFirewall final : FirewallBackend {
  struct Profile final : FirewallProfile {
    // Each profile refers back to its backend, so the values it reports follow the backend's
    // flags, and any AddApplication call is counted there.
    explicit Profile(RecordingFirewall& fw) : fw_(fw) {}
    int32_t GetEnabled(bool& e) override { e = fw_.on; return kFwOk; }
    int32_t FindApplication(const std::string&, bool& found, bool& enabled) override {
      found = fw_.listed;
      // A listed program always reports as enabled, so only listed decides the outcome.
      enabled = true;
      return kFwOk;
    }
    int32_t AddApplication(const std::string&, const std::string&) override { ++fw_.adds; return kFwOk; }
    RecordingFirewall& fw_;
  };
  int32_t OpenProfile(std::unique_ptr<FirewallProfile>& p) override {
    // fail makes opening the profile fail before any profile exists.
    if (fail) return kFwFail;
    p = std::make_unique<Profile>(*this);
    return kFwOk;
  }
  bool on = false, listed = false, fail = false;
  int adds = 0;
};

TEST(SheetNetworkTest, FirewallIsOnlyRead) {
  struct Case {
    bool on, listed, fail, blocks;
  } cases[] = {{false, false, false, false}, {true, true, false, false},
               {true, false, false, true},   {false, false, true, true}};
  // A block is expected when the firewall is on and the program is not listed, or when the
  // firewall cannot be opened. When it is off, or on with the program listed, there is no block.
  // No case may add the program.
  for (const Case& c : cases) {
    RecordingFirewall fw;
    fw.on = c.on;
    fw.listed = c.listed;
    fw.fail = c.fail;
    EXPECT_EQ(FirewallMayBlock(fw, "/usr/bin/PCZarn"), c.blocks);
    EXPECT_EQ(fw.adds, 0);
  }
}

TEST(SheetNetworkTest, PrivateServerAddresses) {
  // The empty string, a dotted address and host names with inner dots are accepted.
  for (const char* good : {"", "10.0.0.9", "private.example", "od-1.example.net"})
    EXPECT_TRUE(IsPrivateServerAddress(good)) << good;
  // Refused are a scheme, a space, a line break, a leading dot, a double dot and a path.
  for (const char* bad : {"http://x", "a b", "x\r\n", "javascript:alert(1)", ".x", "x..y", "x/userlogin.aspx"})
    EXPECT_FALSE(IsPrivateServerAddress(bad)) << bad;
}

}  // namespace

/*
 * Shows and edits the incoming listening and control-server ports and addresses, the outgoing web
 * port and the private server address, next to read-only host facts: the two MACs, the host name,
 * the address list and a firewall warning. LoadNetworkSheet fills each group that the settings
 * report as present, shows or hides the port groups by supervisor role or receive mode, and
 * disables Save and Cancel; while loading_ is set, edits are not counted. SaveNetworkSheet checks
 * every field, shows one message for each bad one, stores either all values or none, asks for a
 * configuration refresh on success, and always loads the sheet again.
 */
#include "console/Sheets/SheetNetwork.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/Sheets/AddressListMemo.h"
#include "console/Sheets/AutomationSettings.h"
#include "console/Sheets/FieldWidth.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/Checks.h"

namespace {

// What the MAC rows show where there is no MAC: the receiver's own MAC
// toward the network service is not configured (it is sent as
// 000000000000 then), or no adapter qualifies for the site's MAC.
const QString kPcMacNotSet = QStringLiteral("Not set (PC_ORVALINK_MAC_)");
const QString kNoAdapterMac = QStringLiteral("None: no Ethernet adapter, nor one with the listening address");

QLineEdit* PortEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  // Only digits, at most five, can be typed, so "99999" still gets in; the range is checked on
  // save by PortValue.
  edit->setMaxLength(5);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  FitToCharacters(*edit, 5);
  return edit;
}

// An address edit: as wide as a dotted address; while its Specify box is
// off it stays in its row, empty and disabled, saying what applies.
QLineEdit* AddressEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  // The placeholder is what shows while the Specify box is off and the field is empty.
  edit->setPlaceholderText(QStringLiteral("every address"));
  FitToCharacters(*edit, 15);
  return edit;
}

QLineEdit* ReadOnlyEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  return edit;
}

// A read-only field as wide as its text, with a blank's room after it so
// that no style's frame comes near its last letter.
void ShowReadOnly(QLineEdit& edit, const QString& text) {
  edit.setText(text);
  FitToText(edit, text + QLatin1Char(' '));
}

void ShowAddress(QCheckBox* box, QLineEdit* edit, const std::string& ip) {
  // An empty address, or one that IsAnyAddress accepts, counts as unspecified: the box is off and
  // the edit is empty and disabled, showing its placeholder.
  const bool any = ip.empty() || IsAnyAddress(ip);
  box->setChecked(!any);
  edit->setText(any ? QString() : QString::fromStdString(ip));
  edit->setEnabled(!any);
}

// A configured MAC of zeros only is the unset default.
bool IsUnsetMac(const std::string& mac) { return mac.find_first_not_of('0') == std::string::npos; }

// A port text: true with 0 for an empty one, else 1..65535.
bool PortValue(const QLineEdit* edit, int& port) {
  const QString t = edit->text().trimmed();
  // toInt gives 0 for text that is not a number. Example: "   " is accepted as 0, while "70000"
  // and "0" are refused by IsValidPort.
  port = t.isEmpty() ? 0 : t.toInt();
  return t.isEmpty() || IsValidPort(port);
}

}  // namespace

SheetNetwork::SheetNetwork(SheetHost& host, NetworkSettings& settings, EngineCommands& commands,
                           QWidget* parent)
    : QWidget(parent), host_(host), settings_(settings), commands_(commands) {
  setWindowTitle(Tr(218, u"Network"));
  auto* layout = new QVBoxLayout(this);
  GroupInMessagePorts = new QGroupBox(Tr(418, u"Incoming Message IP/Ports"), this);
  auto* in = new QFormLayout(GroupInMessagePorts);
  // Fields stay at their size hint, so the widths set by FitToCharacters hold.
  in->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  txtListeningPort = PortEdit(GroupInMessagePorts);
  chkListenIPSpec = new QCheckBox(Tr(755, u"Specify IP Address"), GroupInMessagePorts);
  txtListeningIP = AddressEdit(GroupInMessagePorts);
  txtControlServerPort = PortEdit(GroupInMessagePorts);
  chkControlServerIPSpec = new QCheckBox(Tr(755, u"Specify IP Address"), GroupInMessagePorts);
  txtControlServerIP = AddressEdit(GroupInMessagePorts);
  in->addRow(Tr(419, u"Listening Port"), txtListeningPort);
  in->addRow(chkListenIPSpec, txtListeningIP);
  in->addRow(Tr(420, u"Tarvoss Connect Port"), txtControlServerPort);
  in->addRow(chkControlServerIPSpec, txtControlServerIP);
  layout->addWidget(GroupInMessagePorts);

  GroupOutMessagePorts = new QGroupBox(Tr(421, u"Outgoing Message Ports"), this);
  auto* out = new QFormLayout(GroupOutMessagePorts);
  out->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  txtWebPort = PortEdit(GroupOutMessagePorts);
  out->addRow(Tr(422, u"Web Port"), txtWebPort);
  layout->addWidget(GroupOutMessagePorts);

  GroupNetwork = new QGroupBox(Tr(250, u"Network Properties"), this);
  auto* props = new QFormLayout(GroupNetwork);
  props->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  txtMACAddress = ReadOnlyEdit(GroupNetwork);
  txtAdapterMAC = ReadOnlyEdit(GroupNetwork);
  txtHostName = ReadOnlyEdit(GroupNetwork);
  memoIPAddress = AddressListMemo(GroupNetwork);
  txtODPrivateIP = new QLineEdit(GroupNetwork);
  txtODPrivateIP->setMaxLength(253);
  FitToCharacters(*txtODPrivateIP, 24);
  props->addRow(Tr(548, u"PC Orvalink MAC Address"), txtMACAddress);
  props->addRow(QStringLiteral("Adapter MAC Address"), txtAdapterMAC);
  props->addRow(Tr(622, u"Host Name"), txtHostName);
  props->addRow(QStringLiteral("IP Addresses"), memoIPAddress);
  props->addRow(Tr(547, u"Orvalink Direct Private Server IP Address"), txtODPrivateIP);
  layout->addWidget(GroupNetwork);

  lblFirewall = new QLabel(Tr(701, u"FireWall Blocking"), this);
  lblFirewall->setStyleSheet(QStringLiteral("color:red"));
  lblFirewall->hide();
  layout->addWidget(lblFirewall);
  auto* buttons = new QHBoxLayout;
  btnSaveNetworkChanges = new QPushButton(QStringLiteral("Save"), this);
  btnCancelNetworkChanges = new QPushButton(Tr(203, u"Cancel"), this);
  buttons->addWidget(btnSaveNetworkChanges);
  buttons->addWidget(btnCancelNetworkChanges);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  // Shared by every edit and box; while loading_ is set, nothing is marked as changed.
  auto changed = [this] { if (!loading_) SetNetworkChanged(true); };
  for (QLineEdit* e : {txtListeningPort, txtListeningIP, txtControlServerPort, txtControlServerIP,
                       txtWebPort, txtODPrivateIP}) {
    connect(e, &QLineEdit::textEdited, this, changed);
  }
  for (auto [box, edit] : {std::pair{chkListenIPSpec, txtListeningIP},
                           std::pair{chkControlServerIPSpec, txtControlServerIP}}) {
    // Unchecking clears and disables the address; focus moves to it only when it is visible.
    connect(box, &QCheckBox::clicked, this, [edit = edit, changed](bool on) {
      edit->setEnabled(on);
      if (!on) edit->clear();
      if (on && edit->isVisible()) edit->setFocus();
      changed();
    });
  }
  connect(btnSaveNetworkChanges, &QPushButton::clicked, this, [this] { SaveNetworkSheet(); });
  connect(btnCancelNetworkChanges, &QPushButton::clicked, this, &SheetNetwork::LoadNetworkSheet);
  // Loaded at construction so the sheet starts with the stored values.
  LoadNetworkSheet();
}

void SheetNetwork::LoadNetworkSheet() {
  loading_ = true;
  // Each group is filled only when the settings report that part as present; otherwise its widgets
  // keep what they showed.
  if (settings_.HasNetwork()) {
    txtODPrivateIP->setText(QString::fromStdString(settings_.GetODPrivateURL()));
    ShowReadOnly(*txtHostName, QString::fromStdString(settings_.GetHostName()));
    txtWebPort->setText(QString::number(settings_.GetWebPort()));
    const std::string pcMac = settings_.GetPCMAC();
    const std::string adapterMac = settings_.GetAdapterMAC();
    // The read-only fields are as wide as what they show.
    ShowReadOnly(*txtMACAddress, IsUnsetMac(pcMac) ? kPcMacNotSet : QString::fromStdString(pcMac));
    ShowReadOnly(*txtAdapterMAC, adapterMac.empty() ? kNoAdapterMac : QString::fromStdString(adapterMac));
    memoIPAddress->setPlainText(QString::fromStdString(settings_.GetIPAddressList()));
    // Only read: showing the sheet never changes the host's firewall.
    lblFirewall->setVisible(settings_.FirewallBlocking());
  }
  if (settings_.HasPCSProtocol()) {
    txtListeningPort->setText(QString::number(settings_.GetListenPort()));
    ShowAddress(chkListenIPSpec, txtListeningIP, settings_.GetListeningIP());
  }
  if (settings_.HasControlServer()) {
    txtControlServerPort->setText(QString::number(settings_.GetControlPort()));
    ShowAddress(chkControlServerIPSpec, txtControlServerIP, settings_.GetControlIP());
  }
  // A supervisor hides both port groups. Otherwise mode 0 shows only the incoming group, mode 1
  // shows both, mode 2 shows only the outgoing one, and any other mode shows neither.
  if (host_.SupervisorRole()) {
    GroupInMessagePorts->hide();
    GroupOutMessagePorts->hide();
  } else {
    const int mode = settings_.GetReceiveMode();
    GroupInMessagePorts->setVisible(mode == 0 || mode == 1);
    GroupOutMessagePorts->setVisible(mode == 1 || mode == 2);
  }
  // Cleared before SetNetworkChanged, so the sheet ends unchanged and its buttons are off.
  loading_ = false;
  SetNetworkChanged(false);
}

void SheetNetwork::SetNetworkChanged(bool changed) {
  btnSaveNetworkChanges->setEnabled(changed);
  btnCancelNetworkChanges->setEnabled(changed);
}

bool SheetNetwork::SaveNetworkSheet() {
  const QString error = Tr(403, u"Error");
  bool ok = true;
  std::string listenIP, controlIP;
  const std::string listenText = chkListenIPSpec->isChecked() ? txtListeningIP->text().toStdString() : "0.0.0.0";
  const std::string controlText =
      chkControlServerIPSpec->isChecked() ? txtControlServerIP->text().toStdString() : "0.0.0.0";
  // Every check runs even after a failure, so each bad field gets its own message.
  if (!ListeningAddress(listenText, listenIP)) {
    host_.ShowMessage(error, Tr(624, u"Invalid Listening IP Address."));
    ok = false;
  }
  if (!ListeningAddress(controlText, controlIP)) {
    host_.ShowMessage(error, Tr(624, u"Invalid Listening IP Address."));
    ok = false;
  }
  int listenPort = 0, controlPort = 0, webPort = 0;
  // Each port that fails PortValue shows its own message; an empty port is stored as 0.
  for (auto [edit, port] : {std::pair{txtListeningPort, &listenPort},
                            std::pair{txtControlServerPort, &controlPort},
                            std::pair{txtWebPort, &webPort}}) {
    if (!PortValue(edit, *port)) {
      host_.ShowMessage(error, Tr(748, u"Invalid Port Number."));
      ok = false;
    }
  }
  const std::string privateServer = txtODPrivateIP->text().trimmed().toStdString();
  if (!IsPrivateServerAddress(privateServer)) {
    host_.ShowMessage(error, QStringLiteral("Invalid Private Server Address."));
    ok = false;
  }
  // Only when every check passed is anything stored; the refresh follows the last setter.
  if (ok) {
    settings_.SetListeningIP(listenIP);
    settings_.SetControlServerIP(controlIP);
    settings_.SetListeningPort(listenPort);
    settings_.SetControlServerPort(controlPort);
    settings_.SetWebPort(webPort);
    settings_.SetODPrivateURL(privateServer);
    commands_.SendConfigRefresh(true);
  }
  // Runs on failure too, so after a refused save the fields show the stored values again.
  LoadNetworkSheet();
  return ok;
}

#pragma once
#include <QWidget>

#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/NetworkSettings.h"
#include "console/Sheets/SheetHost.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The network sheet: this PC's network identity, the communicator
// listeners' and the control server's address and port, the web port and
// the direct mode's private server. The PC MAC (PC_ORVALINK_MAC_) and the
// adapter's MAC, by which the site is registered, each say so where there
// is none. An address edit stays in its row, empty and disabled, while its
// Specify box is off. Save checks every field and stores all
// of them or none, then asks for the configuration refresh; the sheet is
// loaded again in every case. The main window calls LoadNetworkSheet when
// the sheet is shown. Ports must outlive it.
class SheetNetwork final : public QWidget {
 public:
  SheetNetwork(SheetHost& host, NetworkSettings& settings, EngineCommands& commands,
               QWidget* parent = nullptr);

  void LoadNetworkSheet();
  bool SaveNetworkSheet();

  QGroupBox* GroupInMessagePorts;
  QLineEdit* txtListeningPort;
  QCheckBox* chkListenIPSpec;
  QLineEdit* txtListeningIP;
  QLineEdit* txtControlServerPort;
  QCheckBox* chkControlServerIPSpec;
  QLineEdit* txtControlServerIP;
  QGroupBox* GroupOutMessagePorts;
  QLineEdit* txtWebPort;
  QGroupBox* GroupNetwork;
  QLineEdit* txtMACAddress;
  QLineEdit* txtAdapterMAC;
  QLineEdit* txtHostName;
  QPlainTextEdit* memoIPAddress;
  QLineEdit* txtODPrivateIP;
  QLabel* lblFirewall;
  QPushButton* btnSaveNetworkChanges;
  QPushButton* btnCancelNetworkChanges;

 private:
  void SetNetworkChanged(bool changed);

  SheetHost& host_;
  NetworkSettings& settings_;
  EngineCommands& commands_;
  bool loading_ = false;
};

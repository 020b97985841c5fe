#pragma once
#include <QFuture>
#include <QWidget>
#include <optional>
#include <vector>

#include "console/Sheets/AccountsPresenter.h"
#include "console/Sheets/CodeURLStore.h"
#include "console/Sheets/InstallKey.h"
#include "console/Sheets/SubscriberCommandRunner.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class SubscriberPageModel;

// The accounts sheet: the subscribers (sites in the supervisor role) one
// page at a time, three lists with counters, sort orders, searches,
// paging, recovery mode, clearing the database, the export and the
// multi-subscriber command buttons. Pages are read on a worker; the sheet
// never waits for one. Every port must outlive the sheet.
//
// The main window calls ShowSheet when the sheet becomes visible, Tick on
// every 2 s timer tick while it is visible, and ExportSubscribers from the
// Tools menu.
class SheetAccountManagement final : public QWidget {
  Q_OBJECT
 public:
  SheetAccountManagement(SheetHost& host, AccountsData& data, AccountsEngine& engine,
                         SubscriberCommandPorts& commands, CodeURLStore& urls,
                         InstallKeyStore& keys, QWidget* parent = nullptr);
  // Waits for a page read still running.
  ~SheetAccountManagement() override;

  void ShowSheet();
  // After a language change: the grid's headings, the list kinds and the
  // sort choices in the new language.
  void Retranslate();
  void Tick();
  void ExportSubscribers();
  // The commands' dialog for the selected rows (603 without a selection).
  void SendSubscriberCommand(int command);

  AccountsPresenter& Presenter() { return presenter_; }
  SubscriberPageModel* Model() const { return model_; }

  // The controls, for the main window's translation and for tests.
  QTableView* TopSubscriberGrid;
  QGroupBox* RadioGroupAccounts;
  QButtonGroup* accountButtons;
  QLabel* lblActiveSubCount;
  QLabel* lblCommFailSubCount;
  QLabel* lblSubSubCount;
  QGroupBox* GroupBoxSortBy;
  QComboBox* cmbSortBy;
  QGroupBox* GroupBoxSearch;
  QLineEdit* txtMACTrace;
  QLineEdit* txtFindCity;
  QLineEdit* txtFindCS;
  QLineEdit* txtFindAccount;
  QPushButton* btnFindMAC;
  QLabel* lblNotFound;
  QLabel* lblDatabaseError;
  QPushButton* btnRefreshSubscribers;
  QPushButton* btnRecoveryMode;
  QPushButton* btnClearDatabase;
  QLabel* lblPageNum;
  QPushButton* btnFirst;
  QPushButton* btnPrev;
  QPushButton* btnNext;
  QPushButton* btnLast;
  QGroupBox* GroupBoxCommands;
  QPushButton* commandButtons[7];

 signals:
  // A page read arrived and was shown (or dropped as stale).
  void pageArrived();
  // The recovery mode shown changed (the status panel's "R").
  void recoveryModeShown(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RefreshAccountSummary();
  void StartGetSubscribers();
  void OnDataReady(SubscriberSearchRequest request);
  void EndSubscriberRead();
  void ShowPageNumber();
  void ShowFoundRow(int row);
  void ShowRecoveryMode(bool on);
  void ShowCommandButtons();
  void FillAccountKinds();
  void FillSortChoices();
  void RecoveryModeClick();
  void ClearDatabaseClick();
  void FindClick();
  std::vector<CommandSubscriber> SelectedSubscribers() const;

  SheetHost& host_;
  AccountsData& data_;
  AccountsEngine& engine_;
  SubscriberCommandPorts& commands_;
  CodeURLStore& urls_;
  InstallKeyStore& keys_;
  AccountsPresenter presenter_;
  SubscriberPageModel* model_;
  std::vector<QFuture<SubscriberSearchRequest>> reads_;
  // After an arrow key rolled over to another page: the row to put the
  // cursor on when it arrives (0 the first, -1 the last).
  std::optional<int> pendingRow_;
};

// Gives each direct child of `container` the container's enabled state,
// and so on down through child group boxes. (A child disabled on its own
// is enabled again with its group.)
void EnableGroupChildren(QWidget* container);

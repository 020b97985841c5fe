#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QVBoxLayout>

#include "CentralStation/Receiver/EngineSettings.h"
#include "console/ConsoleSheets.h"
#include "console/AboutBoxes.h"
#include "console/GridModels.h"
#include "console/LanguageFiles.h"
#include "console/MainWindow.h"
#include "console/Texts.h"
#include "console/WebLinks.h"
#include "console/WindowTitle.h"
#include "foundation/ConfigFile.h"
#include "foundation/Language.h"
#include "foundation/Locales.h"
#include "foundation/Network.h"
#include "foundation/Product.h"
#include "platform/Paths.h"

namespace {

// The setting that holds the network service's home page address.
constexpr char kKeyHomePage[] = "HOMEPAGE_URL_";

QAction* AddItem(QMenu* menu, int id, const char16_t* caption, const char* name) {
  QAction* action = menu->addAction(Text(id, caption));
  action->setObjectName(QString::fromLatin1(name));
  action->setProperty("tag", id);
  action->setProperty("english", QString::fromUtf16(caption));
  return action;
}

// A top-level menu, translated again with the items.
QMenu* AddMenu(QMenuBar* bar, int id, const char16_t* caption) {
  QMenu* menu = bar->addMenu(Text(id, caption));
  menu->menuAction()->setProperty("tag", id);
  menu->menuAction()->setProperty("english", QString::fromUtf16(caption));
  return menu;
}

// The audit log in a read-only window of its own.
void ShowTextFile(QWidget* parent, const QString& path, const QString& caption) {
  QDialog dialog(parent);
  dialog.setWindowTitle(caption);
  auto* view = new QPlainTextEdit(&dialog);
  view->setReadOnly(true);
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) view->setPlainText(QString::fromUtf8(file.read(1 << 20)));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(view);
  dialog.resize(640, 420);
  dialog.exec();
}

}  // namespace

void MainWindow::BuildMenus() {
  QMenu* file = AddMenu(menuBar(), 210, u"File");
  QAction* print = AddItem(file, 226, u"Printer Setup", "mnuPrint");
  connect(print, &QAction::triggered, this, [this] {
    QPrinter printer;
    QPageSetupDialog dialog(&printer, this);
    dialog.exec();
  });
  mnuLogout_ = AddItem(file, 252, u"Log In", "mnuLogout");
  connect(mnuLogout_, &QAction::triggered, this, [this] { login_.LogoutClicked(); });
  QAction* exit = AddItem(file, 222, u"Exit", "mnuExit");
  connect(exit, &QAction::triggered, this, [this] {
    if (ConfirmExit()) QCoreApplication::exit(0);
  });

  QMenu* tools = AddMenu(menuBar(), 211, u"Tools");
  mnuFlyHelp_ = AddItem(tools, 0, u"Disable Fly-Over Help", "mnuFlyHelp");
  connect(mnuFlyHelp_, &QAction::triggered, this, [this] {
    flyOverHelp_ = !flyOverHelp_;
    mnuFlyHelp_->setText(flyOverHelp_ ? QStringLiteral("Disable Fly-Over Help")
                                      : QStringLiteral("Enable Fly-Over Help"));
  });
  mnuTrace_ = AddItem(tools, 227, u"Trace", "mnuTrace");
  connect(mnuTrace_, &QAction::triggered, this, &MainWindow::showTraceWindow);
  mnuNetTrace_ = AddItem(tools, 394, u"Network Diagnostics", "mnuNetTrace");
  connect(mnuNetTrace_, &QAction::triggered, this, &MainWindow::showNetTraceWindow);
  mnuChangePassword_ = AddItem(tools, 220, u"Change Password", "mnuChangePassword");
  connect(mnuChangePassword_, &QAction::triggered, this, [this] { login_.ChangePasswordClicked(); });
  QAction* history = AddItem(tools, 539, u"View Alarm History", "mnuViewAlarmHistory");
  connect(history, &QAction::triggered, this, [this] {
    const Network* network = gpNetwork;
    if (network == nullptr) return;
    OpenWebPage(QString::fromStdString(network->GetODPrivateURL()) + QStringLiteral("/userlogin.aspx"));
  });
  mnuViewUserLog_ = AddItem(tools, 0, u"View User Admin Log", "mnuViewUserLog");
  connect(mnuViewUserLog_, &QAction::triggered, this, [this] {
    ShowTextFile(this, QString::fromStdString(GetAppFolder()) + QStringLiteral("UserAdmin.log"),
                 QStringLiteral("UserAdmin.log"));
  });
  mnuMetrics_ = AddItem(tools, 214, u"Metrics", "mnuAutomationMetrics");
  connect(mnuMetrics_, &QAction::triggered, this, &MainWindow::showMetricsWindow);
  mnuExport_ = AddItem(tools, 682, u"Export Subscribers", "mnuExportSubscribers");
  connect(mnuExport_, &QAction::triggered, this, &MainWindow::exportSubscribers);

  mnuLanguages_ = AddMenu(menuBar(), 201, u"Languages");
  mnuLanguages_->setObjectName(QStringLiteral("mnuLanguages"));

  QMenu* help = AddMenu(menuBar(), 204, u"Help");
  QAction* home = AddItem(help, 367, u"Orvalink Home Page", "mnuOrvalinkHomePage");
  connect(home, &QAction::triggered, this, [this] {
    char address[1024] = {};
    ConfigFile().ReadString(kKeyHomePage, address, sizeof address, "", nullptr);
    OpenWebPage(QString::fromUtf8(address));
  });
  QAction* aboutData = AddItem(help, 368, u"About Database", "mnuAboutDatabase");
  connect(aboutData, &QAction::triggered, this, [this] {
    AboutDataBox box(this);
    if (box.exec() == QDialog::Accepted) QApplication::beep();
  });
  QAction* about = AddItem(help, 200, u"About", "mnuAbout");
  connect(about, &QAction::triggered, this, [this] {
    AboutBox box(this);
    if (box.exec() == QDialog::Accepted) QApplication::beep();
  });
}

void MainWindow::OpenWebPage(const QString& address) {
  const QUrl url = CheckedWebUrl(address);
  if (url.isValid() && QDesktopServices::openUrl(url)) return;
  const bool history = address.endsWith(QStringLiteral("/userlogin.aspx"));
  QMessageBox::warning(this, Text(403, u"Error"),
                       history ? Text(704, u"Could not start Alarm History thread.")
                               : Text(705, u"Could not start Orvalink Home Page thread."));
}

void MainWindow::BuildLanguagesMenu() {
  mnuLanguages_->clear();
  const QString folder = QFileInfo(QString::fromStdString(
                                       platform::DataFilePath("Resources/PCZarnRes/PCZarnRes_0409.txt")))
                             .absolutePath();
  const QStringList files = QDir(folder).entryList({QStringLiteral("PCZarnRes_*.txt")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const std::optional<int> id = LanguageIdFromFileName(name.toStdString());
    if (!id) continue;
    const LocaleEntry* entry = FindLocale(*id);
    QString caption = entry != nullptr ? QString::fromLatin1(entry->name) : QString::number(*id, 16);
    if (entry != nullptr && LocaleHandle(*entry).Get() != static_cast<locale_t>(0)) {
      const QString native = QLocale(QString::fromLatin1(entry->posixNames[0]).section('.', 0, 0)).nativeLanguageName();
      if (!native.isEmpty()) caption = native;
    }
    QAction* item = mnuLanguages_->addAction(caption);
    item->setProperty("tag", *id);
    connect(item, &QAction::triggered, this, [this, language = *id] { SetLanguage(language); });
  }
}

void MainWindow::UpdateTitle() {
  TitleInputs in;
  if (const Product* product = gpProduct; product != nullptr) in.product = product->ProductName();
  in.enterpriseMode = EnterpriseMode;
  in.directMode = DirectMode;
  in.supervisor = setup_.supervisor;
  in.monitor = setup_.engine->Monitor();
  in.hasLink = setup_.engine->HasLink();
  in.city = setup_.engine->PrimaryCity();
  in.csid = setup_.engine->PrimaryCSID();
  in.account = setup_.engine->PrimaryAccount();
  setWindowTitle(FromUtf16(BuildWindowTitle(in)));
}

void MainWindow::SetLanguage(int newId) {
  ChangeLanguage(LanguageId.load(), newId);
  Retranslate();
}

void MainWindow::Retranslate() {
  UpdateTitle();
  for (QAction* action : findChildren<QAction*>()) {
    const int id = action->property("tag").toInt();
    const QString english = action->property("english").toString();
    if (id > 0 && !english.isEmpty()) action->setText(Text(id, ToU16(english).c_str()));
  }
  for (int i = 0; i < kSheetCount; ++i) pages_->setTabText(i, SheetCaption(i));
  masStatus_.RetranslateHeadings();
  users_.RetranslateHeadings();
  if (librarySheets_ != nullptr) librarySheets_->Retranslate(pages_->currentIndex());
  UpdateStatusPanel();
  status_.ShowDatabaseStatus();
  users_.LoadUserList();
}

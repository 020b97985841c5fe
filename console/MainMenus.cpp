/*
 * Builds the main window's menus and keeps their items usable across language changes and log-ins.
 * Each item made by AddItem or AddMenu carries a text id in the property "tag" and its English
 * caption in "english"; MainWindow::Retranslate reads both. Build creates the fixed menus and
 * keeps pointers to the items that rights or the log-in state change. BuildLanguagesMenu fills the
 * Languages menu from the language files it finds, and ApplyRights shows or hides items and sets
 * the log-in item's caption. Web pages open through OpenWebPage, which shows an error when an
 * address fails its check or cannot be opened.
 */
#include "console/MainMenus.h"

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

#include "console/AboutBoxes.h"
#include "console/LanguageFiles.h"
#include "console/MainWindow.h"
#include "console/Texts.h"
#include "console/WebLinks.h"
#include "foundation/ConfigFile.h"
#include "foundation/Locales.h"
#include "foundation/Network.h"
#include "foundation/Product.h"
#include "platform/Paths.h"

namespace {

// The setting that holds the network service's home page address.
constexpr char kKeyHomePage[] = "HOMEPAGE_URL_";

// The stored id and English caption let Retranslate recaption the item in a new language; with id
// 0, Retranslate leaves the item alone.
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
  // The dialog is modal: exec returns only once the window is closed.
  QDialog dialog(parent);
  dialog.setWindowTitle(caption);
  auto* view = new QPlainTextEdit(&dialog);
  view->setReadOnly(true);
  QFile file(path);
  // At most 1 MiB (1 << 20 bytes) is read and taken as UTF-8; a file that cannot be opened leaves
  // the window empty.
  if (file.open(QIODevice::ReadOnly)) view->setPlainText(QString::fromUtf8(file.read(1 << 20)));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(view);
  dialog.resize(640, 420);
  dialog.exec();
}

}  // namespace

void MainMenus::Build() {
  QMenu* file = AddMenu(window_.menuBar(), 210, u"File");
  QAction* print = AddItem(file, 226, u"Printer Setup", "mnuPrint");
  // The page setup applies to a printer object local to this handler.
  QObject::connect(print, &QAction::triggered, &window_, [this] {
    QPrinter printer;
    QPageSetupDialog dialog(&printer, &window_);
    dialog.exec();
  });
  mnuLogout_ = AddItem(file, 252, u"Log In", "mnuLogout");
  // The same item logs in and out; ApplyRights sets its caption.
  QObject::connect(mnuLogout_, &QAction::triggered, &window_, [this] { window_.Login().LogoutClicked(); });
  QAction* exit = AddItem(file, 222, u"Exit", "mnuExit");
  QObject::connect(exit, &QAction::triggered, &window_, [this] {
    // The event loop is left only when the user confirms.
    if (window_.ConfirmExit()) QCoreApplication::exit(0);
  });

  QMenu* tools = AddMenu(window_.menuBar(), 211, u"Tools");
  // Id 0 keeps Retranslate off this item, since the handler below flips its caption between two
  // fixed English texts.
  mnuFlyHelp_ = AddItem(tools, 0, u"Disable Fly-Over Help", "mnuFlyHelp");
  QObject::connect(mnuFlyHelp_, &QAction::triggered, &window_, [this] {
    flyOverHelp_ = !flyOverHelp_;
    mnuFlyHelp_->setText(flyOverHelp_ ? QStringLiteral("Disable Fly-Over Help")
                                      : QStringLiteral("Enable Fly-Over Help"));
  });
  mnuTrace_ = AddItem(tools, 227, u"Trace", "mnuTrace");
  QObject::connect(mnuTrace_, &QAction::triggered, &window_, &MainWindow::showTraceWindow);
  mnuNetTrace_ = AddItem(tools, 394, u"Network Diagnostics", "mnuNetTrace");
  QObject::connect(mnuNetTrace_, &QAction::triggered, &window_, &MainWindow::showNetTraceWindow);
  mnuChangePassword_ = AddItem(tools, 220, u"Change Password", "mnuChangePassword");
  QObject::connect(mnuChangePassword_, &QAction::triggered, &window_,
                   [this] { window_.Login().ChangePasswordClicked(); });
  QAction* history = AddItem(tools, 539, u"View Alarm History", "mnuViewAlarmHistory");
  QObject::connect(history, &QAction::triggered, &window_, [this] {
    const Network* network = gpNetwork;
    // Does nothing when there is no network object.
    if (network == nullptr) return;
    // OpenWebPage recognises this address by its ending when choosing its error message.
    OpenWebPage(QString::fromStdString(network->GetODPrivateURL()) + QStringLiteral("/userlogin.aspx"));
  });
  mnuViewUserLog_ = AddItem(tools, 0, u"View User Admin Log", "mnuViewUserLog");
  QObject::connect(mnuViewUserLog_, &QAction::triggered, &window_, [this] {
    ShowTextFile(&window_, QString::fromStdString(GetAppFolder()) + QStringLiteral("UserAdmin.log"),
                 QStringLiteral("UserAdmin.log"));
  });
  mnuMetrics_ = AddItem(tools, 214, u"Metrics", "mnuAutomationMetrics");
  QObject::connect(mnuMetrics_, &QAction::triggered, &window_, &MainWindow::showMetricsWindow);
  mnuExport_ = AddItem(tools, 682, u"Export Subscribers", "mnuExportSubscribers");
  QObject::connect(mnuExport_, &QAction::triggered, &window_, &MainWindow::exportSubscribers);

  mnuLanguages_ = AddMenu(window_.menuBar(), 201, u"Languages");
  mnuLanguages_->setObjectName(QStringLiteral("mnuLanguages"));

  QMenu* help = AddMenu(window_.menuBar(), 204, u"Help");
  QAction* home = AddItem(help, 367, u"Orvalink Home Page", "mnuOrvalinkHomePage");
  QObject::connect(home, &QAction::triggered, &window_, [this] {
    char address[1024] = {};
    // The address comes from the configuration file; one that fails the check ends in
    // OpenWebPage's error box.
    ConfigFile().ReadString(kKeyHomePage, address, sizeof address, "", nullptr);
    OpenWebPage(QString::fromUtf8(address));
  });
  QAction* aboutData = AddItem(help, 368, u"About Database", "mnuAboutDatabase");
  QObject::connect(aboutData, &QAction::triggered, &window_, [this] {
    AboutDataBox box(&window_);
    // Beeps only when the box is closed by accepting it.
    if (box.exec() == QDialog::Accepted) QApplication::beep();
  });
  QAction* about = AddItem(help, 200, u"About", "mnuAbout");
  QObject::connect(about, &QAction::triggered, &window_, [this] {
    AboutBox box(&window_);
    if (box.exec() == QDialog::Accepted) QApplication::beep();
  });
}

void MainMenus::OpenWebPage(const QString& address) {
  // An invalid address and one the desktop cannot open lead to the same error.
  const QUrl url = CheckedWebUrl(address);
  if (url.isValid() && QDesktopServices::openUrl(url)) return;
  // The message depends on the address alone: one ending in /userlogin.aspx gets the history
  // message, any other gets the home page message.
  const bool history = address.endsWith(QStringLiteral("/userlogin.aspx"));
  QMessageBox::warning(&window_, Text(403, u"Error"),
                       history ? Text(704, u"Could not start Alarm History thread.")
                               : Text(705, u"Could not start Orvalink Home Page thread."));
}

void MainMenus::BuildLanguagesMenu() {
  // Cleared first, so calling this again rebuilds the items instead of adding duplicates.
  mnuLanguages_->clear();
  // The folder comes from the path of one known language file, so every language file is looked
  // for beside it.
  const QString folder = QFileInfo(QString::fromStdString(
                                       platform::DataFilePath("Resources/PCZarnRes/PCZarnRes_0409.txt")))
                             .absolutePath();
  // Files are listed in name order, and the items follow that order.
  const QStringList files = QDir(folder).entryList({QStringLiteral("PCZarnRes_*.txt")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const std::optional<int> id = LanguageIdFromFileName(name.toStdString());
    // Names that match the pattern but lack four hexadecimal digits are skipped.
    if (!id) continue;
    const LocaleEntry* entry = FindLocale(*id);
    // The caption is the locale table's name, or the id in hexadecimal when the table has no entry
    // (for example 409 for 0x0409).
    QString caption = entry != nullptr ? QString::fromLatin1(entry->name) : QString::number(*id, 16);
    if (entry != nullptr && LocaleHandle(*entry).Get() != static_cast<locale_t>(0)) {
      // The first POSIX name, up to any dot, names a QLocale; its own-language name replaces the
      // caption when it is not empty.
      const QString native = QLocale(QString::fromLatin1(entry->posixNames[0]).section('.', 0, 0)).nativeLanguageName();
      if (!native.isEmpty()) caption = native;
    }
    QAction* item = mnuLanguages_->addAction(caption);
    // Tagged with the id but given no English caption, so Retranslate keeps the caption chosen
    // here.
    item->setProperty("tag", *id);
    // The id is captured by value, so each item switches to its own language.
    QObject::connect(item, &QAction::triggered, &window_, [this, language = *id] { window_.SetLanguage(language); });
  }
}

void MainMenus::ApplyRights(const Rights& rights) {
  mnuMetrics_->setVisible(rights.metricsMenu);
  // Network diagnostics stays visible whatever the rights.
  mnuNetTrace_->setVisible(true);
  mnuTrace_->setVisible(rights.traceMenu);
  mnuChangePassword_->setVisible(rights.changePasswordMenu);
  mnuViewUserLog_->setVisible(rights.userLogMenu);
  mnuExport_->setVisible(rights.exportSubscribersMenu);
  // Any id other than 224 gives the Log In caption.
  mnuLogout_->setText(rights.logoutTextId == 224 ? Text(224, u"Log Out") : Text(252, u"Log In"));
  mnuLogout_->setProperty("tag", rights.logoutTextId);
  // The tag and English caption follow the caption, so a later Retranslate keeps the chosen Log
  // Out or Log In in the new language.
  mnuLogout_->setProperty("english", rights.logoutTextId == 224 ? QStringLiteral("Log Out") : QStringLiteral("Log In"));
}

#pragma once
#include <QString>

class MainWindow;
class QAction;
class QMenu;
struct Rights;

// The main window's menus and their commands: File (printer setup, log in
// or out, exit), Tools (fly-over help, the trace, network diagnostics and
// metrics windows, password change, the alarm history's web page, the user
// admin log, the subscribers' export), Languages (one item per language
// file) and Help (the home page, the about boxes). The menus are the
// window's children; `window` must outlive this. GUI thread only.
class MainMenus {
 public:
  explicit MainMenus(MainWindow& window) : window_(window) {}
  MainMenus(const MainMenus&) = delete;
  MainMenus& operator=(const MainMenus&) = delete;

  // Builds the menu bar's menus.
  void Build();
  // The Languages menu again, from the language files found.
  void BuildLanguagesMenu();
  // The items the rights show, and "Log In" or "Log Out".
  void ApplyRights(const Rights& rights);
  // Whether the hints show (Tools -> fly-over help).
  bool FlyOverHelp() const { return flyOverHelp_; }

  QAction* LogoutAction() const { return mnuLogout_; }
  QAction* FlyOverHelpAction() const { return mnuFlyHelp_; }

 private:
  // Opens `address` (http/https with a host only); box 704 or 705 when it
  // cannot be opened.
  void OpenWebPage(const QString& address);

  MainWindow& window_;
  bool flyOverHelp_ = true;
  QAction* mnuLogout_ = nullptr;
  QAction* mnuFlyHelp_ = nullptr;
  QAction* mnuTrace_ = nullptr;
  QAction* mnuNetTrace_ = nullptr;
  QAction* mnuChangePassword_ = nullptr;
  QAction* mnuViewUserLog_ = nullptr;
  QAction* mnuMetrics_ = nullptr;
  QAction* mnuExport_ = nullptr;
  QMenu* mnuLanguages_ = nullptr;
};

/*
 * Puts the main window's texts into the current language. The title is built from the product and
 * the engine's state. A language change then retranslates every tagged menu action, the tabs, the
 * grid headings and the status texts.
 */
#include <QAction>
#include <QTabWidget>

#include "CentralStation/Receiver/EngineSettings.h"
#include "console/ConsoleSheets.h"
#include "console/MainWindow.h"
#include "console/Texts.h"
#include "console/WindowTitle.h"
#include "foundation/Language.h"
#include "foundation/Product.h"

void MainWindow::UpdateTitle() {
  TitleInputs in;
  if (const Product* product = gpProduct; product != nullptr) in.product = product->ProductName();
  in.enterpriseMode = EnterpriseMode;
  in.directMode = DirectMode;
  in.supervisor = setup_.supervisor;
  // The engine must be set in setup_ before the title is built, because it is called here without
  // a check.
  in.monitor = setup_.engine->Monitor();
  in.hasLink = setup_.engine->HasLink();
  in.city = setup_.engine->PrimaryCity();
  in.csid = setup_.engine->PrimaryCSID();
  in.account = setup_.engine->PrimaryAccount();
  setWindowTitle(FromUtf16(BuildWindowTitle(in)));
}

void MainWindow::SetLanguage(int newId) {
  // The language is switched first, so the Text calls in Retranslate read the new language.
  ChangeLanguage(LanguageId.load(), newId);
  Retranslate();
}

void MainWindow::Retranslate() {
  UpdateTitle();
  for (QAction* action : findChildren<QAction*>()) {
    const int id = action->property("tag").toInt();
    const QString english = action->property("english").toString();
    // Only actions with a tag above 0 and an English caption change. Items added with id 0, and
    // the language items, which carry no English caption, keep their text.
    if (id > 0 && !english.isEmpty()) action->setText(Text(id, ToU16(english).c_str()));
  }
  for (int i = 0; i < kSheetCount; ++i) pages_->setTabText(i, SheetCaption(i));
  masStatus_.RetranslateHeadings();
  users_.RetranslateHeadings();
  // Library sheets are retranslated only when they exist, for the tab currently shown.
  if (librarySheets_ != nullptr) librarySheets_->Retranslate(pages_->currentIndex());
  UpdateStatusPanel();
  status_.ShowDatabaseStatus();
  users_.LoadUserList();
}

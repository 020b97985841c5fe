#include <unistd.h>

#include <QApplication>

#include "foundation/Product.h"
#include "foundation/Utf16.h"
#include "setup/SetupFiles.h"
#include "setup/window/SetupMainWindow.h"

// The database setup program's window. It runs as root to install packages
// and write the system's data source; otherwise a missing package ends the
// setup with its message.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("PCZarn Database Setup"));
  const Product product;
  SpawnProcessRunner runner;
  OdbcInstDsnStore dsns;
  OdbcLoginTester logins;
  QtMessages messages;
  SetupPaths paths{SetupScriptPath(), PatchProgramPath(), PackageLogPath(), ScriptLogPath(),
                   ToUtf8(product.ProductVersion()), ::geteuid() == 0};
  SetupServices services{runner, dsns, logins, messages, paths};
  SetupMainWindow window(services, ToQString(product.ProductName()),
                         ToQString(product.ProductVersion()));
  window.show();
  return app.exec();
}

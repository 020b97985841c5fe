#include "console/QtMessageSink.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

namespace {

// Yes/No boxes (type 4) give 6 or 7; every other box is OK only.
constexpr int kYesNo = 4;

QMessageBox* MakeBox(const std::string& caption, const std::string& text, int boxType,
                     int autoCloseSeconds) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption),
                              QString::fromStdString(text),
                              (boxType & 0xF) == kYesNo ? QMessageBox::Yes | QMessageBox::No
                                                        : QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (autoCloseSeconds > 0) QTimer::singleShot(autoCloseSeconds * 1000, box, &QWidget::close);
  return box;
}

}  // namespace

int QtMessageSink::Show(const std::string& caption, const std::string& text, int boxType,
                        int autoCloseSeconds) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return 1;
  if (QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app, [=] { MakeBox(caption, text, boxType, autoCloseSeconds)->open(); },
        Qt::QueuedConnection);
    return 1;
  }
  QMessageBox* box = MakeBox(caption, text, boxType, autoCloseSeconds);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  const int chosen = box->exec();
  delete box;
  if ((boxType & 0xF) == kYesNo) return chosen == QMessageBox::Yes ? 6 : 7;
  return 1;
}

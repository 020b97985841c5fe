/*
 * Shows engine messages in Qt boxes with only an OK button, optionally closing them after a number
 * of seconds. The path depends on the calling thread. Show always returns 1.
 */
#include "console/QtMessageSink.h"

#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

namespace {

QMessageBox* MakeBox(const std::string& caption, const std::string& text, int autoCloseSeconds) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption),
                              QString::fromStdString(text), QMessageBox::Ok);
  // The timer uses the box as its context, so it is dropped if the box is gone first. For example,
  // 5 gives 5000 ms; 0 or a negative value never closes the box automatically.
  if (autoCloseSeconds > 0) QTimer::singleShot(autoCloseSeconds * 1000, box, &QWidget::close);
  return box;
}

}  // namespace

int QtMessageSink::Show(const std::string& caption, const std::string& text, int,
                        int autoCloseSeconds) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without a Qt application, nothing is shown and the call still reports OK.
  if (app == nullptr) return 1;
  if (QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app,
        [=] {
          QMessageBox* box = MakeBox(caption, text, autoCloseSeconds);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
        },
        Qt::QueuedConnection);
    return 1;
  }
  // On the GUI thread the box is modal, and the unique_ptr deletes it once exec returns.
  std::unique_ptr<QMessageBox> box(MakeBox(caption, text, autoCloseSeconds));
  box->exec();
  return 1;
}

/*
 * Builds the console's modal question box: a bold, white, centred question on the panel colour
 * above OK, which accepts, and Cancel, which rejects, held in the middle by stretches on both
 * sides.
 */
#include "console/OKCancelBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/Colors.h"
#include "console/Texts.h"

OKCancelBox::OKCancelBox(const QString& caption, const QString& question, int buttonCount,
                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toQColor(kPanelColor));
  setPalette(palette);
  auto* label = new QLabel(question, this);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color: white;"));
  ok_ = new QPushButton(Text(202, u"OK"), this);
  cancel_ = new QPushButton(Text(203, u"Cancel"), this);
  // Enter triggers OK.
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  // With buttonCount 1, Cancel is still created and connected but hidden and left out of the
  // layout; any other count, including 0, shows both buttons.
  if (buttonCount == 1) {
    cancel_->hide();
  } else {
    buttons->addWidget(cancel_);
  }
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addLayout(buttons);
}

/*
 * Builds the two About dialogs and reads values from odbc.ini. AboutBox fills its labels from the
 * global product object when it is constructed, and leaves them empty when there is none.
 * AboutDataBox makes nine empty caption labels and a status label up front. Fill runs once on the
 * first show, or when called directly: it reads the data source name, two odbc.ini keys and the
 * data layer's info texts, then colours the status by the database test. Both dialogs close
 * through the same single OK button.
 */
#include "console/AboutBoxes.h"

#include <odbcinst.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CentralStation/Health/TesterAccess.h"
#include "console/Colors.h"
#include "console/Texts.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Product.h"

namespace {

// The button box is parented to the dialog, so Qt deletes it with the dialog; its accepted signal
// closes the dialog through accept.
QDialogButtonBox* OkOnly(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(Text(202, u"OK"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  return buttons;
}

// The data source's name, bounded by its field.
QString DataSourceName() {
  // The field need not end in a zero: the length stops at the first zero or at the field's full
  // size, whichever comes first.
  std::size_t length = 0;
  while (length < std::size(DBDataSource) && DBDataSource[length] != 0) ++length;
  return FromUtf16(std::u16string(DBDataSource, length));
}

QString InfoText(int kind) {
  std::u16string out;
  PData::GetDBInfoText(out, 0, kind);
  return FromUtf16(out);
}

}  // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Text(200, u"About"));
  auto* layout = new QVBoxLayout(this);
  const Product* product = gpProduct;
  // With no product object, each label shows only its caption.
  const QString name = product != nullptr ? FromUtf16(product->ProductName()) : QString();
  const QString version = product != nullptr ? FromUtf16(product->ProductVersion()) : QString();
  const QString copyright = product != nullptr ? FromUtf16(product->LegalCopyright()) : QString();
  layout->addWidget(new QLabel(name, this));
  layout->addWidget(new QLabel(Text(343, u"Version") + QStringLiteral(": ") + version, this));
  layout->addWidget(new QLabel(Text(342, u"Copyright ") + QStringLiteral(" ") + copyright, this));
  layout->addWidget(OkOnly(this));
}

QString OdbcIniValue(const QString& dataSource, const QString& key) {
  // The buffer is zeroed and passed with its size, so the reader cannot write past it; the empty
  // default leaves the result empty when the section or key is missing.
  char value[256] = {};
  const QByteArray section = dataSource.toUtf8();
  const QByteArray entry = key.toUtf8();
  SQLGetPrivateProfileString(section.constData(), entry.constData(), "", value, sizeof value,
                             "odbc.ini");
  return QString::fromUtf8(value);
}

AboutDataBox::AboutDataBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Text(369, u"About Database Connection"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Text(370, u"ZarnPC  Database Connection Information"), this));
  for (int i = 0; i < 9; ++i) {
    labels_.append(new QLabel(this));
    layout->addWidget(labels_.back());
  }
  status_ = new QLabel(Text(0, u"Checking Data Sources..."), this);
  layout->addWidget(status_);
  layout->addWidget(OkOnly(this));
}

// The base handler runs first; the flag makes later showings keep the first reading instead of
// querying again.
void AboutDataBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!filled_) Fill();
}

void AboutDataBox::Fill() {
  filled_ = true;
  const QString dataSource = DataSourceName();
  // psqlODBC names the server "Servername" and has no failover partner.
  const QString server = OdbcIniValue(dataSource, QStringLiteral("Servername"));
  const QString mirror = OdbcIniValue(dataSource, QStringLiteral("Failover_Partner"));
  // The two arrays pair by index with the nine labels made in the constructor, so a row added here
  // needs a label there too.
  const QString values[9] = {InfoText(0), server, dataSource, InfoText(3), InfoText(1),
                             InfoText(4), mirror.isEmpty() ? QStringLiteral("None") : mirror,
                             InfoText(7), InfoText(9)};
  const QString captions[9] = {Text(700, u"Current Connection:"), Text(371, u"Server Name:"),
                               Text(0, u"Data Source:"),        Text(374, u"DBMS:"),
                               Text(373, u"Driver:"),           Text(372, u"ODBC Version:"),
                               Text(636, u"Mirror Name:"),      Text(637, u"Database Version:"),
                               Text(638, u"Database Updated:")};
  for (int i = 0; i < 9; ++i) labels_[i]->setText(captions[i] + QStringLiteral("  ") + values[i]);
  int mirrorState = 0;
  // Only the boolean result chooses the status; the mirror state it fills is not shown.
  if (PData::GetDatabaseTestResult(mirrorState)) {
    status_->setText(Text(376, u"Connection OK"));
    status_->setStyleSheet(QStringLiteral("color: #008000;"));
  } else {
    status_->setText(Text(377, u"Connection Failure"));
    status_->setStyleSheet(QStringLiteral("color: red;"));
  }
}

QString AboutDataBox::StatusText() const { return status_->text(); }
QString AboutDataBox::LabelText(int index) const { return labels_.value(index)->text(); }

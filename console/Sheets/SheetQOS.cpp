/*
 * Shows the quality-of-service summary of one MAC or one City-CS-account in a read-only table.
 * FindQOS reads the search fields, asks QueueData for the summary, keeps at most 100 rows and
 * replaces QOSModel's rows. The model formats each record per column when the view asks for it and
 * colours the three signal-level columns. The search edits move focus forward once a field is full
 * enough.
 */
#include "console/Sheets/SheetQOS.h"

#include <QBrush>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QVBoxLayout>

#include <cstring>

#include "console/Sheets/AccountCodec.h"
#include "console/Sheets/GridLayout.h"
#include "console/Sheets/QueueFormat.h"
#include "console/Sheets/SheetTexts.h"

namespace {

// One column's heading: language string id, fallback text and starting width in pixels.
struct Heading {
  int id;
  const char16_t* text;
  int width;
};
// In column order; Text, headerData and the constructor all index this table by column.
constexpr Heading kHeadings[9] = {
    {278, u"MAC Address", 100},      {589, u"Time", 130},
    {583, u"Line Voltage", 90},      {584, u"Battery Voltage", 90},
    {585, u"Receiver Level (dBm)", 90}, {586, u"Min Signal (dBm)", 90},
    {587, u"Max Signal (dBm)", 90},  {766, u"5 Bar Indicator", 90},
    {702, u"Message Type", 90}};

// A line edit limited to `length` hex digits.
QLineEdit* HexEdit(QWidget* parent, int length) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(length);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), edit));
  return edit;
}

}  // namespace

// A model reset makes the view drop its old rows and selection in one step.
void QOSModel::SetRows(std::vector<QOSSummaryRec> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// A flat table: a valid parent has no children.
int QOSModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QOSModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 9; }

QString QOSModel::Text(const QOSSummaryRec& r, int column) const {
  switch (column) {
    // The MAC text is bounded by its array size, so a text filling the whole array without a
    // terminator still reads correctly.
    case 0: return QString::fromLatin1(r.macText, static_cast<int>(strnlen(r.macText, sizeof r.macText)));
    case 1: return QString::fromStdString(QOSTimeText(r));
    case 2: return QString::fromStdString(LineVoltageText(r));
    case 3: return QString::fromStdString(BatteryVoltageText(r));
    case 4: return QString::fromStdString(FormatLevel(r.receiverLevel));
    case 5: return QString::fromStdString(FormatLevel(r.minSignal));
    case 6: return QString::fromStdString(FormatLevel(r.maxSignal));
    case 7: return QString::fromStdString(FiveBarText(r));
    case 8: return QString::fromStdString(MessageTypeText(r));
    default: return QStringLiteral("X");
  }
}

// Rows past the end return an empty value instead of reading outside rows_.
QVariant QOSModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const QOSSummaryRec& r = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) return Text(r, index.column());
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  // Columns 4 to 6 hold levels: the cell is filled with SignalColour of its displayed number, and
  // white text is used with it. Text that is not a number gives 0.
  if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && index.column() >= 4 &&
      index.column() <= 6) {
    const QColor colour = SignalColour(Text(r, index.column()).toInt());
    // No colour for this level leaves the view's default brushes.
    if (!colour.isValid()) return {};
    return role == Qt::BackgroundRole ? QBrush(colour) : QBrush(Qt::white);
  }
  return {};
}

QVariant QOSModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display headings are given; rows have no headings.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 9) return {};
  return Tr(kHeadings[section].id, kHeadings[section].text);
}

// Lays out the search row above the table; the model is a child of the sheet.
SheetQOS::SheetQOS(QueueData& data, QWidget* parent)
    : QWidget(parent), data_(data), model_(new QOSModel(this)) {
  setWindowTitle(QStringLiteral("QOS"));
  auto* layout = new QVBoxLayout(this);
  auto* search = new QGroupBox(Tr(618, u"Find QOS"), this);
  auto* row = new QHBoxLayout(search);
  txtQOSMAC = HexEdit(search, 12);
  txtQOSCity = HexEdit(search, 4);
  txtQOSCS = HexEdit(search, 4);
  txtQOSAccount = HexEdit(search, 4);
  btnFindQOS = new QPushButton(Tr(651, u"Get QOS Data"), search);
  lblQOSNotFound = new QLabel(Tr(650, u"No QOS Data Found"), search);
  lblQOSNotFound->setStyleSheet(QStringLiteral("color:red;font-weight:bold"));
  lblQOSNotFound->hide();
  row->addWidget(new QLabel(Tr(278, u"MAC Address"), search));
  row->addWidget(txtQOSMAC);
  row->addWidget(new QLabel(Tr(597, u"City-CS-Account"), search));
  row->addWidget(txtQOSCity);
  row->addWidget(new QLabel(QStringLiteral("-"), search));
  row->addWidget(txtQOSCS);
  row->addWidget(new QLabel(QStringLiteral("-"), search));
  row->addWidget(txtQOSAccount);
  row->addWidget(btnFindQOS);
  row->addWidget(lblQOSNotFound);
  layout->addWidget(search);
  TopQOSGrid = new QTableView(this);
  TopQOSGrid->setModel(model_);
  TopQOSGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  TopQOSGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  TopQOSGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  int widths[9];
  for (int c = 0; c < 9; ++c) widths[c] = kHeadings[c].width;
  // Starting column widths taken from kHeadings.
  LayoutGrid(*TopQOSGrid, 18, widths);
  layout->addWidget(TopQOSGrid, 1);
  connect(btnFindQOS, &QPushButton::clicked, this, &SheetQOS::FindQOS);
  connect(txtQOSMAC, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.size() == 12 && btnFindQOS->isEnabled()) btnFindQOS->setFocus();
  });
  // Focus moves to CS after two city digits, though the field takes four.
  connect(txtQOSCity, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.size() == 2 && txtQOSCS->isEnabled()) txtQOSCS->setFocus();
  });
  // And to the account after three CS digits.
  connect(txtQOSCS, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.size() == 3 && txtQOSAccount->isEnabled()) txtQOSAccount->setFocus();
  });
  connect(txtQOSAccount, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (t.size() == 4 && btnFindQOS->isEnabled()) btnFindQOS->setFocus();
  });
}

// A MAC, when given, takes precedence and the City-CS-account fields are ignored.
void SheetQOS::FindQOS() {
  lblQOSNotFound->hide();
  // Only the first 12 characters, upper-cased, are used.
  const std::string mac = txtQOSMAC->text().trimmed().left(12).toUpper().toStdString();
  std::vector<QOSSummaryRec> rows;
  bool ok = false;
  if (!mac.empty()) {
    ok = data_.GetQOSSummary(mac.c_str(), 0, 0, nullptr, rows);
  } else {
    bool valid = false;
    const std::string cityText = txtQOSCity->text().trimmed().toStdString();
    const std::string csText = txtQOSCS->text().trimmed().toStdString();
    // An empty city or CS searches with 0.
    const std::uint16_t city = cityText.empty() ? 0 : AccountCodec::HexValue(cityText, valid);
    const std::uint16_t cs = csText.empty() ? 0 : AccountCodec::HexValue(csText, valid);
    // The account is the first four characters and may be empty.
    const std::string account = txtQOSAccount->text().trimmed().left(4).toStdString();
    ok = data_.GetQOSSummary(nullptr, city, cs, account.c_str(), rows);
  }
  // At most the first 100 rows returned are shown.
  if (rows.size() > 100) rows.resize(100);
  // A failed read clears the table, so old rows never stay under the not-found label.
  model_->SetRows(ok ? std::move(rows) : std::vector<QOSSummaryRec>{});
  if (!ok || model_->rowCount() == 0) {
    lblQOSNotFound->show();
    return;
  }
  TopQOSGrid->scrollToTop();
  // Selects the first row so the view opens on the first record.
  TopQOSGrid->setCurrentIndex(model_->index(0, 0));
}

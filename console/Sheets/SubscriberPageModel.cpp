/*
 * Presents a page of subscriber rows to a Qt view as a read-only table with a fixed set of
 * columns. SetRows swaps in the rows and the ten-digit and secondary display flags inside one
 * model reset. data formats each cell from the row's prepared texts and colors the Status column
 * by its text. Headings and their tool tips come from the column table by section.
 */
#include "console/Sheets/SubscriberPageModel.h"

#include <QBrush>
#include <QColor>

#include "console/Sheets/AccountCodec.h"
#include "console/Sheets/SheetTexts.h"

namespace {

struct ColumnText {
  int heading;
  const char16_t* text;
  int hint;
};
// Heading and tool-tip string ids with the default text, in column order; headerData indexes this
// table by section, so its order must follow the column enumeration.
constexpr ColumnText kColumns[] = {
    {278, u"MAC", 474},          {283, u"City ID", 478},         {284, u"CS ID", 477},
    {290, u"Account Number", 475}, {289, u"Last Heard", 476},    {288, u"Account Status", 479},
    {212, u"Status", 480},       {348, u"Supervision", 261},     {275, u"Last IP", 481},
    {531, u"Software Version", 532}, {745, u"Status Detail", 745}};

// Keeps only the last two characters for the City ID and CS ID columns; "0012" shows as "12".
QString LastTwo(const std::string& text) {
  return QString::fromStdString(text.size() > 2 ? text.substr(text.size() - 2) : text);
}

}  // namespace

SubscriberPageModel::SubscriberPageModel(bool supervisorRole, QObject* parent)
    : QAbstractTableModel(parent), supervisor_(supervisorRole) {}

void SubscriberPageModel::SetRows(std::vector<Subscriber> rows, bool tenDigit, bool secondary) {
  // The reset around the swap makes attached views drop cached rows and selections before the new
  // page appears.
  beginResetModel();
  rows_ = std::move(rows);
  tenDigit_ = tenDigit;
  secondary_ = secondary;
  endResetModel();
}

int SubscriberPageModel::rowCount(const QModelIndex& parent) const {
  // A flat table: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SubscriberPageModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant SubscriberPageModel::Text(const Subscriber& s, int column) const {
  switch (column) {
    case kMac: return QString::fromStdString(s.macText);
    case kCity: return LastTwo(s.cityText);
    case kCs: return LastTwo(s.csText);
    // In ten-digit mode the account column shows the combined city, CS and account text from
    // AccountCodec instead of the stored account.
    case kAccount:
      return QString::fromStdString(
          tenDigit_ ? AccountCodec::TenDigitText(s.cityText, s.csText, s.accountText)
                    : s.accountText);
    case kLastHeard: return QString::fromStdU16String(s.lastHeardText);
    case kAccountStatus: return QString::fromStdU16String(s.accountStatusText);
    case kStatus: return QString::fromStdU16String(s.statusText);
    case kSupervision: return QString::fromStdU16String(s.supervisionText);
    case kLastIp: return QString::fromStdString(s.lastIpText);
    case kSoftwareVersion: return QString::fromStdString(s.softwareVersionText);
    case kStatusDetail: return QString::fromStdU16String(s.statusDetailText);
    // A column outside the switch shows "X".
    default: return QStringLiteral("X");
  }
}

QVariant SubscriberPageModel::data(const QModelIndex& index, int role) const {
  // A row past the end returns an empty value rather than indexing out of range.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Subscriber& s = rows_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  if (role == Qt::DisplayRole) return Text(s, column);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  // Status coloring: "OK" is white on green, "Comm Fail" and "Recv Fail" are white on red, and any
  // other text is black on grey.
  if (column == kStatus && (role == Qt::BackgroundRole || role == Qt::ForegroundRole)) {
    const bool ok = s.statusText == u"OK";
    const bool failed = s.statusText == u"Comm Fail" || s.statusText == u"Recv Fail";
    if (role == Qt::ForegroundRole) return QBrush(ok || failed ? Qt::white : Qt::black);
    return QBrush(ok ? QColor(0x00, 0x80, 0x00) : failed ? QColor(255, 0, 0) : QColor(0xC0, 0xC0, 0xC0));
  }
  // With the secondary flag set, Last IP and Software Version get a grey background.
  if (secondary_ && role == Qt::BackgroundRole && (column == kLastIp || column == kSoftwareVersion))
    return QBrush(QColor(0xC0, 0xC0, 0xC0));
  return {};
}

QVariant SubscriberPageModel::headerData(int section, Qt::Orientation orientation,
                                         int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  const ColumnText& c = kColumns[section];
  if (role == Qt::DisplayRole) return Tr(c.heading, c.text);
  if (role == Qt::ToolTipRole) {
    // For a supervisor, the Supervision heading's tool tip uses string 745 instead of its own
    // hint.
    const int hint = section == kSupervision && supervisor_ ? 745 : c.hint;
    return Tr(hint, c.text);
  }
  return {};
}

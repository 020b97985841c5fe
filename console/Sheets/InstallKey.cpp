/*
 * Checks and stores the 10-hex-digit installer key. The store reads the site's key by adapter MAC,
 * counts subscribers, and sets the key through the engine or the status link. CheckInstallKey
 * decides the outcome from the two typed entries. The dialog calls it when the second entry
 * reaches ten characters and closes on the result. Key copies in strings and buffers are cleansed
 * once used.
 */
#include "console/Sheets/InstallKey.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CentralStation/Listeners/PCSProtocol.h"
#include "data/PData.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/Network.h"

namespace {

constexpr std::size_t kKeyChars = 10;

// Exactly ten hex digits of either case pass; the dialog's validator already upper-cases them.
bool IsKeyText(const std::string& text) {
  if (text.size() != kKeyChars) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Takes 0-9 and A-F, a-f upper-cased, nothing else.
class HexKeyValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    // Upper-cases the text in place, so a typed 'a' appears as 'A'. An empty text is Acceptable;
    // any character outside 0-9 and A-F makes the whole input Invalid, and the keystroke is
    // rejected.
    input = input.toUpper();
    for (QChar c : input) {
      const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
      if (!digit && (c < QLatin1Char('A') || c > QLatin1Char('F'))) return Invalid;
    }
    return Acceptable;
  }
};

void Wipe(QLineEdit* edit) {
  // The text is first replaced with as many spaces as it had, then the edit is cleared.
  edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
  edit->clear();
}

}  // namespace

std::string SiteInstallKeyStore::StoredKey() const {
  Network* network = gpNetwork.Get();
  if (!network) return "";
  SiteInfoRec info;
  // No network helper, or no site record for the adapter's MAC, gives "", which CheckInstallKey
  // treats as no key stored.
  if (!PData::GetSiteInfoByMAC(network->GetAdapterMAC().c_str(), info)) return "";
  // strnlen bounds the read to the field even when the key fills it with no terminator.
  std::string key(info.installerKey, strnlen(info.installerKey, sizeof info.installerKey));
  // Only the record's copy is wiped here; the returned string is cleansed by the callers after
  // use.
  OPENSSL_cleanse(info.installerKey, sizeof info.installerKey);
  return key;
}

bool SiteInstallKeyStore::SubscribersExist() const {
  std::uint32_t active = 0, commFail = 0, substitutable = 0;
  // Without an answer count them as existing: a key is then never replaced.
  if (!PData::GetSubscriberSummary(active, commFail, substitutable, 0, 0,
                                   host_.SupervisorRole() ? 1 : 0)) {
    return true;
  }
  return active + commFail + substitutable > 0;
}

bool SiteInstallKeyStore::SetInstallCode(const std::string& key) {
  if (host_.MonitorMode()) {
    // 33 bytes: "CMD=SETINSTALLCODE(" is 19 characters, the ten digits bring it to 29 and ");" to
    // 31. That leaves two zero bytes, from snprintf's terminator and the zeroed array.
    char text[33] = {};
    std::snprintf(text, sizeof text, "CMD=SETINSTALLCODE(%s);", key.c_str());
    // Sends the whole buffer, both zero bytes included.
    const bool sent = host_.SendStatusCommand(text, sizeof text);
    OPENSSL_cleanse(text, sizeof text);
    return sent;
  }
  PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && pcs->Settings().SetInstallCode(key.c_str());
}

InstallKeyOutcome CheckInstallKey(InstallKeyMode mode, const std::string& first,
                                  const std::string& second, InstallKeyStore& store) {
  // A wrong length or a non-hex character counts as a mismatch too. For example, "12345ABCDE"
  // against "12345ABCDF" gives kMismatch, and the dialog clears the second edit.
  if (!IsKeyText(first) || first != second) return InstallKeyOutcome::kMismatch;
  if (mode == InstallKeyMode::kVerify) {
    std::string stored = store.StoredKey();
    // With no stored key, any well-formed key passes verify.
    if (stored.empty()) return InstallKeyOutcome::kAccepted;
    // The lengths are compared first because CRYPTO_memcmp compares a fixed count of bytes, in
    // constant time.
    const bool same = stored.size() == first.size() &&
                      CRYPTO_memcmp(stored.data(), first.data(), first.size()) == 0;
    OPENSSL_cleanse(stored.data(), stored.size());
    return same ? InstallKeyOutcome::kAccepted : InstallKeyOutcome::kWrongKey;
  }
  // SubscribersExist returns true when the counters cannot be read, so setting is refused then
  // too.
  if (store.SubscribersExist()) return InstallKeyOutcome::kRefused;
  return store.SetInstallCode(first) ? InstallKeyOutcome::kAccepted
                                     : InstallKeyOutcome::kStoreFailed;
}

bool InstallKeyButtonEnabled(const InstallKeyStore& store) {
  // Enabled when there are no subscribers, or when subscribers exist but no key is stored.
  if (!store.SubscribersExist()) return true;
  std::string stored = store.StoredKey();
  const bool none = stored.empty();
  OPENSSL_cleanse(stored.data(), stored.size());
  return none;
}

TfrmInstallKey::TfrmInstallKey(InstallKeyMode mode, InstallKeyStore& store, SheetHost& host,
                               QWidget* parent)
    : QDialog(parent), mode_(mode), store_(store), host_(host) {
  setObjectName(QStringLiteral("frmInstallKey"));
  setWindowTitle(QStringLiteral("Install Key"));
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelInstallKey"));
  auto* panelLayout = new QVBoxLayout(panel);
  lblInstallationCode = new QLabel(Tr(273, u"10 digit Installation  Key"), panel);
  txtInstallationCode = new QLineEdit(panel);
  txtInstallationCode->setToolTip(QStringLiteral("502"));
  lblReEnterInstallCode = new QLabel(panel);
  txtReEnterInstallCode = new QLineEdit(panel);
  txtReEnterInstallCode->setToolTip(QStringLiteral("503"));
  lblInstallCodeSaved = new QLabel(Tr(274, u"Install Key Saved!"), panel);
  for (QLineEdit* edit : {txtInstallationCode, txtReEnterInstallCode}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
    edit->setMaxLength(static_cast<int>(kKeyChars));
    // The validator is parented to its edit and is freed with it.
    edit->setValidator(new HexKeyValidator(edit));
  }
  panelLayout->addWidget(lblInstallationCode);
  panelLayout->addWidget(txtInstallationCode);
  panelLayout->addWidget(lblReEnterInstallCode);
  panelLayout->addWidget(txtReEnterInstallCode);
  panelLayout->addWidget(lblInstallCodeSaved);
  layout->addWidget(panel);
  btnInstallCodeCancel = new QPushButton(Tr(203, u"Cancel"), this);
  btnInstallCodeCancel->setToolTip(QStringLiteral("483"));
  btnInstallCodeCancel->setAutoDefault(false);
  layout->addWidget(btnInstallCodeCancel, 0, Qt::AlignRight);
  // At first only the first edit shows; FirstChanged reveals the second step.
  lblReEnterInstallCode->hide();
  txtReEnterInstallCode->hide();
  lblInstallCodeSaved->hide();
  txtInstallationCode->setFocus();
  connect(txtInstallationCode, &QLineEdit::textChanged, this, &TfrmInstallKey::FirstChanged);
  connect(txtReEnterInstallCode, &QLineEdit::textChanged, this, &TfrmInstallKey::SecondChanged);
  connect(btnInstallCodeCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Wipes here too, for a dialog destroyed without passing through done.
TfrmInstallKey::~TfrmInstallKey() {
  Wipe(txtInstallationCode);
  Wipe(txtReEnterInstallCode);
}

// accept and reject, including Cancel and Escape, both end here, so every closing path wipes both
// edits before the base class closes the dialog.
void TfrmInstallKey::done(int result) {
  Wipe(txtInstallationCode);
  Wipe(txtReEnterInstallCode);
  QDialog::done(result);
}

void TfrmInstallKey::FirstChanged(const QString& text) {
  // Any other length, such as after deleting a character, hides the second step again; its text
  // stays until the next tenth character clears it.
  if (text.size() != static_cast<int>(kKeyChars)) {
    txtReEnterInstallCode->hide();
    lblReEnterInstallCode->hide();
    lblInstallCodeSaved->hide();
    return;
  }
  // Cleared so that after a changed first entry the second is always typed again from scratch.
  txtReEnterInstallCode->clear();
  txtReEnterInstallCode->show();
  lblReEnterInstallCode->setText(QStringLiteral("Please re-enter to verify!"));
  lblReEnterInstallCode->show();
  txtReEnterInstallCode->setFocus();
}

void TfrmInstallKey::SecondChanged(const QString& text) {
  // The check runs only at the tenth character, since the maximum length stops further typing.
  if (text.size() != static_cast<int>(kKeyChars)) return;
  std::string first = txtInstallationCode->text().toStdString();
  std::string second = text.toStdString();
  // Kept in outcome_ so that Outcome() can report it after exec returns.
  outcome_ = CheckInstallKey(mode_, first, second, store_);
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(second.data(), second.size());
  switch (outcome_) {
    case InstallKeyOutcome::kAccepted:
      // In set mode the saved label is shown just before accept closes the dialog.
      if (mode_ == InstallKeyMode::kSet) lblInstallCodeSaved->show();
      accept();
      return;
    case InstallKeyOutcome::kMismatch:
      // The clear emits textChanged with an empty text, which returns at once, and the dialog
      // stays open.
      txtReEnterInstallCode->clear();
      return;
    case InstallKeyOutcome::kWrongKey:
      host_.ShowMessage(QString(), QStringLiteral("Wrong installation key."));
      break;
    case InstallKeyOutcome::kRefused:
      host_.ShowMessage(QString(), QStringLiteral("The installation key cannot be changed once subscribers exist."));
      break;
    case InstallKeyOutcome::kStoreFailed:
      host_.ShowMessage(QString(), QStringLiteral("The installation key could not be stored."));
      break;
  }
  // A wrong key, a refusal and a failed store all end here after their message.
  reject();
}

bool AskInstallKey(QWidget* parent, InstallKeyStore& store, SheetHost& host) {
  // Built on the stack and run modally by exec; its edits are wiped when it closes.
  TfrmInstallKey dialog(InstallKeyMode::kVerify, store, host, parent);
  return dialog.exec() == QDialog::Accepted;
}

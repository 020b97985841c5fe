#include "console/Sheets/InstallKey.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CentralStation/Listeners/PCSProtocol.h"
#include "data/PData.h"
#include "foundation/Network.h"

namespace {

constexpr std::size_t kKeyChars = 10;

bool IsKeyText(const std::string& text) {
  if (text.size() != kKeyChars) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void Wipe(QLineEdit* edit) {
  edit->setText(QString(edit->text().size(), QLatin1Char(' ')));
  edit->clear();
}

}  // namespace

std::string SiteInstallKeyStore::StoredKey() const {
  Network* network = gpNetwork.Get();
  if (!network) return "";
  SiteInfoRec info;
  if (!PData::GetSiteInfoByMAC(network->GetAdapterMAC().c_str(), info)) return "";
  std::string key(info.installerKey, strnlen(info.installerKey, sizeof info.installerKey));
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
    char text[33] = {};
    std::snprintf(text, sizeof text, "CMD=SETINSTALLCODE(%s);", key.c_str());
    const bool sent = host_.SendStatusCommand(text, sizeof text);
    OPENSSL_cleanse(text, sizeof text);
    return sent;
  }
  PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && pcs->SetInstallCode(key.c_str());
}

InstallKeyOutcome CheckInstallKey(InstallKeyMode mode, const std::string& first,
                                  const std::string& second, InstallKeyStore& store) {
  if (!IsKeyText(first) || first != second) return InstallKeyOutcome::kMismatch;
  if (mode == InstallKeyMode::kVerify) {
    std::string stored = store.StoredKey();
    if (stored.empty()) return InstallKeyOutcome::kAccepted;
    const bool same = stored.size() == first.size() &&
                      CRYPTO_memcmp(stored.data(), first.data(), first.size()) == 0;
    OPENSSL_cleanse(stored.data(), stored.size());
    return same ? InstallKeyOutcome::kAccepted : InstallKeyOutcome::kWrongKey;
  }
  if (store.SubscribersExist()) return InstallKeyOutcome::kRefused;
  return store.SetInstallCode(first) ? InstallKeyOutcome::kAccepted
                                     : InstallKeyOutcome::kStoreFailed;
}

bool InstallKeyButtonEnabled(const InstallKeyStore& store) {
  if (!store.SubscribersExist()) return true;
  std::string stored = store.StoredKey();
  const bool none = stored.empty();
  OPENSSL_cleanse(stored.data(), stored.size());
  return none;
}

TfrmInstallKey::TfrmInstallKey(InstallKeyMode mode, InstallKeyStore& store, SheetHost& host,
                               QWidget* parent)
    : QDialog(parent), mode_(mode), store_(store), host_(host) {
  setWindowTitle(QStringLiteral("Installation Key"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter the installation key (10 characters):"), this));
  const auto hex = QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,10}"));
  txtKey1 = new QLineEdit(this);
  txtKey2 = new QLineEdit(this);
  for (QLineEdit* edit : {txtKey1, txtKey2}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(static_cast<int>(kKeyChars));
    edit->setValidator(new QRegularExpressionValidator(hex, edit));
    layout->addWidget(edit);
  }
  txtKey2->hide();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  layout->addWidget(btnOK);
  layout->addWidget(cancel);
  connect(txtKey1, &QLineEdit::textChanged, this, [this](const QString& text) {
    txtKey2->setVisible(text.size() == static_cast<int>(kKeyChars));
    if (txtKey2->isVisible()) txtKey2->setFocus();
  });
  connect(btnOK, &QPushButton::clicked, this, &TfrmInstallKey::Check);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmInstallKey::~TfrmInstallKey() {
  Wipe(txtKey1);
  Wipe(txtKey2);
}

void TfrmInstallKey::done(int result) {
  Wipe(txtKey1);
  Wipe(txtKey2);
  QDialog::done(result);
}

void TfrmInstallKey::Check() {
  std::string first = txtKey1->text().toUpper().toStdString();
  std::string second = txtKey2->text().toUpper().toStdString();
  outcome_ = CheckInstallKey(mode_, first, second, store_);
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(second.data(), second.size());
  switch (outcome_) {
    case InstallKeyOutcome::kAccepted:
      accept();
      return;
    case InstallKeyOutcome::kMismatch:
      txtKey2->clear();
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
  reject();
}

bool AskInstallKey(QWidget* parent, InstallKeyStore& store, SheetHost& host) {
  TfrmInstallKey dialog(InstallKeyMode::kVerify, store, host, parent);
  return dialog.exec() == QDialog::Accepted;
}

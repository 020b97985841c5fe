#pragma once
#include <string>

#include <QDialog>

#include "console/Sheets/SheetHost.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The installer key: 10 hex digits stored with this receiver's site. The
// key is never traced and never shown; the dialog clears its edits when it
// closes.
class InstallKeyStore {
 public:
  virtual ~InstallKeyStore() = default;
  // The stored key (deciphered), "" when none is stored.
  virtual std::string StoredKey() const = 0;
  virtual bool SubscribersExist() const = 0;
  // Makes `key` the installer key (engine or, in monitor mode, service).
  virtual bool SetInstallCode(const std::string& key) = 0;
};

// The real store: the site of the adapter MAC (GetSiteInfoByMAC), the
// subscriber counters, and the engine's setter or "CMD=SETINSTALLCODE(k);"
// with two zero bytes (33 bytes) over the status link.
class SiteInstallKeyStore final : public InstallKeyStore {
 public:
  explicit SiteInstallKeyStore(SheetHost& host) : host_(host) {}
  std::string StoredKey() const override;
  bool SubscribersExist() const override;
  bool SetInstallCode(const std::string& key) override;

 private:
  SheetHost& host_;
};

enum class InstallKeyMode {
  kVerify,  // guards recovery mode: compares with the stored key, stores nothing
  kSet,     // the install sheet's button: stores a new key
};

enum class InstallKeyOutcome { kAccepted, kMismatch, kWrongKey, kRefused, kStoreFailed };

// The check behind the dialog's OK. Both entries must be the same 10 hex
// digits (else kMismatch). Verify: kAccepted when they equal the stored key
// (compared in constant time) or when no key is stored, else kWrongKey.
// Set: kRefused once subscribers exist; else the key is stored (kAccepted,
// or kStoreFailed).
InstallKeyOutcome CheckInstallKey(InstallKeyMode mode, const std::string& first,
                                  const std::string& second, InstallKeyStore& store);

// Whether the install sheet's key button is enabled: not once subscribers
// exist and a key is stored.
bool InstallKeyButtonEnabled(const InstallKeyStore& store);

// The dialog "Install Key": the key typed twice into masked edits that take
// 0-9 and A-F (a-f upper-cased), 10 at most. At the first edit's tenth
// character the second edit and "Please re-enter to verify!" show; at the
// second's tenth the entries are checked (CheckInstallKey): accepted closes
// the dialog with OK, a mismatch clears the second edit and the dialog stays
// open, a wrong key, a refusal or a failed store is told in a message box
// and closes it with Cancel. There is no OK button; Cancel closes it.
class TfrmInstallKey final : public QDialog {
  Q_OBJECT
 public:
  TfrmInstallKey(InstallKeyMode mode, InstallKeyStore& store, SheetHost& host,
                 QWidget* parent = nullptr);
  ~TfrmInstallKey() override;
  InstallKeyOutcome Outcome() const { return outcome_; }

  QLabel* lblInstallationCode;
  QLineEdit* txtInstallationCode;
  QLabel* lblReEnterInstallCode;
  QLineEdit* txtReEnterInstallCode;
  QLabel* lblInstallCodeSaved;
  QPushButton* btnInstallCodeCancel;

 protected:
  void done(int result) override;

 private:
  void FirstChanged(const QString& text);
  void SecondChanged(const QString& text);

  InstallKeyMode mode_;
  InstallKeyStore& store_;
  SheetHost& host_;
  InstallKeyOutcome outcome_ = InstallKeyOutcome::kMismatch;
};

// Shows the dialog in verify mode; true when the key was accepted.
bool AskInstallKey(QWidget* parent, InstallKeyStore& store, SheetHost& host);

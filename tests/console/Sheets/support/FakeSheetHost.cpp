/*
 * A fake main window that records each call and answers from its public fields. The three question
 * methods log caption and text (or prompt), run whileAsking if it is set, and then return answer.
 */
#include "tests/console/Sheets/support/FakeSheetHost.h"

#include "tests/console/Sheets/support/QtTestApp.h"

// Calls into QtTestApp so that its object file, which makes the QApplication, is linked into every
// program that uses this host.
FakeSheetHost::FakeSheetHost() { QtTestAppLinked(); }

bool FakeSheetHost::SendStatusCommand(const char* text, int length) {
  // Exactly length bytes are copied, so terminators and embedded zero bytes stay in the recorded
  // string.
  sent.emplace_back(text, static_cast<std::size_t>(length));
  return serviceAnswers;
}

void FakeSheetHost::ShowMessage(const QString& caption, const QString& text) {
  messages.push_back(caption + QLatin1Char('|') + text);
}

bool FakeSheetHost::AskOkCancel(const QString& caption, const QString& text) {
  questions.push_back(caption + QLatin1Char('|') + text);
  if (whileAsking) whileAsking();
  return answer;
}

bool FakeSheetHost::AskYesNo(const QString& caption, const QString& text) {
  questions.push_back(caption + QLatin1Char('|') + text);
  if (whileAsking) whileAsking();
  return answer;
}

bool FakeSheetHost::AskSecret(const QString& caption, const QString& prompt, QString& reply) {
  questions.push_back(caption + QLatin1Char('|') + prompt);
  if (whileAsking) whileAsking();
  reply = secret;
  return answer;
}

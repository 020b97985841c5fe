#pragma once
#include <QLineEdit>

// A line edit typed in overwrite mode: a character replaces the one after
// the cursor while the cursor stands before the maximum length; Backspace
// and "." only move the cursor one place left; Delete acts as Backspace.
// Typed letters are upper-cased; the validator decides what is taken.
class OverwriteLineEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

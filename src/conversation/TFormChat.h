#pragma once

#include <functional>

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvane::conversation {

// The chat window: the whole conversation of the run, one line per message,
// and an edit box whose text goes to every partner. Created once, above
// other windows, never modal; closing only hides it.
class TFormChat : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormChat(AppState& state, QWidget* parent = nullptr);

  // Sends the message, untrimmed, to every connected partner; false when
  // it was held back to go later (then AddOwnLine shows it once it went).
  std::function<bool(const QString& text)> OnSend;

  // A partner's line: shown, and the window comes forward.
  void AddPartnerLine(const QString& line);
  // "Me:" and a line of this side's that went out.
  void AddOwnLine(const QString& text);
  // A line about the conversation itself, translated here ("%s" = arg).
  void AddNotice(const QString& english, const QString& arg);

  void Button1Click();

  QPlainTextEdit* Memo1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;

 protected:
  void FormShow() override;
};

}  // namespace corvane::conversation

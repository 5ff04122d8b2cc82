#include "conversation/TFormChat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "conversation/Conversation.h"
#include "i18n/Format.h"

namespace corvane::conversation {

TFormChat::TFormChat(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormChat"), QSize(464, 316), parent) {
  // A conversation window, not a question: beside the others, resizable.
  setModal(false);
  setMinimumSize(240, 160);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  resize(464, 316);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  Memo1 = MakeComponent<QPlainTextEdit>(this, "Memo1");
  Label1 = MakeComponent<QLabel>(this, "Label1");
  Edit1 = MakeComponent<QLineEdit>(this, "Edit1");
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  // The conversation can be read, selected and copied, not changed.
  Memo1->setReadOnly(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setBuddy(Edit1);
  Button1->setAutoDefault(false);
  setFocusProxy(Edit1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Label1);
  bottom->addWidget(Edit1, 1);
  bottom->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1, 1);
  layout->addLayout(bottom);

  connect(Edit1, &QLineEdit::returnPressed, this, &TFormChat::Button1Click);
  connect(Button1, &QPushButton::clicked, this, &TFormChat::Button1Click);
}

void TFormChat::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Chat")));
  Label1->setText(Translate(QStringLiteral("Message:")));
  Button1->setText(Translate(QStringLiteral("Send")));
  Edit1->setFocus(Qt::OtherFocusReason);
}

void TFormChat::Button1Click() {
  const QString text = Edit1->text();
  // A blank message stays where it is, unsent.
  if (IsBlankChatMessage(text)) return;
  if (!OnSend || OnSend(text))
    AddOwnLine(text);
  else
    AddNotice(QStringLiteral("This message will be sent when the file transfer has finished: %s"), text);
  Edit1->clear();
}

void TFormChat::AddOwnLine(const QString& text) {
  Memo1->appendPlainText(OwnChatLine(Translate(QStringLiteral("Me:")), text));
}

void TFormChat::AddNotice(const QString& english, const QString& arg) {
  Memo1->appendPlainText(FormatS(Translate(english), arg));
}

void TFormChat::AddPartnerLine(const QString& line) {
  Memo1->appendPlainText(line);
  if (!isVisible() || isMinimized()) showNormal();
  raise();
}

}  // namespace corvane::conversation

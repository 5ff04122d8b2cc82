#include "conversation/TFormSpeak.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "conversation/Conversation.h"

namespace corvane::conversation {

TFormSpeak::TFormSpeak(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormSpeak"), QSize(356, 36), parent) {
  setModal(false);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  Label100 = MakeComponent<QLabel>(this, "Label100");
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 2, 4, 2);
  layout->addWidget(Label100, 1);
  layout->addWidget(Button1);
  connect(Button1, &QPushButton::clicked, this, &TFormSpeak::Button1Click);
  connect(Timer1, &QTimer::timeout, this, &TFormSpeak::Timer1Timer);
}

void TFormSpeak::FormShow() {
  Button1->setText(Translate(QStringLiteral("Stop")));
  Label100->setText(Translate(QStringLiteral("Say something! Listening")));
  Timer1->start();
}

void TFormSpeak::Timer1Timer() {
  if (!isVisible()) return;
  Label100->setText(NextListeningText(Label100->text(), Translate(QStringLiteral("Say something! Listening"))));
}

void TFormSpeak::Button1Click() { close(); }

void TFormSpeak::done(int result) {
  // Every way of closing a dialog ends here: Stop, the close box, Escape.
  const bool wasVisible = isVisible();
  TDialogForm::done(result);
  if (!wasVisible || FState.IsStopping) return;
  Timer1->stop();
  if (OnClose) OnClose();
}

}  // namespace corvane::conversation

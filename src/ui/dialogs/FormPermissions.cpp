#include "ui/dialogs/FormPermissions.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include "i18n/Format.h"

namespace corvane {

namespace {
constexpr int kClientWidth = 456;
constexpr int kClientHeight = 276;
constexpr int kRowSpacing = 12;  // between the texts and the buttons
}  // namespace

TFormPermissions::TFormPermissions(AppState& state, platform::IPermissions& permissions, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormPermissions"), QSize(kClientWidth, kClientHeight), parent),
      permissions_(permissions) {
  setModal(false);
  lblIntro = MakeComponent<QLabel>(this, "lblIntro");
  lblIntro->setWordWrap(true);
  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(kRowSpacing);
  rows->setVerticalSpacing(2);
  rows->setColumnStretch(0, 1);
  auto makeRow = [this, rows](int row, const char* title, const char* text, const char* check,
                              const char* button, QLabel*& lTitle, QLabel*& lText, QLabel*& lCheck,
                              QPushButton*& btn) {
    lTitle = MakeComponent<QLabel>(this, title);
    QFont bold = lTitle->font();
    bold.setBold(true);
    lTitle->setFont(bold);
    lText = MakeComponent<QLabel>(this, text);
    lText->setWordWrap(true);
    lCheck = MakeComponent<QLabel>(this, check);
    lCheck->setWordWrap(true);
    lCheck->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btn = MakeComponent<QPushButton>(this, button);
    const int top = row * 4;
    rows->addWidget(lTitle, top, 0);
    rows->addWidget(lText, top + 1, 0);
    rows->addWidget(lCheck, top + 2, 0);
    rows->addWidget(btn, top, 1, 3, 1, Qt::AlignVCenter);
    rows->setRowMinimumHeight(top + 3, 10);
  };
  // In the order a host needs them: the screen to show, the input to
  // replay, and the microphone only for talking.
  makeRow(0, "lblTitle3", "lblText3", "lblCheck3", "Button3", lblTitle3, lblText3, lblCheck3, Button3);
  makeRow(1, "lblTitle1", "lblText1", "lblCheck1", "Button1", lblTitle1, lblText1, lblCheck1, Button1);
  makeRow(2, "lblTitle2", "lblText2", "lblCheck2", "Button2", lblTitle2, lblText2, lblCheck2, Button2);
  lblLastCheck = MakeComponent<QLabel>(this, "lblLastCheck");
  lblLastCheck->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblIntro);
  layout->addSpacing(8);
  layout->addLayout(rows);
  layout->addWidget(lblLastCheck);
  layout->addStretch(1);

  connect(Button1, &QPushButton::clicked, this, &TFormPermissions::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFormPermissions::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TFormPermissions::Button3Click);
}

void TFormPermissions::FormShow() {
  const QString product = FState.ProductName;
  setWindowTitle(Translate(QStringLiteral("Configure permissions")));
  lblIntro->setText(FormatS(Translate(QStringLiteral("To host connections, %s reads this screen and replays the "
                                                     "partner's mouse and keyboard. Each row shows whether this "
                                                     "computer allows it now.")),
                            product));
  if (permissions_.Desktop() == platform::PermissionDesktop::Wayland) {
    lblTitle3->setText(Translate(QStringLiteral("Screen")));
    lblText3->setText(FormatS(
        Translate(QStringLiteral("%s shares this screen through the Wayland desktop, which may ask you first.")),
        product));
    lblTitle1->setText(Translate(QStringLiteral("Mouse and keyboard")));
    lblText1->setText(FormatS(Translate(QStringLiteral("%s moves the pointer and types for the partner through the "
                                                       "Wayland desktop's remote input.")),
                              product));
  } else {
    lblTitle3->setText(Translate(QStringLiteral("Display")));
    lblText3->setText(FormatS(Translate(QStringLiteral("%s reads the picture of this screen from the X display.")),
                              product));
    lblTitle1->setText(Translate(QStringLiteral("Mouse and keyboard (XTEST)")));
    lblText1->setText(FormatS(Translate(QStringLiteral("%s moves the pointer and types for the partner through the "
                                                       "X server's XTEST extension.")),
                              product));
  }
  lblTitle2->setText(Translate(QStringLiteral("Microphone (optional)")));
  lblText2->setText(Translate(QStringLiteral("Only needed to talk with partners; hosting works without it.")));
  // Where the desktop has a dialog of its own the button opens it;
  // elsewhere there is nothing to ask, only to look again.
  const std::pair<QPushButton*, platform::Permission> buttons[] = {{Button1, platform::Permission::Accessibility},
                                                                   {Button2, platform::Permission::Microphone},
                                                                   {Button3, platform::Permission::ScreenRecording}};
  for (const auto& [b, p] : buttons) {
    b->setText(Translate(permissions_.CanRequest(p) ? QStringLiteral("Request access") : QStringLiteral("Check again")));
    b->setEnabled(true);
  }
  lblLastCheck->clear();
  ShowCheck(platform::Permission::Accessibility, lblCheck1);
  ShowCheck(platform::Permission::Microphone, lblCheck2);
  ShowCheck(platform::Permission::ScreenRecording, lblCheck3);
}

bool TFormPermissions::ShowCheck(platform::Permission p, QLabel* label) {
  return ShowResult(p, permissions_.Check(p), label);
}

bool TFormPermissions::ShowResult(platform::Permission p, const platform::PermissionCheck& c, QLabel* label) {
  QPalette pal = palette();
  if (c.Granted) {
    label->setText(QStringLiteral("\u2714 ") + Translate(QStringLiteral("Available")));
    pal.setColor(QPalette::WindowText, QColor(0x1E, 0x7B, 0x34));
  } else if (!platform::NeededToHost(p)) {
    // Not a fault: hosting goes on without it, and the text says so.
    label->setText(QStringLiteral("\u2139 ") + Translate(QStringLiteral("Not available:")) + QLatin1Char(' ') +
                   FormatS(Translate(c.Remedy), FState.ProductName));
  } else {
    label->setText(QStringLiteral("\u2716 ") + FormatS(Translate(c.Remedy), FState.ProductName));
    pal.setColor(QPalette::WindowText, QColor(0xB0, 0x1C, 0x1C));
  }
  const QString note = permissions_.Note(p);
  if (!note.isEmpty()) label->setText(label->text() + QLatin1Char('\n') + FormatS(Translate(note), FState.ProductName));
  label->setPalette(pal);
  FitHeight();
  return c.Granted;
}

// The window keeps its width; a row whose remedy needs more lines makes it
// taller rather than cutting the text off.
void TFormPermissions::FitHeight() {
  // Wrapped labels in a grid do not tell the window how tall they get: each
  // is given the height its text needs at the width it has (with the font
  // it will be shown in), and the window takes the layout's minimum.
  ensurePolished();
  const QMargins m = layout()->contentsMargins();
  const int full = kClientWidth - m.left() - m.right();
  int buttons = 0;
  for (QPushButton* b : {Button1, Button2, Button3}) {
    b->ensurePolished();
    buttons = std::max(buttons, b->sizeHint().width());
  }
  const int column = full - buttons - kRowSpacing;
  for (QLabel* l : {lblIntro, lblLastCheck, lblText1, lblCheck1, lblText2, lblCheck2, lblText3, lblCheck3}) {
    l->ensurePolished();
    const int width = (l == lblIntro || l == lblLastCheck) ? full : column;
    l->setMinimumHeight(l->text().isEmpty() ? 0 : l->heightForWidth(width));
  }
  // The rows' grid keeps its own cached sizes: forget them too.
  for (int i = 0; i < layout()->count(); ++i)
    if (QLayout* inner = layout()->itemAt(i)->layout()) inner->invalidate();
  layout()->invalidate();
  setFixedSize(kClientWidth, std::max(kClientHeight, layout()->minimumSize().height()));
}

void TFormPermissions::RequestAccess(platform::Permission p, QLabel* title, QLabel* label, QPushButton* button) {
  if (OnRequestAccess) OnRequestAccess();
  const auto said = [this, title](const QString& englishText) {
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    lblLastCheck->setText(FormatS(Translate(englishText), time, title->text()));
    FitHeight();
  };
  if (permissions_.CanRequest(p)) {
    // The desktop's dialog may take a while, a person reads it; the button
    // waits for its answer, and the answer may come after this window went.
    button->setEnabled(false);
    said(QStringLiteral("Asked at %s: waiting for the desktop to allow %s."));
    permissions_.Request(p, [self = QPointer<TFormPermissions>(this), p, label, button, said](
                                 const platform::PermissionCheck& result) {
      if (!self) return;
      button->setEnabled(true);
      self->ShowResult(p, result, label);
      said(result.Granted ? QStringLiteral("Asked at %s: the desktop allows %s.")
                          : QStringLiteral("Asked at %s: the desktop did not allow %s."));
    });
    return;
  }
  // No request to make: look again, the user may have just installed or
  // started what was missing, and say what was found even when nothing
  // changed.
  said(ShowCheck(p, label) ? QStringLiteral("Checked again at %s: %s is available.")
                           : QStringLiteral("Checked again at %s: %s is still not available."));
}

void TFormPermissions::Button1Click() {
  RequestAccess(platform::Permission::Accessibility, lblTitle1, lblCheck1, Button1);
}
void TFormPermissions::Button2Click() { RequestAccess(platform::Permission::Microphone, lblTitle2, lblCheck2, Button2); }
void TFormPermissions::Button3Click() {
  RequestAccess(platform::Permission::ScreenRecording, lblTitle3, lblCheck3, Button3);
}

}  // namespace corvane

#include "transfer/TFormFileTransfer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/Format.h"

namespace corvane::transfer {

namespace {
// Figures change with every chunk; a person reads them a few times a second.
constexpr qint64 kFiguresEveryMs = 250;
}  // namespace

TFormFileTransfer::TFormFileTransfer(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormFileTransfer"), QSize(324, 112), parent) {
  Label1 = MakeComponent<QLabel>(this, "Label1");
  ProgressBar1 = MakeComponent<QProgressBar>(this, "ProgressBar1");
  Button2 = MakeComponent<QPushButton>(this, "Button2");
  ProgressBar1->setRange(0, 100);
  Button2->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button2);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(ProgressBar1);
  layout->addLayout(buttons);
  connect(Button2, &QPushButton::clicked, this, &TFormFileTransfer::Button2Click);
  sinceStart_.start();
  sinceShown_.start();
}

void TFormFileTransfer::FormShow() { Button2->setText(Translate(QStringLiteral("Abort"))); }

void TFormFileTransfer::StartFile(const QString& line) {
  line_ = line;
  figures_.clear();
  lastDone_ = -1;
  Button2->setEnabled(true);
  ProgressBar1->setValue(0);
  setWindowTitle(Translate(QStringLiteral("File Transfer")));
  sinceStart_.restart();
  ShowLines();
}

void TFormFileTransfer::SetProgress(qint64 done, qint64 size, int percent) {
  // Every repaint costs the main thread, which also carries the transfer.
  const bool last = done >= size;
  if (!last && lastDone_ >= 0 && sinceShown_.elapsed() < kFiguresEveryMs) return;
  sinceShown_.restart();
  ProgressBar1->setValue(percent);
  lastDone_ = done;
  const QLocale locale;
  const double seconds = double(sinceStart_.elapsed()) / 1000.0;
  const qint64 rate = seconds > 0.2 ? qint64(double(done) / seconds) : 0;
  figures_ = FormatS(Translate(QStringLiteral("%s of %s (%s/s)")),
                     locale.formattedDataSize(done, 1, QLocale::DataSizeSIFormat),
                     locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat),
                     locale.formattedDataSize(rate, 1, QLocale::DataSizeSIFormat));
  ShowLines();
}

void TFormFileTransfer::ShowLines() {
  // Before the first show the label has no width of its own yet.
  const int width = isVisible() ? Label1->width() : this->width() - 24;
  Label1->setText(Label1->fontMetrics().elidedText(line_, Qt::ElideMiddle, width) + QLatin1Char('\n') +
                  figures_);
}

void TFormFileTransfer::ShowWindow(bool modal) {
  if (isVisible()) return;
  // Modal to the main window and what belongs to it; the chat window, which
  // has no parent, stays usable while a batch goes out.
  setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
  show();
}

void TFormFileTransfer::Finish() { hide(); }

void TFormFileTransfer::Button2Click() {
  Button2->setEnabled(false);
  if (OnAbort) OnAbort();
}

void TFormFileTransfer::reject() {
  if (Button2->isEnabled()) Button2Click();
  hide();
}

}  // namespace corvane::transfer

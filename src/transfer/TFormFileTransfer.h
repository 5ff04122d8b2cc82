#pragma once

#include <QElapsedTimer>
#include <functional>

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvane::transfer {

// The progress window of the file in flight: its name, a bar, the bytes done
// of its size with the rate, and Abort. Closing it (close box, Escape) counts
// as Abort; the transfer closes it with Finish().
class TFormFileTransfer : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormFileTransfer(AppState& state, QWidget* parent = nullptr);

  // Called when the user asks to stop: Abort, the close box or Escape.
  std::function<void()> OnAbort;

  // A new file: its line, Abort enabled again, the caption.
  void StartFile(const QString& line);
  void SetProgress(qint64 done, qint64 size, int percent);
  // Shows the window, modal or not.
  void ShowWindow(bool modal);
  // The transfer closes the window (no abort).
  void Finish();

  void Button2Click();

  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Button2;

 public slots:
  void reject() override;

 protected:
  void FormShow() override;

 private:
  void ShowLines();

  QString line_;
  QString figures_;
  QElapsedTimer sinceStart_;
  QElapsedTimer sinceShown_;
  qint64 lastDone_ = -1;
};

}  // namespace corvane::transfer

#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QSize>
#include <QString>

#include "core/AppState.h"

class QShowEvent;

namespace corvane {

// Common ground of the settings dialogs: created once and reused, fixed size,
// centred on the screen, texts set through Translate on every show (so a
// language change shows at the next opening), result in Tag (0 on show,
// 1 confirmed).
class TDialogForm : public QDialog {
  Q_OBJECT

 public:
  int Tag = 0;

 protected:
  TDialogForm(AppState& state, const QString& formName, QSize clientSize, QWidget* parent);

  QString Translate(const QString& english) const { return FState.Translate(english); }
  // Sets the texts; runs each time the dialog is shown, after Tag is reset.
  virtual void FormShow() = 0;
  // Tag := 1 and close.
  void Confirm();

  void showEvent(QShowEvent* event) override;

  AppState& FState;
};

// A check box whose text wraps onto further lines instead of being cut off
// by a fixed-size window.
class TWrapCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  int IndicatorWidth() const;
};

// Creates a child widget carrying its component name as object name, so that
// tests and UI automation find it by that name.
template <typename W>
W* MakeComponent(QWidget* parent, const char* name) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

}  // namespace corvane

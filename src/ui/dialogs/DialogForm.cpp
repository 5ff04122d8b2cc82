#include "ui/dialogs/DialogForm.h"

#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace corvane {

TDialogForm::TDialogForm(AppState& state, const QString& formName, QSize clientSize, QWidget* parent)
    : QDialog(parent), FState(state) {
  setObjectName(formName);
  setModal(true);
  setFixedSize(clientSize);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void TDialogForm::Confirm() {
  Tag = 1;
  accept();
}

void TDialogForm::showEvent(QShowEvent* event) {
  Tag = 0;
  FormShow();
  if (!isMinimized()) {
    if (const QScreen* s = screen()) {
      const QRect area = s->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QDialog::showEvent(event);
}

int TWrapCheckBox::IndicatorWidth() const {
  return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
         style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

int TWrapCheckBox::heightForWidth(int width) const {
  const int textWidth = qMax(1, width - IndicatorWidth());
  const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text());
  return qMax(style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this), bounds.height()) + 2;
}

QSize TWrapCheckBox::sizeHint() const {
  const int width = qMin(QCheckBox::sizeHint().width(), 300);
  return {width, heightForWidth(width)};
}

QSize TWrapCheckBox::minimumSizeHint() const {
  const int width = IndicatorWidth() + 40;
  return {width, heightForWidth(width)};
}

void TWrapCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  const int indicatorHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
  const int lineHeight = fontMetrics().height();
  option.rect = QRect(0, qMax(0, (lineHeight - indicatorHeight) / 2) + 1,
                      style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this), indicatorHeight);
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
  const QRect textRect = rect().adjusted(IndicatorWidth(), 1, 0, 0);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(textRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = painter.boundingRect(textRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace corvane

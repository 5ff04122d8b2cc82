#include "app/QtMessageBoxes.h"

#include <QDebug>
#include <QMessageBox>

namespace corvane::app {

QMessageBox* QtMessageBoxes::Make(const QString& text) {
  qInfo().noquote() << "message:" << text;
  auto* box = new QMessageBox(QMessageBox::NoIcon, title_, text, QMessageBox::Ok, parent_.data());
  box->setObjectName(QStringLiteral("MessageBox"));
  // Texts carry what others wrote (a partner's name, the website's release
  // notes): never rendered as markup. They can be selected and copied.
  box->setTextFormat(Qt::PlainText);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  open_.removeAll(nullptr);
  open_.append(box);
  return box;
}

void QtMessageBoxes::ShowBlocking(const QString& text) {
  QPointer<QMessageBox> box = Make(text);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
}

void QtMessageBoxes::ShowNonBlocking(const QString& text) {
  QMessageBox* box = Make(text);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

void QtMessageBoxes::ShowKeyed(const QString& key, const QString& text) {
  if (QMessageBox* old = keyed_.value(key)) old->close();
  QMessageBox* box = Make(text);
  box->setWindowModality(Qt::NonModal);
  keyed_.insert(key, box);
  box->show();
}

void QtMessageBoxes::RefreshKeyed(const QString& key, const QString& text) {
  QMessageBox* box = keyed_.value(key);
  if (box == nullptr || !box->isVisible()) return;
  qInfo().noquote() << "message:" << text;
  box->setText(text);
}

void QtMessageBoxes::AskYesNo(const QString& text, std::function<void(bool)> onAnswer) {
  QMessageBox* box = Make(text);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setWindowModality(Qt::ApplicationModal);
  QObject::connect(box, &QMessageBox::finished, box, [box, onAnswer](int) {
    const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
    if (onAnswer) onAnswer(yes);
  });
  box->open();
}

bool QtMessageBoxes::AskYesNoBlocking(const QString& text) {
  QPointer<QMessageBox> box = Make(text);
  box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  const int r = box->exec();
  const bool yes = r == QMessageBox::Yes;
  delete box.data();
  return yes;
}

void QtMessageBoxes::CloseAll() {
  const auto boxes = open_;
  open_.clear();
  for (const QPointer<QMessageBox>& b : boxes) {
    if (b.isNull()) continue;
    // done() ends a running exec() too; finished handlers see no Yes.
    b->done(QMessageBox::Cancel);
  }
}

}  // namespace corvane::app

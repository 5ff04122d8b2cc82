#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "core/MessageBoxes.h"

class QMessageBox;

namespace corvane::app {

// Message boxes as Qt dialogs. Every text shown is also written to the log,
// so that what a user was told can be read back from a session's output.
class QtMessageBoxes final : public IMessageBoxes {
 public:
  explicit QtMessageBoxes(QString title) : title_(std::move(title)) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  void ShowBlocking(const QString& text) override;
  void ShowNonBlocking(const QString& text) override;
  void AskYesNo(const QString& text, std::function<void(bool)> onAnswer) override;
  bool AskYesNoBlocking(const QString& text) override;
  void CloseAll() override;
  void ShowKeyed(const QString& key, const QString& text) override;
  void RefreshKeyed(const QString& key, const QString& text) override;

 private:
  QMessageBox* Make(const QString& text);
  QString title_;
  QPointer<QWidget> parent_;
  QList<QPointer<QMessageBox>> open_;
  QHash<QString, QPointer<QMessageBox>> keyed_;
};

}  // namespace corvane::app

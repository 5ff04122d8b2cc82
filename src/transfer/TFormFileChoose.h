#pragma once

#include <QStringList>

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace corvane::transfer {

// "Send File": the files and folders of the next batch, chosen one by one.
// Confirmed (Tag 1) only with at least one item; SelectedItems keeps the
// last confirmed list until the next confirmation.
class TFormFileChoose : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormFileChoose(AppState& state, QWidget* parent = nullptr);

  QStringList SelectedItems;

  void Button2Click();  // Add Files...
  void Button3Click();  // Add Folder...
  void Button4Click();  // Remove
  void btnOKClick();
  void btnCancelClick();
  // Appends paths not yet in the list; folders only when they exist.
  void AddItems(const QStringList& paths);

  QLabel* Label1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QListWidget* ListBox1;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void FormShow() override;
};

}  // namespace corvane::transfer

#pragma once

// The contacts window: groups and their contacts in a tree, the details of
// the selected one beside it, and the contacts-book password. Created once by
// the main window and reused; main thread only. Each opening loads the book
// from "adbook.dt" (LoadAddressBook, before exec()) and each close clears the
// tree again, so what is not saved with OK or Connect is gone.

#include <QString>

#include "core/MessageBoxes.h"
#include "ui/dialogs/DialogForm.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace corvane::persistence {
struct TAddressBook;
}

namespace corvane::ui {

class TfrmPasswordSet;
class TfrmPasswordInput;

class TFormAddressBook : public TDialogForm {
  Q_OBJECT

 public:
  // Tag: 0 closed without saving, 1 saved with OK, 3 saved and a contact
  // chosen to connect to (RemotePCName, RemotePCID, RemotePCPassword).
  static constexpr int TagConnect = 3;
  // Wrong book passwords in a row that close the password box.
  static constexpr int MaxPasswordAttempts = 3;

  TFormAddressBook(AppState& state, IMessageBoxes& messages, TfrmPasswordSet& passwordSet,
                   TfrmPasswordInput& passwordInput, QWidget* parent = nullptr);

  // Fills the tree from the file, asking for the book password when one is
  // stored. False: the window must not be shown (password cancelled, or
  // wrong MaxPasswordAttempts times in a row). A file that cannot be read is
  // reported (error 7704) and leaves the tree empty and the file as it is;
  // the window may still be shown, and its next save asks before replacing
  // that file.
  bool LoadAddressBook();
  // Writes the tree and AddressBookPassword; a failure is reported (error
  // 773) and otherwise ignored.
  void SaveAddressBook();
  bool ContactsNeedPassword() const;

  QString AddressBookPassword;
  QString RemotePCName;
  QString RemotePCID;
  QString RemotePCPassword;

  // Components.
  QPushButton* Button1;  // Add Group
  QPushButton* Button2;  // Add Contact
  QPushButton* Button3;  // Remove
  QPushButton* Button4;  // Connect...
  QPushButton* btUp;     // hidden, no function
  QPushButton* btDown;   // hidden, no function
  QTreeWidget* TreeView1;
  QWidget* Panel2;
  QLabel* lbName;
  QLabel* lbID;
  QLabel* lbPassword;
  QLabel* lbEmail;
  QLabel* lbPhone;
  QLabel* lbMessenger;
  QLabel* lbInfo;
  QLineEdit* edName;
  QLineEdit* edID;
  QLineEdit* edPassword;
  QLineEdit* edEmail;
  QLineEdit* edPhone;
  QLineEdit* edMessenger;
  QLineEdit* edInfo;
  QPushButton* Button5;  // Password for Contacts Book...
  QPushButton* btnOK;
  QPushButton* btnCancel;

  // Component handlers.
  void TreeView1Change();
  void edNameChangeTracking(QLineEdit* box);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void btnOKClick();
  void btnCancelClick();

 protected:
  void FormShow() override;
  // Every close (buttons, close box, Escape) ends here: the tree is cleared.
  void done(int result) override;

 private:
  QTreeWidgetItem* Selected() const;
  static bool IsContact(const QTreeWidgetItem* item);
  QTreeWidgetItem* AddItem(QTreeWidgetItem* group, const QString& name);
  void SelectNothing();
  persistence::TAddressBook Book() const;
  void Fill(const persistence::TAddressBook& book);
  bool AskBookPassword();
  void ReportLoadFailure(const QString& failure);
  // The password creation on demand and the question before replacing an
  // unreadable file; false when the window is to stay open unsaved.
  bool ReadyToSave();
  QList<QLineEdit*> Boxes() const;

  IMessageBoxes& FMessages;
  TfrmPasswordSet& FPasswordSet;
  TfrmPasswordInput& FPasswordInput;
  // The file could not be read at this opening: saving replaces it only
  // after the user agreed.
  bool FFileUnreadable = false;
};

}  // namespace corvane::ui

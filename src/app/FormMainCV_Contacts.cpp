// The main window's side of the contacts book: its two openers, the
// "Contacts List..." action and the connect dialog's contacts icon, and the
// hand-over of a chosen contact to the connect dialog.

#include "app/FormMainCV.h"
#include "signaling/ConnectFlow.h"
#include "ui/connect/TFormAddConnection.h"
#include "ui/contacts/TFormAddressBook.h"

namespace corvane::app {

// Loads the book (asking for its password), shows it, and tells whether a
// contact was chosen to connect to.
bool TFormMainCV::ChooseContact() {
  if (!FormAddressBook->LoadAddressBook()) return false;
  FormAddressBook->exec();
  return !state_.IsStopping && FormAddressBook->Tag == ui::TFormAddressBook::TagConnect;
}

void TFormMainCV::ActionContactsListExecute() {
  if (!ChooseContact()) return;
  FormAddConnection->strID =
      signaling::ContactIdForMainWindow(FormAddressBook->RemotePCName, FormAddressBook->RemotePCID);
  FormAddConnection->strPswd = FormAddressBook->RemotePCPassword;
  btnConnectClick();
}

void TFormMainCV::FormAddConnectionContactsRequested() {
  if (!ChooseContact()) return;
  FormAddConnection->ApplyChosenContact(FormAddressBook->RemotePCName, FormAddressBook->RemotePCID,
                                        FormAddressBook->RemotePCPassword);
}

}  // namespace corvane::app

"""The contacts book as a person uses it: a group and a contact made in the
window, the book protected by its password, everything still there after a
restart, and the contact chosen there connects to the host."""
import os
import stat

from corvane_e2e import wait_for
from test_session import HOST_COLOUR, HOST_PASSWORD, SessionCase

BOOK_PASSWORD = "open sesame"


class ContactsBook(SessionCase):
    def open_contacts_list(self, display, wid):
        """Settings menu (the first title of the menu bar), "Contacts List..."
        is its third entry after "About" and the "Settings" sub-menu."""
        x, y, _, _ = display.window_geometry(wid)
        display.xdotool("mousemove", str(x + 25), str(y + 10), "click", "1")
        display.xdotool("key", "--delay", "50", "Down", "Down", "Down", "Return")

    def contacts_window(self, display, small):
        """The window named "Contacts": the small password prompt, or the book."""
        def find():
            for w in display.find_windows(r"^Contacts$"):
                if (display.window_geometry(w)[2] < 500) == small:
                    return w
            return None
        wid = wait_for(find, 30, "the contacts " + ("password prompt" if small else "window"))
        display.xdotool("windowfocus", "--sync", str(wid))
        return wid

    def test_contact_survives_a_restart_and_connects(self):
        _, port, _ = self.ws.signal_server()
        host_display = self.ws.display()
        self.paint_root(host_display, HOST_COLOUR)
        _, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD])
        display = self.ws.display()
        viewer, wid, _ = self.start_copy("viewer", display, port)

        # A new user's empty book: "Add Group" has the focus; each new item's
        # name is ready to be typed over.
        self.open_contacts_list(display, wid)
        self.contacts_window(display, small=False)
        self.ws.shot(display, "empty-book")
        display.keys("space")
        display.type("Friends")
        display.keys("shift+Tab", "shift+Tab", "shift+Tab", "space")  # back to "Add Contact"
        display.type("Anna")
        display.keys("Tab")
        display.type(host_id)
        display.keys("Tab")
        display.type(HOST_PASSWORD)
        self.ws.shot(display, "group-and-contact")
        # OK, past Email, Phone, Messenger, Info and the book password
        # button: a stored partner password needs a book password first.
        display.keys(*["Tab"] * 6, "space")
        wait_for(lambda: "message: Since you started using passwords" in viewer.log(), 30, "the book password request")
        self.focus_window(display, r"^Corvane$")  # the message box
        display.keys("Return")
        self.focus_window(display, r"^Set Password$")
        display.keys("space", "Tab")  # tick "Password for Contacts Book:"
        display.type(BOOK_PASSWORD)
        display.keys("Tab")
        display.type(BOOK_PASSWORD)
        self.ws.shot(display, "set-book-password")
        display.keys("Return")
        wait_for(lambda: not display.find_windows(r"^Contacts$"), 30, "the contacts window to close")

        book_file = os.path.join(self.ws.home("viewer"), "Corvane", "adbook.dt")
        self.assertEqual(stat.S_IMODE(os.stat(book_file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(book_file)).st_mode), 0o700)
        with open(book_file, "rb") as f:
            stored = f.read()
        for secret in (HOST_PASSWORD, BOOK_PASSWORD, "Anna"):
            self.assertNotIn(secret.encode("utf-16-le"), stored, "stored only scrambled")

        # Restart; the book asks for its password, a wrong one is refused and
        # asked again.
        self.assertEqual(viewer.terminate(), 0, viewer.log())
        viewer, wid, _ = self.start_copy("viewer", display, port)
        self.open_contacts_list(display, wid)
        self.contacts_window(display, small=True)
        self.ws.shot(display, "password-prompt")
        display.type("open sesame!")
        display.keys("Return")
        wait_for(lambda: "message: Invalid password." in viewer.log(), 30, "the wrong password to be refused")
        self.focus_window(display, r"^Corvane$")
        display.keys("Return")
        self.contacts_window(display, small=True)
        display.type(BOOK_PASSWORD)
        display.keys("Return")

        # The book as it was saved: the tree is next after "Add Group"; Down
        # twice chooses Anna, whose "Connect..." is just before the tree.
        self.contacts_window(display, small=False)
        display.keys("Tab", "Down", "Down")
        self.ws.shot(display, "book-after-restart")
        display.keys("shift+Tab", "space")

        # The connect dialog has the contact's name, ID and password; the
        # user only confirms.
        self.focus_window(display, r"^Add Connection$")
        self.ws.shot(display, "connect-dialog")
        display.keys("Tab", "Return")
        wait_for(lambda: not display.find_windows(r"^Add Connection$"), 30, "the dialog to close")
        self.wait_for_picture(display, wid, HOST_COLOUR, "connected")
        self.assertIn("Corvane Host (%s)" % host_id, display.window_name(wid))
        self.assertEqual(viewer.terminate(), 0, viewer.log())

"""Files and folder trees cross between two copies as a person sends them:
through the viewer's "File Transfer" menu, the choose window, the partner's
folder question and the progress window. Every byte is compared; an abort,
a full disk and a sender that dies leave nothing behind and overwrite
nothing."""
import os
import re
import signal
import subprocess
import time

from corvane_e2e import wait_for
from test_session import HOST_COLOUR, SessionCase

FILE_TRANSFER_MENU = 2  # Settings, Help, File Transfer, Conversation
SEND_FILE, RECEIVE_FILE = 0, 1
VIEWER_CONVERSATION, HOST_CONVERSATION, SEND_MESSAGE = 3, 2, 0
MB = 1000 * 1000


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(root):
    """Every folder and file below root with its bytes; hidden ones too."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            out[os.path.normpath(os.path.join(rel, f))] = read(os.path.join(folder, f))
    return out


def leftovers(root):
    return [name for name in listing(root) if ".corvane-" in name]


# A copy that takes and sends files chunk by chunk only, as a partner
# without the windowed exchange does.
CHUNK_BY_CHUNK = {"CORVANE_FILE_WINDOW": "0"}


class FileTransfer(SessionCase):
    # What a chunk-by-chunk transfer broken off leaves behind: nothing (a
    # windowed one keeps its part for a resume: test_fetch_resumes_...); and
    # lines typed while 50 MB go, which windowed on loopback would be over
    # before the typing is.
    BOTH_CHUNK_BY_CHUNK = ("test_host_killed_in_the_middle_of_a_file", "test_abort_full_disk_and_a_sender_that_dies",
                           "test_chat_while_a_big_file_goes")
    HOST_CHUNK_BY_CHUNK = ("test_partner_without_the_window",)

    def setUp(self):
        super().setUp()
        name = self._testMethodName
        host_env = CHUNK_BY_CHUNK if name in self.BOTH_CHUNK_BY_CHUNK + self.HOST_CHUNK_BY_CHUNK else None
        viewer_env = CHUNK_BY_CHUNK if name in self.BOTH_CHUNK_BY_CHUNK else None
        self.host, self.viewer, self.viewer_display, self.viewer_wid = self.host_and_viewer(
            host_env=host_env, viewer_env=viewer_env)
        self.host_wid = self.wait_window(self.host_display, "^Connections: 1$")

    def choose_items(self, display, items):
        """The "Send File" window: each folder through "Add Folder...", each
        file through "Add Files...", then OK."""
        for item in items:
            self.focus_window(display, "^Send File$")
            folder = os.path.isdir(item)
            # "Add Files..." has the focus; "Add Folder..." is next to it.
            display.keys(*(["Tab", "space"] if folder else ["space"]))
            self.choose_in_file_dialog(display, r"^Add Fold" if folder else r"^Add Files", item)
        self.focus_window(display, "^Send File$")
        self.ws.shot(display, "chosen")
        display.keys("Return")
        wait_for(lambda: not display.find_windows("^Send File$"), 30, "the choose window to close")

    def answer_folder_question(self, display, folder):
        self.focus_window(display, "^Corvane$")
        self.ws.shot(display, "folder-question")
        display.keys("Return")
        self.choose_in_file_dialog(display, "^Choose destination folder$", folder)

    def send(self, items, host_folder):
        """The viewer sends items; the host's user picks the folder."""
        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, SEND_FILE)
        self.choose_items(self.viewer_display, items)
        self.answer_folder_question(self.host_display, host_folder)

    def dismiss_box(self, display, text_in_log, app):
        wait_for(lambda: text_in_log in app.log(), 60, "the message " + text_in_log)
        self.focus_window(display, "^Corvane$")
        self.ws.shot(display, "message-" + app.name)
        display.keys("Return")
        wait_for(lambda: not display.find_windows("^Corvane$"), 30, "the message box to close")

    def test_send_a_tree_and_fetch_one_back(self):
        viewer_src = self.ws.home("viewer-files")
        tree = os.path.join(viewer_src, "Tree")
        os.makedirs(os.path.join(tree, "empty"))
        write(os.path.join(tree, "Café menu ë.txt"), "Crème brûlée, 4 €\n".encode())
        write(os.path.join(tree, "big.bin"), os.urandom(50 * MB))
        write(os.path.join(tree, "sub", ".hidden"), b"hidden")
        write(os.path.join(tree, "sub", "deeper", "z.bin"), os.urandom(16384 * 3 + 1))
        host_dest = self.ws.home("host-received")

        self.send([tree], host_dest)
        # The viewer's progress window while the big file goes.
        progress = self.wait_window(self.viewer_display, "^File Transfer$", timeout=120)
        wait_for(lambda: os.path.exists(os.path.join(host_dest, "Tree")) and any(
            n.startswith(".corvane-") and os.path.getsize(os.path.join(host_dest, "Tree", n)) > 5 * MB
            for n in os.listdir(os.path.join(host_dest, "Tree"))), 120, "the big file under way")
        self.ws.shot(self.viewer_display, "viewer-progress")
        self.assertTrue(self.viewer_display.find_windows("^File Transfer$"), progress)
        wait_for(lambda: "transfer: files from %s all received" % self.viewer_id() in self.host.log(), 300,
                 "the whole tree on the host")
        self.assertEqual(listing(os.path.join(host_dest, "Tree")), listing(tree))
        self.assertIn("Tree/empty/", {k.replace(os.sep, "/") for k in listing(host_dest)})
        wait_for(lambda: not self.viewer_display.find_windows("^File Transfer$"), 30, "the progress window to go")

        # Fetch another tree back: the host's user (or the viewer, through
        # remote control) chooses it on the host's screen.
        host_src = self.ws.home("host-files")
        back = os.path.join(host_src, "Back")
        os.makedirs(os.path.join(back, "nothing here"))
        write(os.path.join(back, "notes.txt"), b"from the host\n")
        write(os.path.join(back, "nested", "data.bin"), os.urandom(2 * MB + 7))
        viewer_dest = self.ws.home("viewer-received")
        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        self.choose_items(self.host_display, [back])
        self.answer_folder_question(self.viewer_display, viewer_dest)
        wait_for(lambda: "transfer: files from %s all received" % self.host_id in self.viewer.log(), 300,
                 "the tree on the viewer")
        self.assertEqual(listing(os.path.join(viewer_dest, "Back")), listing(back))
        self.assertEqual(leftovers(viewer_dest) + leftovers(host_dest), [])

    def chat_lines(self, display):
        """What the chat window shows, selected and read back from the
        PRIMARY selection, as a person would copy it."""
        self.focus_window(display, "^Chat$")
        display.keys("shift+Tab", "ctrl+a", "Tab")
        return display.run("xclip", "-o", "-selection", "primary", check=False).splitlines()

    def say(self, display, text):
        self.focus_window(display, "^Chat$")
        display.type(text)
        display.keys("Return")

    def part_file_over(self, folder, size):
        return os.path.isdir(folder) and any(
            n.startswith(".corvane-") and os.path.getsize(os.path.join(folder, n)) > size for n in os.listdir(folder))

    def test_chat_while_a_big_file_goes(self):
        """A line typed on the sending side while 50 MB go out waits for the
        end of the file and goes then; a line from the receiving side shows
        at once. The file arrives byte for byte."""
        viewer_id = self.viewer_id()
        self.open_menu(self.viewer_display, self.viewer_wid, VIEWER_CONVERSATION, SEND_MESSAGE)
        self.open_menu(self.host_display, self.host_wid, HOST_CONVERSATION, SEND_MESSAGE)
        self.wait_window(self.viewer_display, "^Chat$")
        self.wait_window(self.host_display, "^Chat$")
        data = os.urandom(50 * MB)
        big = os.path.join(self.ws.home("viewer-files"), "big.bin")
        write(big, data)
        host_dest = self.ws.home("host-received")

        self.send([big], host_dest)
        wait_for(lambda: self.part_file_over(host_dest, 5 * MB), 120, "the big file under way")
        self.say(self.viewer_display, "während der Übertragung")
        self.say(self.host_display, "Antwort vom Host")
        held = "This message will be sent when the file transfer has finished: während der Übertragung"
        wait_for(lambda: "chat: a line held until the file transfer has finished" in self.viewer.log(), 30,
                 "the viewer's line held")
        self.ws.shot(self.viewer_display, "viewer-chat-held")
        # The file was still under way when both lines were typed.
        self.assertNotIn("transfer: files from", self.host.log())
        wait_for(lambda: "transfer: files from %s all received" % viewer_id in self.host.log(), 300,
                 "the whole file on the host")
        self.assertEqual(read(os.path.join(host_dest, "big.bin")) == data, True, "big.bin arrived changed")
        self.assertEqual(sorted(os.listdir(host_dest)), ["big.bin"])
        wait_for(lambda: self.chat_lines(self.host_display) == [
            "Me: Antwort vom Host", "Viewer (%s): während der Übertragung" % viewer_id], 60, "the line on the host")
        wait_for(lambda: self.chat_lines(self.viewer_display) == [
            held, "Host (%s): Antwort vom Host" % self.host_id, "Me: während der Übertragung"], 30,
            "the viewer's chat")
        self.ws.shot(self.viewer_display, "viewer-chat-sent")
        self.ws.shot(self.host_display, "host-chat")
        # The host took the line as chat, not as a piece of the file.
        self.assertNotIn("CORRUPTED", self.host.log())
        # The open chat window, a window of its own, does not keep the
        # viewer running once it is asked to stop.
        self.assertEqual(self.viewer.terminate(), 0, "the viewer with its chat open")

    def test_host_killed_in_the_middle_of_a_file(self):
        """The viewer fetches a big file; the host dies under way. The viewer
        stops the file as soon as the session ends, says the partner left and
        keeps nothing of it."""
        host_src = self.ws.home("host-files")
        big = os.path.join(host_src, "big.bin")
        write(big, os.urandom(60 * MB))
        viewer_dest = self.ws.home("viewer-received")
        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        self.choose_items(self.host_display, [big])
        self.answer_folder_question(self.viewer_display, viewer_dest)
        wait_for(lambda: self.part_file_over(viewer_dest, 5 * MB), 120, "the file under way")
        os.kill(self.host.pid, signal.SIGKILL)
        killed = time.monotonic()
        said = "stopped: the partner left the session."
        wait_for(lambda: said in self.viewer.log(), 60, "the viewer's message")
        print("the viewer said the partner left %.1f s after the host was killed" % (time.monotonic() - killed))
        self.assertIn("message: The transfer of the file %s/big.bin %s" % (viewer_dest, said), self.viewer.log())
        # Not the transfer's own time-out, which has no word for the reason.
        self.assertNotIn("no progress for", self.viewer.log())
        self.assertNotIn("Unable to transfer", self.viewer.log())
        self.assertEqual(os.listdir(viewer_dest), [])
        wait_for(lambda: "overlay: No signal. / Reconnect" in self.viewer.log(), 30, "No signal. on the viewer")
        self.ws.shot(self.viewer_display, "viewer-partner-left")

        # What a killed copy was receiving stays as a hidden temporary file;
        # the next start clears those of its download folder, and only those.
        downloads = os.path.join(self.ws.home("host"), "Downloads")
        write(os.path.join(downloads, ".corvane-5eed.part"), b"half a file")
        write(os.path.join(downloads, ".corvane-notes.txt"), b"the user's own")
        host, _, _ = self.start_copy("host", self.host_display, self.port)
        wait_for(lambda: "1 temporary files of an earlier run removed" in host.log(), 30, "the clean-up")
        self.assertEqual(os.listdir(downloads), [".corvane-notes.txt"])

    def viewer_id(self):
        return self.host.log().split("accepted init from ")[1].split()[0]

    def test_abort_full_disk_and_a_sender_that_dies(self):
        host_dest = self.ws.home("host-received")
        old = b"the host's own big.bin, which must survive"
        write(os.path.join(host_dest, "big.bin"), old)
        big = os.path.join(self.ws.home("viewer-files"), "big.bin")
        write(big, os.urandom(60 * MB))

        # Abort in the middle, on the viewer's progress window.
        self.send([big], host_dest)
        wait_for(lambda: "transfer: receiving big.bin" in self.host.log(), 120, "the host to receive")
        wait_for(lambda: any(n.startswith(".corvane-") and os.path.getsize(os.path.join(host_dest, n)) > MB
                             for n in os.listdir(host_dest)), 60, "some of the file on the host")
        self.focus_window(self.viewer_display, "^File Transfer$")
        self.viewer_display.keys("space")  # Abort
        wait_for(lambda: "aborted by the sender" in self.host.log(), 60, "the abort on the host")
        self.dismiss_box(self.host_display, "message: The remote side stopped the transfer", self.host)
        self.assertEqual(read(os.path.join(host_dest, "big.bin")), old)
        self.assertEqual(sorted(os.listdir(host_dest)), ["big.bin"])
        self.assertNotIn("message:", self.viewer.log())

        # A destination on a nearly full disk: both sides say why, and
        # nothing stays there.
        small_disk = self.ws.home("small-disk")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", small_disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small_disk])
        self.send([big], small_disk)
        self.dismiss_box(self.host_display, "No space left on device", self.host)
        # The host's reason travels with its abort.
        self.dismiss_box(self.viewer_display, "Reason given by the remote side: No space left on device", self.viewer)
        self.assertIn("message: The remote side stopped the transfer", self.viewer.log())
        self.assertEqual(os.listdir(small_disk), [])

        # The sender dies in the middle: the host ends the silent session
        # after 20 s, and with it the file, whose part it deletes at once.
        self.send([big], host_dest)
        wait_for(lambda: any(n.startswith(".corvane-") and os.path.getsize(os.path.join(host_dest, n)) > MB
                             for n in os.listdir(host_dest)), 120, "the file under way again")
        os.kill(self.viewer.pid, signal.SIGKILL)
        wait_for(lambda: "big.bin stopped: the partner left the session." in self.host.log(), 90,
                 "the host's message")
        self.assertIsNone(re.search(r"big\.bin: no progress for \d+ s", self.host.log()))
        # The log line comes first, the deletion right after it.
        wait_for(lambda: sorted(os.listdir(host_dest)) == ["big.bin"], 30, "only the host's own big.bin")
        self.assertEqual(read(os.path.join(host_dest, "big.bin")), old)
        wait_for(lambda: self.host_display.find_windows(r"^Corvane 2\.0 ?$"), 30, "the host with no session")

    def test_fetch_resumes_after_the_host_was_killed(self):
        """The viewer fetches a big file and the host dies at half of it. The
        viewer keeps what it has; once the host is back and the same file is
        fetched again, only the rest travels, and the whole file arrives."""
        big = os.path.join(self.ws.home("host-files"), "big.bin")
        data = os.urandom(60 * MB)
        write(big, data)
        viewer_dest = self.ws.home("viewer-received")
        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        self.choose_items(self.host_display, [big])
        self.answer_folder_question(self.viewer_display, viewer_dest)
        wait_for(lambda: self.part_file_over(viewer_dest, 30 * MB), 120, "half of the file")
        os.kill(self.host.pid, signal.SIGKILL)
        self.dismiss_box(self.viewer_display, "stopped: the partner left the session.", self.viewer)
        kept = os.listdir(viewer_dest)
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(kept[0].startswith(".corvane-") and kept[0].endswith(".resume"), kept)
        held = read(os.path.join(viewer_dest, kept[0]))
        self.assertEqual(held, data[:len(held)])
        wait_for(lambda: "overlay: No signal. / Reconnect" in self.viewer.log(), 30, "No signal. on the viewer")

        # The host comes back and the viewer presses "Reconnect".
        self.host, _, _ = self.start_copy("host", self.host_display, self.port)
        x, y, w, h = self.viewer_display.window_geometry(self.viewer_wid)
        self.viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.wait_for_picture(self.viewer_display, self.viewer_wid, HOST_COLOUR, "reconnected")
        self.wait_window(self.host_display, "^Connections: 1$")

        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        self.choose_items(self.host_display, [big])
        self.answer_folder_question(self.viewer_display, viewer_dest)
        wait_for(lambda: "transfer: files from %s all received" % self.host_id in self.viewer.log(), 300,
                 "the file on the viewer")
        self.assertIn("%d bytes kept from an earlier transfer" % len(held), self.viewer.log())
        self.assertIn("the receiver holds %d bytes, sending the rest" % len(held), self.host.log())
        self.assertEqual(read(os.path.join(viewer_dest, "big.bin")) == data, True, "big.bin arrived changed")
        self.assertEqual(os.listdir(viewer_dest), ["big.bin"])

    def test_partner_without_the_window(self):
        """A host that has the windowed exchange switched off gets files from
        a viewer that has it, and sends files to it, chunk by chunk."""
        up = os.path.join(self.ws.home("viewer-files"), "up.bin")
        write(up, os.urandom(3 * MB + 5))
        host_dest = self.ws.home("host-received")
        self.send([up], host_dest)
        wait_for(lambda: "transfer: files from %s all received" % self.viewer_id() in self.host.log(), 120,
                 "the file on the host")
        self.assertEqual(read(os.path.join(host_dest, "up.bin")), read(up))

        down = os.path.join(self.ws.home("host-files"), "down.bin")
        write(down, os.urandom(2 * MB + 1))
        viewer_dest = self.ws.home("viewer-received")
        self.open_menu(self.viewer_display, self.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        self.choose_items(self.host_display, [down])
        self.answer_folder_question(self.viewer_display, viewer_dest)
        wait_for(lambda: "transfer: files from %s all received" % self.host_id in self.viewer.log(), 120,
                 "the file on the viewer")
        self.assertEqual(read(os.path.join(viewer_dest, "down.bin")), read(down))
        for app in (self.host, self.viewer):
            self.assertNotIn("takes files windowed", app.log())
            self.assertNotIn(", windowed", app.log())
            self.assertNotIn("DACK", app.log())
        self.assertEqual(leftovers(host_dest) + leftovers(viewer_dest), [])

"""The application as a new user meets it: first start, the welcome message,
stopping, and the same identity on the next start."""
import os
import re
import sys

from corvane_e2e import BUILD, E2ETestCase, free_port, provision, settings_of, wait_for


def build_version_number():
    """The number the update check compares the website's with."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CORVANE_BUILD_VERSION_NUMBER:"):
                return int(line.split("=", 1)[1])
    raise AssertionError("CORVANE_BUILD_VERSION_NUMBER is not in CMakeCache.txt")


# The centre of "Configure permissions..." on the panel that covers the
# credentials, in the window's client area.
PERMISSIONS_BUTTON = (180, 120)


class AppLifecycle(E2ETestCase):
    def request_permissions(self, display, wid):
        """Presses "Configure permissions...", then the first "Check again",
        and closes the permissions window. Returns what the panel showed where
        the ID will be."""
        # The panel is drawn once its button shows (it lies where the ID will).
        covered = self.label_pixels(display, wid, "permissions-panel")
        x, y, w, h = display.window_geometry(wid)
        display.xdotool("mousemove", "--sync", str(x + PERMISSIONS_BUTTON[0]), str(y + h - 260 + PERMISSIONS_BUTTON[1]))
        display.xdotool("click", "1")
        window = self.wait_window(display, r"^Configure permissions$")
        self.ws.shot(display, "permissions-window")
        display.xdotool("windowfocus", "--sync", str(window))
        display.xdotool("key", "space")  # the first row's "Check again" has the focus
        display.xdotool("key", "Escape")
        wait_for(lambda: not display.find_windows(r"^Configure permissions$"), 30, "the permissions window to close")
        return covered

    def test_first_start_then_same_id_after_restart(self):
        display = self.ws.display()
        home = self.ws.home("host")
        app = self.ws.app("first", display, home)
        wid = self.wait_window(display, r"^Corvane 2\.0 ?$")
        # The welcome message of a first run appears about a second later;
        # the user reads it and presses Return.
        box = self.wait_window(display, r"^Corvane$")
        self.assertIn("message: Welcome to Corvane!", app.log())
        self.ws.shot(display, "welcome")
        display.xdotool("windowfocus", "--sync", str(box))
        display.xdotool("key", "Return")
        wait_for(lambda: not display.find_windows(r"^Corvane$"), 30, "the welcome box to close")
        covered = None
        if "permissions: missing" in app.log():
            # This machine lacks something a host needs (a missing sound
            # server alone is no such thing): the panel covers the
            # credentials until the user has been to the permissions window.
            covered = self.request_permissions(display, wid)
        first_id = self.label_pixels(display, wid, "first-start", unlike=covered)

        self.assertEqual(app.terminate(), 0, app.log())
        settings = os.path.join(home, "Corvane", "set.dt")
        self.assertTrue(os.path.exists(settings))
        stored = settings_of(os.path.dirname(settings))
        self.assertRegex(stored["ID"], r"^\d{9}$")

        again = self.ws.app("second", display, home)
        wid = self.wait_window(display, r"^Corvane 2\.0 ?$")
        second_id = self.label_pixels(display, wid, "second-start")
        self.assertEqual(first_id.rgb, second_id.rgb, "the same ID is shown after a restart")
        self.assertEqual(again.terminate(), 0, again.log())
        self.assertNotIn("Welcome to", again.log())
        self.assertEqual(settings_of(os.path.dirname(settings))["ID"], stored["ID"])

    def test_sigterm_while_a_message_box_is_open(self):
        display = self.ws.display()
        home = self.ws.home("host")
        app = self.ws.app("app", display, home)
        self.wait_window(display, r"^Corvane$")  # the welcome box, modal
        self.assertEqual(app.terminate(), 0, app.log())
        self.assertTrue(os.path.exists(os.path.join(home, "Corvane", "set.dt")))

    def test_password_changes_between_starts_in_random_mode(self):
        display = self.ws.display()
        home = self.ws.home("host")
        seen = []
        # Set up as an administrator would, the permissions panel dealt with.
        provision(os.path.join(home, "Corvane"), "--permissions-requested")
        for run in range(2):
            app = self.ws.app("run%d" % run, display, home)
            wid = self.wait_window(display, r"^Corvane 2\.0 ?$")
            seen.append(self.label_pixels(display, wid, "run%d" % run, self.PASSWORD_LABEL).rgb)
            self.assertEqual(app.terminate(), 0, app.log())
        self.assertNotEqual(seen[0], seen[1], "a new random password at every start")
        self.assertTrue(re.search(r"^\d{9}$", settings_of(os.path.join(home, "Corvane"))["ID"]))

    def test_second_start_tells_of_a_newer_version(self):
        """The product website (a plain web server on loopback) names the
        version after this build's: a second after the window shows, the
        user is told, with the notes and where to download it."""
        newer = str(build_version_number() + 1)
        site = self.ws.home("website")
        os.makedirs(os.path.join(site, "download", "linux"))
        with open(os.path.join(site, "download", "linux", "version.html"), "w") as f:
            f.write("%s/%d" % (newer, build_version_number()))
        with open(os.path.join(site, "download", "linux", "changes-en.html"), "w") as f:
            f.write("Faster screen updates\n\nFiles keep their dates\n")
        port = free_port()
        server = self.ws.start("website", [sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                           "--directory", site, str(port)])
        wait_for(lambda: "Serving HTTP" in server.log(), 30, "the website to listen")

        display = self.ws.display()
        home = self.ws.home("host")
        provision(os.path.join(home, "Corvane"), "--permissions-requested", "--language", "en")
        app = self.ws.app("app", display, home, {"CORVANE_WEBSITE": "http://127.0.0.1:%d" % port})
        self.wait_window(display, r"^Corvane 2\.0 ?$")
        self.wait_window(display, r"^Corvane$")  # the message box
        self.ws.shot(display, "new-version")
        self.assertIn("message: The new version %s.%s is available\r\n\r\nWhat's new:\r\nFaster screen updates\r\n"
                      "Files keep their dates\r\n\r\n\r\nhttp://127.0.0.1:%d/downloads/#tab_linux"
                      % (newer[:-1], newer[-1], port), app.log())
        self.assertIn('"GET /download/linux/version.html HTTP/1.1" 200', server.log())
        self.assertEqual(app.terminate(), 0, app.log())

"""The application as a new user meets it: first start, the welcome message,
stopping, and the same identity on the next start."""
import os
import re

from corvane_e2e import E2ETestCase, settings_of, wait_for

class AppLifecycle(E2ETestCase):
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
        first_id = self.id_label_pixels(display, wid, "first-start")
        self.assertGreater(first_id.distinct_colours(), 2, "the ID label shows text")

        self.assertEqual(app.terminate(), 0, app.log())
        settings = os.path.join(home, "Corvane", "set.dt")
        self.assertTrue(os.path.exists(settings))
        stored = settings_of(os.path.dirname(settings))
        self.assertRegex(stored["ID"], r"^\d{9}$")

        again = self.ws.app("second", display, home)
        wid = self.wait_window(display, r"^Corvane 2\.0 ?$")
        second_id = self.id_label_pixels(display, wid, "second-start")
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
        for run in range(2):
            app = self.ws.app("run%d" % run, display, home)
            wid = self.wait_window(display, r"^Corvane 2\.0 ?$")
            img = self.ws.shot(display, "run%d" % run)
            x, y, w, h = display.window_geometry(wid)
            seen.append(img.crop(x + 124, y + h - 260 + 130, 224, 32).rgb)
            self.assertEqual(app.terminate(), 0, app.log())
        self.assertNotEqual(seen[0], seen[1], "a new random password at every start")
        self.assertTrue(re.search(r"^\d{9}$", settings_of(os.path.join(home, "Corvane"))["ID"]))

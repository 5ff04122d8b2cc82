"""The person at a host learns of partners without looking at the window: a
desktop notification names each partner who connects and each who leaves,
and a tray icon offers "Disconnect all". The notification service is the
test's own, on a session bus of its own; the tray is trayer's."""
import json
import os

from corvane_e2e import wait_for
from test_session import SessionCase

HERE = os.path.dirname(os.path.abspath(__file__))


class Notices(SessionCase):
    def start_session_bus(self):
        """A private session bus with the recording notification service on
        it; returns (bus address, the service's process)."""
        socket = os.path.join(self.ws.root, "session-bus")
        bus = self.ws.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--address=unix:path=" + socket])
        address = "unix:path=" + socket
        wait_for(lambda: os.path.exists(socket), 30, "the session bus")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        # Debian's own Python, which has the dbus bindings of python3-dbus.
        recorder = self.ws.start("notifications", ["/usr/bin/python3", os.path.join(HERE, "notification_service.py")],
                                 env=env)
        wait_for(lambda: "ready" in recorder.log() or not recorder.running(), 30, "the notification service")
        self.assertTrue(recorder.running(), recorder.log())
        self.assertTrue(bus.running(), bus.log())
        return address, recorder

    @staticmethod
    def notices(recorder):
        return [json.loads(line) for line in recorder.log().splitlines() if line.startswith("{")]

    def test_partner_named_when_it_connects_and_when_it_leaves(self):
        address, recorder = self.start_session_bus()
        host, viewer, _, _ = self.host_and_viewer(host_env={"DBUS_SESSION_BUS_ADDRESS": address})
        came = wait_for(lambda: self.notices(recorder) or None, 60, "a notice of the partner")
        self.assertEqual(len(came), 1, came)
        self.assertEqual(came[0]["app"], "Corvane")
        self.assertRegex(came[0]["summary"], r"^Viewer \(\d{9}\) is connected$")
        self.assertRegex(came[0]["body"], r"^Viewer \(\d{9}\) sees this screen and can control it\.$")
        name = came[0]["summary"][: -len(" is connected")]

        self.assertEqual(viewer.terminate(), 0, viewer.log())
        both = wait_for(lambda: self.notices(recorder) if len(self.notices(recorder)) >= 2 else None, 90,
                        "a notice that the partner left")
        self.assertEqual(both[1]["summary"], name + " has left")
        self.assertEqual(both[1]["body"], "Nobody sees this screen any more.")
        self.assertTrue(host.running(), host.log())


    def tray_icon(self, display):
        """The centre of the product's icon in the tray at the top right of
        the screen (the blue of the icon), once it is there."""
        def find():
            img = display.screenshot()
            for y in range(2, 30):
                for x in range(img.width - 2, img.width - 120, -1):
                    r, g, b = img.pixel(x, y)
                    if abs(r - 0x00) < 24 and abs(g - 0x6C) < 24 and abs(b - 0xC2) < 24:
                        return x - 6, y + 10
            return None
        return wait_for(find, 60, "the tray icon")

    def test_disconnect_all_from_the_tray(self):
        address, recorder = self.start_session_bus()
        self.host_display = self.ws.display()
        self.ws.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                 "120", "--height", "32", "--transparent", "false", "--tint", "0x888888"],
                      env=self.host_display.env())
        host, viewer, _, _ = self.host_and_viewer(host_env={"DBUS_SESSION_BUS_ADDRESS": address})
        wait_for(lambda: self.notices(recorder) or None, 60, "a notice of the partner")
        x, y = self.tray_icon(self.host_display)
        self.host_display.xdotool("mousemove", "--sync", str(x), str(y))
        self.host_display.xdotool("click", "3")
        # The menu: this copy's ID, the partners, "Show Corvane" and, last,
        # "Disconnect all".
        def menu_open():
            img = self.host_display.screenshot()
            return all(c > 200 for c in img.pixel(x - 40, y + 40))  # the menu's light face below the icon
        wait_for(menu_open, 30, "the tray menu")
        self.ws.shot(self.host_display, "tray-menu")
        self.host_display.keys("Up", "Return")
        wait_for(lambda: "session: ended with" in host.log(), 60, "the host to end its session")
        left = wait_for(lambda: [n for n in self.notices(recorder) if n["summary"].endswith(" has left")] or None,
                        60, "a notice that the partner left")
        self.assertRegex(left[0]["summary"], r"^Viewer \(\d{9}\) has left$")
        # The partner was told, and its window offers to connect again.
        wait_for(lambda: "overlay: No signal." in viewer.log() or "overlay: No connections." in viewer.log(), 60,
                 "the viewer to see its session end")
        self.assertTrue(host.running() and viewer.running())


if __name__ == "__main__":
    import unittest
    unittest.main()

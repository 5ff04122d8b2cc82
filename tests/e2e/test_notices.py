"""The person at a host learns of partners without looking at the window: a
desktop notification names each partner who connects and each who leaves.
The notification service is the test's own, on a session bus of its own."""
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


if __name__ == "__main__":
    import unittest
    unittest.main()

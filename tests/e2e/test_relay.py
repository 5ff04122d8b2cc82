"""With forced relay on both copies the session still comes up, through the
TURN server that the signaling server names."""
import os

from corvane_e2e import wait_for
from test_session import HOST_COLOUR, HOST_PASSWORD, SessionCase

TURN_PORT = 3478  # each test has its own network namespace


class Relay(SessionCase):
    def test_session_through_coturn(self):
        secret = os.path.join(self.ws.root, "turn-secret")
        with open(secret, "w") as f:
            f.write("e2e-turn-secret-%d\\n" % os.getpid())
        os.chmod(secret, 0o600)
        conf = os.path.join(self.ws.root, "turnserver.conf")
        here = os.path.dirname(os.path.abspath(__file__))
        with open(conf, "w") as f:
            f.write(__import__("subprocess").check_output(
                [os.path.join(here, "..", "..", "scripts", "turn-config"), secret, str(TURN_PORT)], text=True))
        # Verbose: coturn then logs every allocation it grants.
        turn = self.ws.start("coturn", ["turnserver", "-c", conf, "--verbose"])
        wait_for(lambda: "listener opened on" in turn.log() or "Total General servers" in turn.log(), 30,
                 "coturn to listen")

        server, port, _ = self.ws.signal_server(
            ["--turn-url", "turn:127.0.0.1:%d" % TURN_PORT, "--turn-secret-file", secret])
        relay = {"CORVANE_FORCE_RELAY": "1"}
        host_display, viewer_display = self.ws.display(), self.ws.display()
        self.paint_root(host_display, HOST_COLOUR)
        host, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD], relay)
        viewer, viewer_wid, _ = self.start_copy("viewer", viewer_display, port, env=relay)
        self.connect(viewer_display, viewer_wid, host_id, HOST_PASSWORD)
        self.wait_for_picture(viewer_display, viewer_wid, HOST_COLOUR, "relayed", timeout=90)
        # coturn granted relay allocations and the partners bound channels
        # to each other through them: the media went through it.
        log = turn.log()
        self.assertRegex(log, r"ALLOCATE processed, success", log[-3000:])
        self.assertRegex(log, r"CHANNEL_BIND processed, success", log[-3000:])
        self.assertEqual(viewer.terminate(), 0, viewer.log())
        self.assertEqual(host.terminate(), 0, host.log())


"""A viewer's attempt waits for a host that is slow but gets there, and
when it fails says which step did not come: the partner did not answer, or
no network path was found."""
import os
import signal
import time

from corvane_e2e import wait_for
from test_session import HOST_COLOUR, HOST_PASSWORD, SessionCase

NO_ANSWER = "session: connecting failed: The partner did not answer."
NO_PATH_RELAY_UNREACHABLE = ("session: connecting failed: No network path to the partner was found, and the relay "
                             "server could not be reached either. A firewall may block the connection.")


class ConnectFailures(SessionCase):
    def two_copies(self, server_args=(), env=None):
        _, port, _ = self.ws.signal_server(list(server_args))
        self.host_display, viewer_display = self.ws.display(), self.ws.display()
        self.paint_root(self.host_display, HOST_COLOUR)
        host, _, host_id = self.start_copy("host", self.host_display, port, ["--password", HOST_PASSWORD], env)
        viewer, viewer_wid, _ = self.start_copy("viewer", viewer_display, port, env=env)
        return host, host_id, viewer, viewer_display, viewer_wid

    def test_a_host_stopped_for_a_while_is_waited_for(self):
        host, host_id, viewer, viewer_display, viewer_wid = self.two_copies()
        os.kill(host.pid, signal.SIGSTOP)
        try:
            self.connect(viewer_display, viewer_wid, host_id, HOST_PASSWORD)
            wait_for(lambda: "step: init-sent" in viewer.log(), 30, "the viewer's request")
            # Longer than the viewer's old fixed deadline; it keeps waiting.
            resume_at = time.monotonic() + 12
            while time.monotonic() < resume_at:
                self.assertNotIn("connecting failed", viewer.log())
                time.sleep(0.2)
        finally:
            os.kill(host.pid, signal.SIGCONT)
        self.wait_for_picture(viewer_display, viewer_wid, HOST_COLOUR, "after-stop")
        self.assertNotIn("connecting failed", viewer.log())

    def test_a_host_that_never_answers_is_named(self):
        host, host_id, viewer, viewer_display, viewer_wid = self.two_copies()
        os.kill(host.pid, signal.SIGSTOP)
        try:
            self.connect(viewer_display, viewer_wid, host_id, HOST_PASSWORD)
            wait_for(lambda: NO_ANSWER in viewer.log(), 60, "the viewer to say the partner did not answer")
            wait_for(lambda: "overlay: The partner did not answer. / Connect..." in viewer.log(), 10,
                     "the overlay to say so")
            self.ws.shot(viewer_display, "no-answer")
        finally:
            os.kill(host.pid, signal.SIGCONT)
        # The host's late answer belongs to the attempt given up; a new
        # attempt from the overlay's "Connect..." comes through.
        wait_for(lambda: "answers no open attempt; dropped" in viewer.log(), 60, "the late answer to be dropped")
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.fill_connect_dialog(viewer_display, host_id, HOST_PASSWORD)
        self.wait_for_picture(viewer_display, viewer_wid, HOST_COLOUR, "second-attempt")

    def test_no_network_path_is_named(self):
        # Both copies may only use the relay, and the relay the server names
        # does not answer: no path can be found.
        secret = os.path.join(self.ws.root, "turn-secret")
        with open(secret, "w") as f:
            f.write("e2e-turn-secret-%d\n" % os.getpid())
        os.chmod(secret, 0o600)
        host, host_id, viewer, viewer_display, viewer_wid = self.two_copies(
            ["--turn-url", "turn:127.0.0.1:3478", "--turn-secret-file", secret], {"CORVANE_FORCE_RELAY": "1"})
        self.connect(viewer_display, viewer_wid, host_id, HOST_PASSWORD)
        wait_for(lambda: NO_PATH_RELAY_UNREACHABLE in viewer.log(), 90, "the viewer to say no path was found")
        self.assertIn("step: offer-received", viewer.log())
        self.ws.shot(viewer_display, "no-path")
        self.assertNotIn("The connection to the partner failed.", viewer.log())

"""Hosting a Wayland desktop: a copy inside headless sway shares its screen
through the ScreenCast portal and PipeWire with a viewer on X11, through
the real server; a later session starts without asking the user again."""
import os
import re
import stat
import time

from corvane_e2e import wait_for
from test_session import HOST_PASSWORD, SessionCase
from wayland_session import SwaySession

BACKGROUND = (0x00, 0xB4, 0xA0)
BACKGROUND_HEX = "#00b4a0"


class WaylandScreen(SessionCase):
    def wayland_host(self, chooser=None):
        _, self.port, _ = self.ws.signal_server()
        self.session = SwaySession(self.ws, BACKGROUND_HEX, chooser=chooser)
        self.host, self.host_id, self.host_data = self.session.start_copy("host", self.port,
                                                                          ["--password", HOST_PASSWORD])

    def viewer_sees_the_desktop(self, name):
        viewer_display = self.ws.display()
        viewer, wid, _ = self.start_copy(name, viewer_display, self.port)
        self.connect(viewer_display, wid, self.host_id, HOST_PASSWORD)
        # The host's own window floats in the middle; the corner of the view
        # shows the compositor's background.
        self.wait_for_picture(viewer_display, wid, BACKGROUND, name + "-connected", timeout=90)
        return viewer, viewer_display

    def casts(self):
        return len(re.findall(r"screen cast: node \d+", self.host.log()))

    def test_viewer_sees_the_compositors_background(self):
        self.wayland_host()
        self.viewer_sees_the_desktop("viewer")
        self.assertIn("video: capturing 1920x1080 at 0,0", self.host.log())
        self.assertEqual(self.casts(), 1)

    def test_a_still_desktop_sends_a_frame_a_second(self):
        # The compositor sends a frame only when something was drawn, so a
        # still desktop costs what it costs on X11: the encoder's repeat.
        self.wayland_host()
        viewer, _ = self.viewer_sees_the_desktop("viewer")

        def frames():
            return len(re.findall(r"rendered_frame cnt:", viewer.log()))
        settled = frames() + 3
        wait_for(lambda: frames() >= settled, 60, "the host's desktop to settle")
        first = frames()
        started = time.monotonic()
        wait_for(lambda: frames() >= first + 5, 60, "five more frames of the still desktop")
        self.assertGreaterEqual(time.monotonic() - started, 3.5, "a still host sent more than a frame a second")

    def test_a_later_session_is_not_asked_again(self):
        # The portal here (xdg-desktop-portal 1.16 with the wlroots backend
        # 0.7) offers ScreenCast version 4: the host asks to be remembered.
        self.wayland_host(chooser="counted")
        viewer, display = self.viewer_sees_the_desktop("viewer")
        self.assertEqual(self.session.prompts(), 1, "the first session asks the user")
        token_path = os.path.join(self.host_data, "screencast.token")
        wait_for(lambda: os.path.exists(token_path), 30, "the restore token to be kept")
        self.assertEqual(stat.S_IMODE(os.stat(token_path).st_mode), 0o600)

        # The viewer goes and the host closes its screen cast; a new viewer
        # comes and the host opens another one with the kept token.
        viewer.terminate()
        display.stop()
        wait_for(lambda: "screen cast: closed" in self.host.log(), 90, "the host to close its screen cast")
        self.viewer_sees_the_desktop("viewer2")
        self.assertEqual(self.casts(), 2)
        self.assertEqual(self.session.prompts(), 1, "the second session asked the user again")
        self.assertIn("restore data available", self.session.log("xdpw"))
        self.assertTrue(os.path.exists(token_path), "the token of the second Start is kept for the next")

    def test_a_refused_screen_leaves_the_host_running(self):
        self.wayland_host(chooser="refusing")
        viewer_display = self.ws.display()
        viewer, wid, _ = self.start_copy("viewer", viewer_display, self.port)
        self.connect(viewer_display, wid, self.host_id, HOST_PASSWORD)
        wait_for(lambda: "screen cast: the user refused to share the screen" in self.host.log(), 60,
                 "the host to hear the refusal")
        self.assertEqual(self.session.prompts(), 1)
        self.assertTrue(self.host.running(), "the host ended after the refusal")
        self.assertFalse(os.path.exists(os.path.join(self.host_data, "screencast.token")))

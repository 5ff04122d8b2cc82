"""The viewer controls the host for real: its pointer moves and clicks land
at the mapped place on the host's screen, its typing (non-ASCII included)
arrives in a host application, and a view-only host refuses both."""
import os
import re

from corvane_e2e import BUILD, wait_for
from test_session import SessionCase

FIELD_AT = (200, 150)  # where the host's text field window sits


def round_half_even(v):
    return int(round(v))  # Python rounds halves to even


class ViewMapping:
    """Where the viewer's view shows the host's desktop, and which host point a
    viewer's screen point stands for. Needs self.viewer and host_size()."""

    def host_size(self):
        return self.host_display.width, self.host_display.height

    def read_view(self):
        """The view's place on the viewer's screen, as its first paint logged it."""
        line = re.search(r"first frame painted, view at (-?\d+),(-?\d+) (\d+)x(\d+)", self.viewer.log())
        self.view = tuple(int(v) for v in line.groups())

    def fitted(self):
        """Where the view draws the host's desktop: kept aspect, centred.
        Returns the view's origin, the drawn size and its offset in the view."""
        vx, vy, vw, vh = self.view
        dw, dh = self.host_size()
        ratio = dw / dh
        if vw / vh > ratio:
            return vx, vy, vh * ratio, vh, (vw - vh * ratio) / 2, 0
        return vx, vy, vw, vw / ratio, 0, (vh - vw / ratio) / 2

    def viewer_point_for(self, hx, hy):
        """Where on the viewer's screen the host's desktop point is shown."""
        vx, vy, iw, ih, ox, oy = self.fitted()
        dw, dh = self.host_size()
        return vx + round_half_even(ox + hx * iw / dw), vy + round_half_even(oy + hy * ih / dh)

    def expected_host_point(self, sx, sy):
        """The host position the viewer sends for its screen point."""
        vx, vy, iw, ih, ox, oy = self.fitted()
        dw, dh = self.host_size()
        return round_half_even(dw / iw * (sx - vx - ox)), round_half_even(dh / ih * (sy - vy - oy))


class RemoteControl(ViewMapping, SessionCase):
    def connected(self, setup=()):
        self.host, self.viewer, self.viewer_display, self.viewer_wid = self.host_and_viewer(setup)
        self.read_view()

    def host_pointer(self):
        out = self.host_display.xdotool("getmouselocation", "--shell")
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"])

    def test_pointer_and_typing_reach_the_host(self):
        self.host_display = self.ws.display()
        field = self.ws.start("textfield", [os.path.join(BUILD, "tests", "e2e-textfield"), str(FIELD_AT[0]),
                                            str(FIELD_AT[1])], env=dict(self.host_display.env(), QT_QPA_PLATFORM="xcb"))
        wait_for(lambda: "shown" in field.log(), 30, "the host's text field")
        self.connected()

        for hx, hy in ((640, 400), (100, 700), (1200, 50)):
            sx, sy = self.viewer_point_for(hx, hy)
            self.viewer_display.xdotool("mousemove", str(sx), str(sy))
            expected = self.expected_host_point(sx, sy)
            wait_for(lambda e=expected: self.host_pointer() == e, 30, "the host's pointer at %s" % (expected,))

        # Click into the host's text field through the view, then type.
        sx, sy = self.viewer_point_for(FIELD_AT[0] + 60, FIELD_AT[1] + 10)
        self.viewer_display.xdotool("mousemove", str(sx), str(sy), "click", "1")
        self.viewer_display.ensure_keys("\u00eb\u20ac")
        self.viewer_display.xdotool("type", "--delay", "40", "Hello \u00eb\u20ac")
        wait_for(lambda: "text: Hello \u00eb\u20ac" in field.log(), 30, "the typed text in the host's field")
        self.ws.shot(self.host_display, "host-typed")
        self.ws.shot(self.viewer_display, "viewer-typed")

    def test_view_only_host_refuses_control(self):
        self.connected(["--view-only", "on"])
        before = self.host_pointer()
        sx, sy = self.viewer_point_for(640, 400)
        # The first click is refused by the host, which answers that it only
        # shows; from then on the viewer says so itself.
        self.viewer_display.xdotool("mousemove", str(sx), str(sy), "click", "1")
        wait_for(lambda: "DEMONSTRATION" in self.host_display.window_name(
            self.wait_window(self.host_display, "DEMONSTRATION")), 10, "the host's caption")
        wait_for(lambda: self.click_shows_notice(sx, sy), 30, "the view-only notice")
        self.assertEqual(self.host_pointer(), before, "nothing moved on the host")

    def test_host_cancelling_connect_keeps_serving(self):
        """The person at a host that serves a viewer opens "Connect..." and
        presses Escape: the host's window keeps its ID, and the viewer's
        pointer still moves the host's."""
        self.host_display = self.ws.display()
        found = {}
        self.host, self.viewer, self.viewer_display, self.viewer_wid = self.host_and_viewer(
            host_ready=lambda wid: found.setdefault("wid", wid))
        self.read_view()
        host_wid = found["wid"]
        id_before = self.label_pixels(self.host_display, host_wid, "host-id-before")
        geometry_before = self.host_display.window_geometry(host_wid)

        # "Connect..." sits centred in the bottom of the credentials panel.
        x, y, w, h = geometry_before
        self.host_display.xdotool("mousemove", str(x + w // 2), str(y + h - 260 + 231), "click", "1")
        dialog = self.wait_window(self.host_display, r"^Add Connection$")
        self.host_display.xdotool("windowfocus", "--sync", str(dialog))
        self.host_display.xdotool("key", "Escape")
        wait_for(lambda: not self.host_display.find_windows(r"^Add Connection$"), 30, "the dialog to close")

        self.assertEqual(self.host_display.window_geometry(host_wid), geometry_before)
        id_after = self.label_pixels(self.host_display, host_wid, "host-id-after")
        self.assertEqual(id_after.rgb, id_before.rgb, "the host's ID still shows")
        self.assertIn("Connections: 1", self.host_display.window_name(host_wid))

        for hx, hy in ((300, 300), (900, 600)):
            sx, sy = self.viewer_point_for(hx, hy)
            self.viewer_display.xdotool("mousemove", str(sx), str(sy))
            expected = self.expected_host_point(sx, sy)
            wait_for(lambda e=expected: self.host_pointer() == e, 30, "the host's pointer at %s" % (expected,))
        self.ws.shot(self.host_display, "host-after-cancel")

    def click_shows_notice(self, sx, sy):
        if "message: Remote side is running in the Demonstration mode." in self.viewer.log():
            return True
        self.viewer_display.xdotool("mousemove", str(sx + 1), str(sy), "click", "1")
        return False

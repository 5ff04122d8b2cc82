"""The host's screen on real hosts: clicks land on the mapped pixel of a
host that runs scaled (QT_SCALE_FACTOR=2) and of one with two monitors, a
still host sends a frame a second and no more, and the picture keeps
updating over a poor link, whose rate the video then stays under."""
import os
import re
import threading
import time

from corvane_e2e import BUILD, wait_for
from poor_link import PoorLink
from test_session import HOST_PASSWORD, SessionCase, close_to
from x_direct import XDirect


class Screen(SessionCase):
    def connect_viewer(self, host_display, host_env=None):
        """A host on `host_display` (started with `host_env`) and a viewer
        connected to it; returns the viewer's display and its view rectangle."""
        _, port, _ = self.ws.signal_server()
        self.host, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD],
                                                env=host_env)
        viewer_display = self.ws.display()
        self.viewer, wid, _ = self.start_copy("viewer", viewer_display, port)
        self.connect(viewer_display, wid, host_id, HOST_PASSWORD)
        line = wait_for(lambda: re.search(r"first frame painted, view at (-?\d+),(-?\d+) (\d+)x(\d+)",
                                          self.viewer.log()), 60, "the first picture")
        return viewer_display, tuple(int(v) for v in line.groups())

    @staticmethod
    def shown_at(view, desktop_size, hx, hy):
        """The viewer's screen point that shows desktop point (hx, hy): the
        view draws the desktop scaled to fit, centred."""
        vx, vy, vw, vh = view
        dw, dh = desktop_size
        s = min(vw / dw, vh / dh)
        return int(vx + (vw - dw * s) / 2 + (hx + 0.5) * s), int(vy + (vh - dh * s) / 2 + (hy + 0.5) * s)

    def clicks_land(self, host_display, viewer_display, view, desktop):
        """Clicks on the viewer where it shows desktop points land there on
        the host's screen (desktop = the shared display's x, y, w, h)."""
        left, top, w, h = desktop
        host_x = XDirect(host_display.display)
        for hx, hy in ((w // 2, h // 2), (40, h - 40), (w - 40, 30)):
            sx, sy = self.shown_at(view, (w, h), hx, hy)
            viewer_display.xdotool("mousemove", str(sx), str(sy), "click", "1")
            # One viewer pixel covers up to two host pixels at this scale.
            wait_for(lambda: all(abs(a - b) <= 2 for a, b in zip(host_x.pointer(), (left + hx, top + hy))), 30,
                     "the host's pointer at %d,%d (it is at %s)" % (left + hx, top + hy, host_x.pointer()))

    def test_clicks_land_on_a_scaled_host(self):
        host_display = self.ws.display(1280, 800)
        self.paint_root(host_display, (0x20, 0x80, 0xE0))
        viewer_display, view = self.connect_viewer(host_display, {"QT_SCALE_FACTOR": "2"})
        self.assertIn("video: capturing 1280x800 at 0,0", self.host.log())
        self.clicks_land(host_display, viewer_display, view, (0, 0, 1280, 800))

    def test_clicks_land_on_the_primary_of_two_monitors(self):
        # Two monitors side by side; the right one is primary, so the shared
        # display starts at x 1280.
        host_display = self.ws.display(2560, 800)
        host_display.run("xrandr", "--setmonitor", "left", "1280/338x800/211+0+0", "none")
        host_display.run("xrandr", "--setmonitor", "*right", "1280/338x800/211+1280+0", "none")
        self.paint_root(host_display, (0x20, 0x80, 0xE0))
        XDirect(host_display.display).fill((0xE0, 0x40, 0x20), (1280, 0, 1280, 800))
        viewer_display, view = self.connect_viewer(host_display)
        self.assertIn("video: capturing 1280x800 at 1280,0", self.host.log())
        # The viewer shows the primary monitor: its colour, not the other's.
        viewer_x = XDirect(viewer_display.display)
        wait_for(lambda: close_to(viewer_x.pixel(*self.shown_at(view, (1280, 800), 100, 100)), (0xE0, 0x40, 0x20)),
                 30, "the primary monitor's colour on the viewer")
        self.clicks_land(host_display, viewer_display, view, (1280, 0, 1280, 800))

    def test_a_still_host_sends_a_frame_a_second(self):
        host_display = self.ws.display(1280, 800)
        self.paint_root(host_display, (0x20, 0x80, 0xE0))
        self.connect_viewer(host_display)

        def frames():
            return len(re.findall(r"rendered_frame cnt:", self.viewer.log()))
        # The host's own window changes as the session starts; then nothing
        # changes: count what arrives while the viewer's log grows by five.
        settled = frames() + 3
        wait_for(lambda: frames() >= settled, 60, "the host's screen to settle")
        first = frames()
        started = time.monotonic()
        wait_for(lambda: frames() >= first + 5, 60, "five more frames of the still screen")
        self.assertGreaterEqual(time.monotonic() - started, 3.5, "a still host sent more than a frame a second")

    def test_the_picture_survives_a_poor_link(self):
        host_display = self.ws.display(1024, 768)
        self.paint_root(host_display, (0x20, 0x80, 0xE0))
        viewer_display, view = self.connect_viewer(host_display)
        link = PoorLink(os.path.join(BUILD, "tests", "link-delay"), self.ws.root)
        host_x, viewer_x = XDirect(host_display.display), XDirect(viewer_display.display)
        stop = threading.Event()

        def noise():
            # A video playing in a corner of the screen, as it were (clear
            # of the host's own window, which sits in the middle).
            while not stop.is_set():
                host_x.noise((0, 0, 320, 240))
                stop.wait(0.1)
        painter = threading.Thread(target=noise, daemon=True)
        try:
            link.start(rate_kbit=2000, delay_ms=40, loss_percent=2)
            # Part of the screen changes with what no encoder can squeeze: the
            # video would take more than the link has, so it must adapt.
            painter.start()

            def target():
                found = re.findall(r"video: target (\d+) kbit/s", self.host.log())
                return int(found[-1]) if found else None
            wait_for(lambda: (target() or 9999) < 2000, 90, "the host's video bitrate below the link's 2000 kbit/s")
            stop.set()
            painter.join()
            # The picture keeps updating: a colour change is seen within 2 s.
            for colour in ((0xE0, 0x40, 0x20), (0x30, 0xC0, 0x40)):
                host_x.fill(colour, (0, 0, 320, 240))
                wait_for(lambda: close_to(viewer_x.pixel(*self.shown_at(view, (1024, 768), 160, 120)), colour), 2,
                         "the colour change on the viewer over the poor link", interval=0.01)
        finally:
            stop.set()
            link.stop()

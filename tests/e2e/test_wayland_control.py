"""A viewer controls a Wayland desktop for real: a copy inside headless sway
(input through the compositor's virtual pointer and keyboard) and a viewer
on X11, through the real server. The pointer is read back where a program of
the desktop sees it, the typing where a program of the desktop receives it.
What both Wayland desktops' control tests share lives here too."""
from corvane_e2e import wait_for
from test_remote_control import ViewMapping
from test_session import HOST_PASSWORD, SessionCase, close_to
from wayland_session import SwaySession

BACKGROUND = (0x00, 0xB4, 0xA0)
TYPED = "Hello \u00eb\u20ac"


class WaylandControlCase(ViewMapping, SessionCase):
    """A host inside self.session (a Wayland desktop of 1920x1080) and a
    viewer on X11 that controls it; holds no tests itself."""

    def host_size(self):
        return self.session.width, self.session.height

    def host_and_viewer_on(self, session, point, colour, setup=()):
        """Starts the host in `session` and a viewer that connects to it, and
        waits until the viewer shows `colour` where it shows host `point`."""
        self.session = session
        _, port, _ = self.ws.signal_server()
        self.host, host_id, self.host_data = session.start_copy("host", port,
                                                                ["--password", HOST_PASSWORD] + list(setup))
        self.viewer_display = self.ws.display()
        self.viewer, self.viewer_wid, _ = self.start_copy("viewer", self.viewer_display, port)
        self.connect(self.viewer_display, self.viewer_wid, host_id, HOST_PASSWORD)
        wait_for(lambda: "first frame painted, view at" in self.viewer.log(), 90, "the viewer's first paint")
        self.read_view()
        sx, sy = self.viewer_point_for(*point)
        try:
            wait_for(lambda: close_to(self.viewer_display.screenshot().pixel(sx, sy), colour), 60,
                     "the host's screen in the viewer's window")
        finally:
            self.ws.shot(self.viewer_display, "connected")

    def move_over_view(self, hx, hy):
        """Moves the viewer's pointer over the view where it shows host point
        (hx, hy); returns the host point the viewer sends for it."""
        sx, sy = self.viewer_point_for(hx, hy)
        self.viewer_display.xdotool("mousemove", str(sx), str(sy))
        return self.expected_host_point(sx, sy)

    def pointer_lands_where_it_maps(self, probe, points):
        # The host makes its pointing device at the first move, and the
        # desktop's programs notice a new device a moment later: the first
        # move may reach nobody, so it is made again (from a pixel beside)
        # until the desktop has a pointer. Every later one must land at once.
        first = self.move_over_view(*points[0])
        sx, sy = self.viewer_point_for(*points[0])

        def seen():
            if probe.position() == first:
                return True
            self.viewer_display.xdotool("mousemove", str(sx + 1), str(sy))
            self.viewer_display.xdotool("mousemove", str(sx), str(sy))
            return False
        wait_for(seen, 60, "the desktop's pointer at %s" % (first,), interval=0.5)
        for point in points[1:]:
            expected = self.move_over_view(*point)
            wait_for(lambda e=expected: probe.position() == e, 30, "the desktop's pointer at %s" % (expected,))

    def typing_arrives(self, field, field_rect, text=TYPED):
        """Clicks into the text field through the view, then types `text` as
        a person at the viewer does."""
        x, y, w, h = field_rect
        # A person clicks and types once the view shows the window (a white
        # field, whiter than the host's own grey window): a window is mapped,
        # and takes the keyboard, a moment after its program shows it.
        sx, sy = self.viewer_point_for(x + w // 2, y + h // 2)
        wait_for(lambda: min(self.viewer_display.screenshot().pixel(sx, sy)) > 248, 30,
                 "the text field in the viewer's view")
        self.move_over_view(x + w // 2, y + h // 2)
        self.viewer_display.xdotool("click", "1")
        self.viewer_display.ensure_keys(text)
        self.viewer_display.xdotool("type", "--delay", "40", text)
        wait_for(lambda: "text: " + text in field.log(), 30, "the typed text in the desktop's text field")
        self.ws.shot(self.viewer_display, "viewer-typed")


class SwayControl(WaylandControlCase):
    def test_pointer_and_typing_reach_the_desktop(self):
        # The host's own window floats in the middle of the desktop.
        self.host_and_viewer_on(SwaySession(self.ws, "#%02x%02x%02x" % BACKGROUND), (200, 150), BACKGROUND)
        probe = self.session.probe_pointer()
        self.pointer_lands_where_it_maps(probe, [(640, 400), (100, 700), (1900, 20), (1200, 1050)])
        # The probe covers the output; it goes before the text field comes.
        probe.stop()

        field = self.session.text_field()
        rect = wait_for(lambda: self.session.window_rect("e2e text field"), 30, "the text field in sway's tree")
        # Non-ASCII too: the host gives such a character a key of its own.
        self.typing_arrives(field, rect)

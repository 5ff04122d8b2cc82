"""Hosting a GNOME desktop (headless mutter): a copy inside it serves a
viewer on X11, through the real server, with mutter's own remote desktop
interfaces: the viewer sees the compositor's picture, controls its pointer
and keyboard, and nobody is asked anything (the portal, whose dialog would
ask, is never called)."""
from corvane_e2e import wait_for
from test_session import close_to
from test_wayland_control import WaylandControlCase
from wayland_session import MutterSession

# Host points clear of the host's own window, which mutter puts top left.
BACKGROUND_POINTS = [(1500, 900), (960, 760), (300, 1000), (1800, 200)]


class GnomeHost(WaylandControlCase):
    def test_served_without_a_dialog(self):
        session = MutterSession(self.ws)
        # What mutter itself shows before anyone is connected: its own
        # background (no shell: a dark blue gradient).
        reference = session.frame()
        portal = session.watch_bus("portal-calls", "interface='org.freedesktop.portal.ScreenCast'",
                                   "interface='org.freedesktop.portal.RemoteDesktop'",
                                   "interface='org.gnome.Mutter.RemoteDesktop.Session'")

        self.host_and_viewer_on(session, BACKGROUND_POINTS[0], reference.pixel(*BACKGROUND_POINTS[0]))
        img = self.ws.shot(self.viewer_display, "background")
        for hx, hy in BACKGROUND_POINTS:
            seen = img.pixel(*self.viewer_point_for(hx, hy))
            self.assertTrue(close_to(seen, reference.pixel(hx, hy)),
                            "host point %s: the viewer shows %s, mutter %s" % ((hx, hy), seen,
                                                                                reference.pixel(hx, hy)))

        probe = session.probe_pointer()
        self.pointer_lands_where_it_maps(probe, [(640, 400), (100, 700), (1900, 20), (1200, 1050)])
        probe.stop()
        field = session.text_field(fullscreen=True)
        # Characters of the desktop's layout, shifted ones too: mutter 43
        # finds their keys itself, and drops a character its layout lacks.
        self.typing_arrives(field, (0, 0, session.width, session.height), "Hello World! 42")

        # The host's session went through mutter (the watch saw it start),
        # and no call ever reached the portal.
        wait_for(lambda: "member=Start" in portal.log(), 30, "the host's mutter session start on the bus")
        self.assertNotIn("org.freedesktop.portal", portal.log())

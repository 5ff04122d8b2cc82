"""The product's heart: a viewer sees the host's live screen, loses it when
the host goes away, and gets it back with "Reconnect"."""
import os
import signal

from corvane_e2e import E2ETestCase, wait_for

HOST_PASSWORD = "correct horse"
HOST_COLOUR = (0x20, 0x80, 0xE0)


def close_to(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class SessionCase(E2ETestCase):
    """What the session tests share; holds no tests itself."""

    def paint_root(self, display, colour):
        display.run("xsetroot", "-solid", "#%02X%02X%02X" % colour)

    def view_pixel(self, display, wid, label, dx=60, dy=40):
        """A pixel of the viewer's remote view near its top-left corner, clear
        of the black bars beside a picture narrower than the view."""
        img = self.ws.shot(display, label)
        x, y, _, _ = display.window_geometry(wid)
        return img.pixel(x + dx, y + dy)

    def host_and_viewer(self, setup=(), host_ready=None, host_env=None, viewer_env=None):
        """The server, a host whose screen shows HOST_COLOUR and a viewer
        connected to it; returns (host, viewer, viewer's display, window).
        host_ready(window) runs once the host is up, before the viewer;
        host_env and viewer_env are added to the copies' environments."""
        _, port, _ = self.ws.signal_server()
        self.port = port
        if not hasattr(self, "host_display"):
            self.host_display = self.ws.display()
        viewer_display = self.ws.display()
        self.paint_root(self.host_display, HOST_COLOUR)
        host, host_wid, self.host_id = self.start_copy("host", self.host_display, port,
                                                       ["--password", HOST_PASSWORD] + list(setup), host_env)
        if host_ready:
            host_ready(host_wid)
        viewer, viewer_wid, _ = self.start_copy("viewer", viewer_display, port, env=viewer_env)
        self.connect(viewer_display, viewer_wid, self.host_id, HOST_PASSWORD)
        self.wait_for_picture(viewer_display, viewer_wid, HOST_COLOUR, "connected")
        return host, viewer, viewer_display, viewer_wid

    def wait_for_picture(self, display, wid, colour, label, timeout=60):
        wait_for(lambda: close_to(self.view_pixel(display, wid, label), colour), timeout,
                 "the host's screen in the viewer's window")



class Session(SessionCase):
    def test_viewer_sees_the_host_and_reconnects(self):
        host, viewer, viewer_display, viewer_wid = self.host_and_viewer()
        host_display, port = self.host_display, self.port
        self.assertIn("Corvane Host (%s)" % self.host_id, viewer_display.window_name(viewer_wid))

        # The host stops: the viewer is told and offers to reconnect.
        self.assertEqual(host.terminate(), 0, host.log())
        wait_for(lambda: "overlay: No signal. / Reconnect" in viewer.log(), 30, "No signal. on the viewer")
        self.assertIn("remote: session ended by " + self.host_id, viewer.log(), "the host said DISCONNECT")
        self.ws.shot(viewer_display, "no-signal")

        # The host comes back (same ID, same password) and the user presses
        # "Reconnect", centred in the view.
        self.paint_root(host_display, (0xE0, 0x40, 0x20))
        host, _, _ = self.start_copy("host", host_display, port)
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.wait_for_picture(viewer_display, viewer_wid, (0xE0, 0x40, 0x20), "reconnected")

        self.assertEqual(viewer.terminate(), 0, viewer.log())
        self.assertEqual(host.terminate(), 0, host.log())

    def test_two_viewers_and_one_leaves(self):
        server, port, _ = self.ws.signal_server()
        host_display = self.ws.display()
        self.paint_root(host_display, HOST_COLOUR)
        host, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD])
        viewers = []
        for name in ("first", "second"):
            display = self.ws.display()
            app, wid, _ = self.start_copy(name, display, port)
            self.connect(display, wid, host_id, HOST_PASSWORD)
            viewers.append((app, display, wid))
        for app, display, wid in viewers:
            self.wait_for_picture(display, wid, HOST_COLOUR, "both-" + app.name)

        # The first viewer leaves; the second keeps a live picture: the
        # host's screen changes colour and the second viewer sees it.
        self.assertEqual(viewers[0][0].terminate(), 0, viewers[0][0].log())
        wait_for(lambda: "Connections: 1" in host_display.window_name(
            self.wait_window(host_display, "Connections")), 30, "the host to count one session")
        self.paint_root(host_display, (0x30, 0xC0, 0x40))
        _, display, wid = viewers[1]
        self.wait_for_picture(display, wid, (0x30, 0xC0, 0x40), "second-live")
        self.assertNotIn("overlay: No signal.", viewers[1][0].log())

    def test_frozen_stream_gives_no_signal(self):
        host, viewer, viewer_display, viewer_wid = self.host_and_viewer()
        # A still screen keeps the picture alive ...
        self.assertNotIn("overlay: No signal.", viewer.log())
        # ... a host that stops sending does not: after more than 8 s the
        # watchdog ends the session.
        os.kill(host.pid, signal.SIGSTOP)
        try:
            wait_for(lambda: "overlay: No signal. / Reconnect" in viewer.log(), 30, "the watchdog")
        finally:
            os.kill(host.pid, signal.SIGCONT)

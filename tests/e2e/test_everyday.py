"""Everyday use: a viewer ends its session from the menu; a host ends one
of two partners from its list; a mistyped ID is followed by the right one
without a restart; the status line tells whether the server has this copy."""
import os

from corvane_e2e import free_port, last_list, provision, wait_for
from test_session import HOST_COLOUR, HOST_PASSWORD, SessionCase

BOX = r"^Corvane$"  # a message box: the product name alone
NOT_ONLINE = "message: Device with this ID is not connected or you entered a wrong ID."


class Everyday(SessionCase):
    def test_the_viewer_disconnects_from_the_menu(self):
        host, viewer, viewer_display, viewer_wid = self.host_and_viewer()
        # Connection ▸ Disconnect, the last menu of the bar.
        self.open_menu(viewer_display, viewer_wid, -1, 1)
        wait_for(lambda: "overlay: The session has ended. / Reconnect + Connect..." in viewer.log(), 30,
                 "the viewer's overlay to say the session ended")
        self.ws.shot(viewer_display, "ended")
        # The host heard it and serves nobody now.
        wait_for(lambda: self.host_display.find_windows(r"^Corvane 2\.0 ?$"), 30, "the host's caption")
        self.assertIn("remote: session ended by", host.log())

        # "Reconnect" brings the same host back.
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.wait_window(self.host_display, r"^Connections: 1$")
        self.paint_root(self.host_display, (0xE0, 0x40, 0x20))
        self.wait_for_picture(viewer_display, viewer_wid, (0xE0, 0x40, 0x20), "reconnected")

    def test_the_host_ends_one_of_two_partners(self):
        _, port, _ = self.ws.signal_server()
        host_display = self.ws.display()
        self.paint_root(host_display, HOST_COLOUR)
        host, host_wid, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD])
        viewers = {}
        for name in ("first", "second"):
            display = self.ws.display()
            app, wid, viewer_id = self.start_copy(name, display, port)
            self.connect(display, wid, host_id, HOST_PASSWORD)
            viewers[viewer_id] = (app, display, wid)
        for app, display, wid in viewers.values():
            self.wait_for_picture(display, wid, HOST_COLOUR, "both-" + app.name)
        self.wait_window(host_display, r"^Connections: 2$")

        # "Current Connections" lists both, the lowest ID first and chosen;
        # its "Disconnect" (bottom left) ends that partner's session.
        x, y, w, h = host_display.window_geometry(host_wid)
        host_display.xdotool("mousemove", str(x + w // 2), str(y + h - 260 + 190), "click", "1")
        dialog = self.focus_window(host_display, r"^Current Connections$")
        wait_for(lambda: "First (" in last_list(host) and "Second (" in last_list(host), 30, "the list")
        self.ws.shot(host_display, "list")
        dx, dy, _, dh = host_display.window_geometry(dialog)
        host_display.xdotool("mousemove", str(dx + 50), str(dy + dh - 25), "click", "1")

        gone_id, stays_id = sorted(viewers)
        gone, stays = viewers[gone_id], viewers[stays_id]
        wait_for(lambda: "overlay: No signal. / Reconnect" in gone[0].log(), 30, "the chosen viewer to be ended")
        self.assertIn("remote: session ended by " + host_id, gone[0].log(), "the host said DISCONNECT")
        wait_for(lambda: host_display.find_windows(r"^Connections: 1$"), 30, "the host to count one partner")
        wait_for(lambda: last_list(host).count("(") == 1, 30, "the list to follow")
        self.assertIn(stays_id, last_list(host))

        # The other partner still sees the host's screen live.
        self.paint_root(host_display, (0x30, 0xC0, 0x40))
        _, display, wid = stays
        self.wait_for_picture(display, wid, (0x30, 0xC0, 0x40), "other-live")
        self.assertNotIn("overlay: No signal.", stays[0].log())

    def test_a_wrong_id_then_the_right_one(self):
        _, port, _ = self.ws.signal_server()
        host_display, viewer_display = self.ws.display(), self.ws.display()
        self.paint_root(host_display, HOST_COLOUR)
        _, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD])
        viewer, viewer_wid, _ = self.start_copy("viewer", viewer_display, port)

        # Letters are refused in the dialog, which stays open.
        viewer_display.xdotool("windowfocus", "--sync", str(viewer_wid))
        viewer_display.keys("Return")
        dialog = self.focus_window(viewer_display, r"^Add Connection$")
        viewer_display.xdotool("type", "--delay", "20", "abc-def")
        viewer_display.keys("Tab")
        viewer_display.xdotool("type", "--delay", "20", HOST_PASSWORD)
        viewer_display.keys("Return")
        wait_for(lambda: "message: Please enter a valid ID.\r\nAn ID has nine digits" in viewer.log()
                 or "message: Please enter a valid ID.\nAn ID has nine digits" in viewer.log(), 30,
                 "the dialog to refuse the letters")
        self.ws.shot(viewer_display, "refused")
        self.focus_window(viewer_display, BOX)
        viewer_display.keys("Return")
        wait_for(lambda: not viewer_display.find_windows(BOX), 30, "the message to close")
        self.assertTrue(viewer_display.find_windows(r"^Add Connection$"), "the dialog stays open")
        self.assertNotIn("step: init-sent", viewer.log())

        # A nine-digit ID that is not online: the message, then "Connect...".
        # The password box has the keyboard again; the ID box is before it.
        wrong = "100 000 001" if host_id != "100000001" else "100 000 002"
        viewer_display.xdotool("windowfocus", "--sync", str(dialog))
        viewer_display.keys("shift+Tab", "ctrl+a")
        viewer_display.xdotool("type", "--delay", "20", wrong)
        viewer_display.keys("Tab", "ctrl+a")
        viewer_display.xdotool("type", "--delay", "20", HOST_PASSWORD)
        viewer_display.keys("Return")
        wait_for(lambda: not viewer_display.find_windows(r"^Add Connection$"), 30, "the dialog to close")
        wait_for(lambda: NOT_ONLINE in viewer.log(), 30, "the viewer to say the ID is not online")
        wait_for(lambda: "overlay: No connections. / Connect..." in viewer.log().rsplit("step: init-sent", 1)[1],
                 30, "the overlay to offer Connect...")
        self.focus_window(viewer_display, BOX)
        viewer_display.keys("Return")
        wait_for(lambda: not viewer_display.find_windows(BOX), 30, "the message to close")

        # "Connect..." opens the dialog with the last ID chosen (typing
        # replaces it); the right ID connects without a restart.
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.focus_window(viewer_display, r"^Add Connection$")
        viewer_display.xdotool("type", "--delay", "20", host_id)
        viewer_display.keys("Tab")
        viewer_display.xdotool("type", "--delay", "20", HOST_PASSWORD)
        viewer_display.keys("Return")
        self.wait_for_picture(viewer_display, viewer_wid, HOST_COLOUR, "right-id")
        self.assertIn("step: init-sent " + host_id, viewer.log())
        self.assertNotIn("ABC-DEF", viewer.log())

    def test_the_status_line_while_the_server_is_down_then_up(self):
        port = free_port()
        display = self.ws.display()
        home = self.ws.home("lonely")
        provision(os.path.join(home, "Corvane"), "--display-name", "Lonely", "--permissions-requested")
        app = self.ws.app("lonely", display, home,
                          {"CORVANE_SIGNAL_HOST": "localhost", "CORVANE_SIGNAL_PORT": str(port)})
        self.wait_window(display, r"^Corvane( 2\.0)? ?$")
        wait_for(lambda: "status: Offline: connection refused. Next try at " in app.log(), 60,
                 "the status line to say the server refuses")
        self.ws.shot(display, "offline")

        server, _, _ = self.ws.signal_server(port=port)
        wait_for(lambda: "status: Ready" in app.log(), 60, "the status line to say Ready")
        self.ws.shot(display, "ready")

        # Losing the server is not silent.
        server.terminate()
        wait_for(lambda: "status: Offline: connection" in app.log().rsplit("status: Ready", 1)[1], 60,
                 "the status line to say the server is gone")
        self.ws.shot(display, "lost")

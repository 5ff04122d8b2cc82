"""Two copies meet through the real signaling server: the viewer, driven as
a person would with xdotool, connects with a wrong password and is told so,
then with the right one, and the host accepts."""
import os

from corvane_e2e import E2ETestCase, metrics, settings_of, wait_for

HOST_PASSWORD = "correct horse"


class Signaling(E2ETestCase):
    def test_wrong_then_right_password(self):
        server, port, metrics_port = self.ws.signal_server()
        host_display, viewer_display = self.ws.display(), self.ws.display()
        host, _, host_id = self.start_copy("host", host_display, port, ["--password", HOST_PASSWORD])
        viewer, viewer_wid, viewer_id = self.start_copy("viewer", viewer_display, port)
        self.assertEqual(metrics(metrics_port)["corvane_signal_registered_ids"], 2)

        self.connect(viewer_display, viewer_wid, host_id, "wrong password")
        wait_for(lambda: "message: Invalid password." in viewer.log(), 30, "the refusal on the viewer")
        box = self.wait_window(viewer_display, r"^Corvane$")
        self.ws.shot(viewer_display, "refused")
        self.assertIn("admission: refused %s invalid_password" % viewer_id, host.log())

        # The user closes the box and tries again from the remote view.
        viewer_display.xdotool("windowfocus", "--sync", str(box))
        viewer_display.xdotool("key", "Return")
        wait_for(lambda: not viewer_display.find_windows(r"^Corvane$"), 30, "the box to close")
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        self.fill_connect_dialog(viewer_display, host_id, HOST_PASSWORD)
        wait_for(lambda: "admission: accepted init from " + viewer_id in host.log(), 30, "the host to accept")
        self.ws.shot(viewer_display, "accepted")

        m = metrics(metrics_port)
        print("server metrics:", {k: v for k, v in m.items() if v})
        self.assertGreaterEqual(m["corvane_signal_lines_relayed_total"], 4)
        self.assertEqual(viewer.terminate(), 0, viewer.log())
        self.assertEqual(host.terminate(), 0, host.log())
        self.assertEqual(server.terminate(), 0, server.log())

    def test_copy_comes_back_after_the_server_restarts(self):
        server, port, _ = self.ws.signal_server()
        display = self.ws.display()
        app, _, my_id = self.start_copy("host", display, port)
        self.assertEqual(server.terminate(), 0, server.log())
        # The next keep-alive notices the loss, the tick after reconnects:
        # about 30 seconds, with the same ID.
        _, _, metrics_port = self.ws.signal_server(port=port)
        wait_for(lambda: app.log().count("signaling: joined") >= 2, 60, "the copy to join again")
        self.assertEqual(metrics(metrics_port)["corvane_signal_registered_ids"], 1)
        self.assertEqual(settings_of(os.path.join(self.ws.home("host"), "Corvane"))["ID"], my_id)

"""Two copies meet through the real signaling server: the viewer, driven as
a person would with xdotool, connects with a wrong password and is told so,
then with the right one, and the host accepts. An ID belongs to the copy
that registered it first."""
import os
import shutil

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

    def test_copy_whose_id_is_owned_elsewhere_takes_a_new_one(self):
        state = os.path.join(self.ws.root, "server-state")
        server, port, metrics_port = self.ws.signal_server(["--state-dir", state])
        owner_display, twin_display = self.ws.display(), self.ws.display()
        owner, owner_wid, owner_id = self.start_copy("owner", owner_display, port, ["--password", HOST_PASSWORD])
        owner_label = self.label_pixels(owner_display, owner_wid, "owner")

        # A second copy starts with the owner's settings, and so its ID, but
        # not the owner's registration secret (as after copying a home folder).
        twin_data = os.path.join(self.ws.home("twin"), "Corvane")
        os.makedirs(twin_data)
        shutil.copy(os.path.join(self.ws.home("owner"), "Corvane", "set.dt"), twin_data)
        twin, twin_wid, twin_id = self.start_copy("twin", twin_display, port)
        self.assertIn("signaling: ID %s belongs to another copy; new ID %s" % (owner_id, twin_id), twin.log())
        self.assertRegex(twin_id, r"^\d{9}$")
        self.assertNotEqual(twin_id, owner_id)
        with open(os.path.join(twin_data, "reg.dt")) as f:
            self.assertEqual(f.readline().strip(), twin_id)
        # The window shows the new ID, not the owner's.
        self.label_pixels(twin_display, twin_wid, "twin", unlike=owner_label)
        m = metrics(metrics_port)
        self.assertEqual(m['corvane_signal_joins_refused_total{reason="id_owned"}'], 1)
        self.assertEqual(m["corvane_signal_registered_ids"], 2)

        # The twin is reached under its new ID; the owner still holds its own.
        self.connect(owner_display, owner_wid, twin_id, HOST_PASSWORD)
        wait_for(lambda: "admission: accepted init from " + owner_id in twin.log(), 30, "the twin to accept")
        self.ws.shot(twin_display, "twin-reached")
        self.assertNotIn("belongs to another copy", owner.log())
        self.assertEqual(owner.terminate(), 0, owner.log())
        self.assertEqual(twin.terminate(), 0, twin.log())
        self.assertEqual(server.terminate(), 0, server.log())

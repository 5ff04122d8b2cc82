"""What must hold when things go wrong around a running copy: a name server
that never answers, a stop asked for at the first moment, a partner that
vanishes, and the display going away."""
import os
import signal
import time

from corvane_e2e import E2ETestCase, last_list, provision, wait_for
from test_session import SessionCase

MAIN_WINDOW = r"^Corvane 2\.0 ?$"


def catches(pid, signo):
    """Whether the process has a handler for the signal (SigCgt)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signo - 1)))
    except FileNotFoundError:
        pass
    return False


class Stopping(E2ETestCase):
    def new_host(self, name="host"):
        home = self.ws.home(name)
        data = os.path.join(home, "Corvane")
        # Not a first run (no welcome box), permissions dealt with, as an
        # administrator provisions a host.
        provision(data, "--display-name", name.capitalize(), "--permissions-requested")
        return home, os.path.join(data, "set.dt")

    def test_unresolvable_server_leaves_the_window_answering_and_stoppable(self):
        resolver = self.ws.silent_resolver()
        display = self.ws.display()
        home, settings = self.new_host()
        saved = os.stat(settings).st_mtime_ns
        app = self.ws.app("host", display, home, {"CORVANE_SIGNAL_HOST": "signal.corvane.test"},
                          resolver=resolver)
        wid = self.wait_window(display, MAIN_WINDOW)
        wait_for(lambda: resolver.queries > 0, 30, "the name server to be asked")

        # The look-up hangs; the window answers: "Connect..." (it has the
        # focus) says the server cannot be reached.
        asked = time.monotonic()
        display.xdotool("windowfocus", "--sync", str(wid))
        display.xdotool("key", "Return")
        self.wait_window(display, r"^Corvane$", timeout=30)
        print("the box came %.1f s after Return; look-up still running: %s" % (
            time.monotonic() - asked, "signaling: not connected" not in app.log()))
        self.assertIn("message: Unable to connect to server. Please try again in a minute.", app.log())
        self.ws.shot(display, "unresolvable-server")

        sent = time.monotonic()
        code = app.terminate(timeout=30)
        print("SIGTERM served in %.2f s" % (time.monotonic() - sent))
        self.assertEqual(code, 0, app.log())
        self.assertGreater(os.stat(settings).st_mtime_ns, saved, "settings saved at the stop")

    def test_sigterm_as_soon_as_it_is_handled(self):
        display = self.ws.display()
        home, settings = self.new_host()
        saved = os.stat(settings).st_mtime_ns
        app = self.ws.app("host", display, home)
        wait_for(lambda: catches(app.pid, signal.SIGTERM), 30, "the stop handler", interval=0.001)
        shown = bool(display.find_windows(MAIN_WINDOW))
        os.kill(app.pid, signal.SIGTERM)
        code = app.proc.wait(30)
        print("SIGTERM sent %s the window showed" % ("after" if shown else "before"))
        self.assertEqual(code, 0, app.log())
        self.assertGreater(os.stat(settings).st_mtime_ns, saved, "settings saved at the stop")


class PartnerAndDisplayLoss(SessionCase):
    def menu_bar(self, wid, label):
        x, y, w, _ = self.host_display.window_geometry(wid)
        return self.ws.shot(self.host_display, label).crop(x, y, w, 22).rgb

    def test_a_host_is_right_again_after_its_viewer_quits(self):
        seen = {}
        host, viewer, _, _ = self.host_and_viewer(
            host_ready=lambda wid: seen.update(wid=wid, alone=self.menu_bar(wid, "host-alone")))
        wid = seen["wid"]
        self.wait_window(self.host_display, r"^Connections: 1$")
        self.assertNotEqual(self.menu_bar(wid, "host-serving"), seen["alone"], "the Conversation menu shows")
        # The host's user looks at "Current Connections"; then the viewer quits.
        x, y, w, h = self.host_display.window_geometry(wid)
        self.host_display.xdotool("mousemove", str(x + w // 2), str(y + h - 260 + 190), "click", "1")
        wait_for(lambda: "Viewer (" in last_list(host), 30, "the connections list")
        self.assertEqual(viewer.terminate(), 0, viewer.log())

        wait_for(lambda: self.host_display.find_windows(MAIN_WINDOW), 30, "the host's caption")
        self.assertIn("session: ended with", host.log())
        wait_for(lambda: "Viewer (" not in last_list(host), 30, "the open list to be brought up to date")
        # Closed, the list no longer covers the window.
        self.focus_window(self.host_display, r"^Current Connections$")
        self.host_display.keys("Escape")
        wait_for(lambda: not self.host_display.find_windows(r"^Current Connections$"), 30, "the list to close")
        self.assertEqual(self.menu_bar(wid, "host-alone-again"), seen["alone"], "no Conversation menu")
        self.assertEqual(host.terminate(), 0, host.log())

    def test_a_host_notices_a_killed_viewer_but_keeps_an_idle_one(self):
        seen = {}
        host, viewer, _, _ = self.host_and_viewer(
            host_ready=lambda wid: seen.update(wid=wid, alone=self.menu_bar(wid, "host-alone")))
        self.wait_window(self.host_display, r"^Connections: 1$")
        # A still screen and no input, for longer than the host waits for a
        # sign of life: the session stays, on both sides.
        idle_until = time.monotonic() + 25

        def idle_long_enough():
            self.assertTrue(self.host_display.find_windows(r"^Connections: 1$"), "an idle session was ended")
            return time.monotonic() >= idle_until
        wait_for(idle_long_enough, 60, "25 idle seconds", interval=0.5)
        self.assertNotIn("sent nothing back", host.log())
        self.assertNotIn("overlay: No signal.", viewer.log())

        # The viewer's process dies at once: no DISCONNECT, no ICE change.
        killed = time.monotonic()
        os.kill(viewer.pid, signal.SIGKILL)
        viewer.proc.wait(10)
        wait_for(lambda: self.host_display.find_windows(MAIN_WINDOW), 120, "the host's caption without connections")
        print("the host noticed the killed viewer after %.1f s" % (time.monotonic() - killed))
        self.assertIn("sent nothing back: gone", host.log())
        self.assertIn("session: ended with", host.log())
        self.assertEqual(self.menu_bar(seen["wid"], "host-after-viewer-killed"), seen["alone"], "no Conversation menu")
        self.assertEqual(host.terminate(), 0, host.log())

    def test_a_host_whose_display_goes_away_ends_like_sigterm(self):
        host, viewer, viewer_display, _ = self.host_and_viewer()
        settings = os.path.join(self.ws.home("host"), "Corvane", "set.dt")
        saved = os.stat(settings).st_mtime_ns
        # The X server goes (as at a logout) while the host sends its screen.
        self.host_display.proc.kill()
        self.host_display.proc.wait(10)
        code = host.proc.wait(30)
        self.assertEqual(code, 0, host.log())
        self.assertIn("display: lost, stopping", host.log())
        self.assertGreater(os.stat(settings).st_mtime_ns, saved, "settings saved at the stop")
        # The viewer heard the host's DISCONNECT and offers to reconnect.
        wait_for(lambda: "remote: session ended by " + self.host_id in viewer.log(), 30, "the host's DISCONNECT")
        wait_for(lambda: "overlay: No signal. / Reconnect" in viewer.log(), 30, "No signal. on the viewer")
        self.ws.shot(viewer_display, "host-display-gone")

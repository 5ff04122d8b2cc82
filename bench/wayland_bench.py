"""The Wayland host run of the session benchmark: the same figures as the
X11 run (connect -> first picture, change -> seen, still and busy CPU) with
the host inside headless sway of an unprivileged user, its screen through
the ScreenCast portal and PipeWire (tests/e2e/wayland_session.py), and the
viewer on X11 as before. The desktop's background is a window of this
benchmark (wayland_painter.py) on which it paints, as it paints the X
root window in the X11 run. Last, the same changes are timed into a screen
cast of the benchmark's own (wayland_cast_probe.py): the desktop's share of
change -> seen, which Corvane cannot shorten."""
import os
import random
import re
import subprocess
import time

from corvane_e2e import wait_for
from wayland_session import SwaySession

HERE = os.path.dirname(os.path.abspath(__file__))


class WaylandPainter:
    """wayland_painter.py running on the desktop, with XDirect's fill()."""

    def __init__(self, session, colour):
        self.process = session.start("painter", ["/usr/bin/python3", os.path.join(HERE, "wayland_painter.py"),
                                                 str(session.width), str(session.height),
                                                 "#%02x%02x%02x" % colour], stdin=subprocess.PIPE)
        self._pipe = self.process.proc.stdin

    def shown(self):
        return "shown" in self.process.log()

    def fill(self, colour, rect):
        self._pipe.write(("%d %d %d %d %d %d %d\n" % (tuple(colour) + tuple(rect))).encode())
        self._pipe.flush()


def cast_latencies(session, painter, square, count, deadline=10):
    """Paints the square on the desktop in a new colour and times until a
    screen cast of the desktop's own (wayland_cast_probe.py) shows it: what
    the compositor, its portal backend and PipeWire take without Corvane."""
    cx, cy = square[0] + square[2] // 2, square[1] + square[3] // 2
    probe = session.start("cast-probe", ["/usr/bin/python3", os.path.join(HERE, "wayland_cast_probe.py"),
                                         str(cx), str(cy)])
    try:
        wait_for(lambda: "streaming" in probe.log() or not probe.running(), 60, "the desktop's own screen cast")
        colours = [(0xE0, 0x30, 0x30), (0x30, 0xC0, 0x40), (0xF0, 0xE0, 0x20), (0x20, 0x20, 0x20)]
        out, missed = [], 0
        for i in range(count):
            colour = colours[i % len(colours)]
            time.sleep(random.uniform(0.25, 0.6))
            painter.fill(colour, square)
            painted = time.monotonic()

            def seen():
                for t, r, g, b in re.findall(r"pixel (\S+) (\d+) (\d+) (\d+)", probe.log()):
                    if float(t) >= painted and all(abs(int(v) - c) <= 28 for v, c in zip((r, g, b), colour)):
                        return float(t)
                return None
            try:
                out.append(wait_for(seen, deadline, "the change in the desktop's cast", interval=0.005) - painted)
            except AssertionError:
                missed += 1
        return out, missed
    finally:
        probe.kill()


def run(bench, port, viewer_display, viewer_probe, password, root_colour, square, cold_runs, warm_runs, changes,
        cpu_seconds):
    """Reports the Wayland figures through bench.report, labelled "wayland"."""
    print("wayland host (sway, ScreenCast portal, PipeWire):", flush=True)
    session = SwaySession(bench.ws, "#%02x%02x%02x" % root_colour, viewer_display.width, viewer_display.height)
    painter = WaylandPainter(session, root_colour)
    wait_for(painter.shown, 60, "the painted background")
    env = {"CORVANE_ICE_ADDRESSES": "127.0.0.1"}

    bench.breakdowns.clear()
    cold, host = [], None
    for run_index in range(cold_runs):
        host, host_id, _ = session.start_copy("wlhost", port, ["--password", password], env)
        viewer, wid, _ = bench.start("wlcold%d" % run_index, viewer_display, port)
        t, _ = bench.connect(viewer, wid, viewer_display, viewer_probe, host_id, host.log)
        cold.append(t)
        viewer.terminate()
        if run_index < cold_runs - 1:
            host.terminate()
    warm = []
    for run_index in range(warm_runs):
        viewer, wid, _ = bench.start("wlwarm%d" % run_index, viewer_display, port)
        t, view = bench.connect(viewer, wid, viewer_display, viewer_probe, host_id, host.log)
        warm.append(t)
        if run_index < warm_runs - 1:
            viewer.terminate()
    bench.report_connects("wayland: ", cold, warm)
    bench.print_breakdown("wayland: ")

    time.sleep(2)
    bench.report_changes("wayland: ", *bench.change_latencies(painter, viewer_probe, view, changes))
    painter.fill(root_colour, (0, 0, session.width, session.height))
    time.sleep(2)
    # The compositor and the portal's backend copy the screen for the
    # host: their share is reported beside the host's.
    helpers = [session.sway, next(p for p in bench.ws.processes if p.name == "xdpw")]
    (h_still, v_still, s_still, x_still), still_load = bench.cpu([host, viewer] + helpers, cpu_seconds)
    bench.report("wayland: CPU, still desktop (%s)" % still_load,
                 "host %.1f %%, viewer %.1f %% (sway %.1f %%, xdpw %.1f %%)" % (h_still, v_still, s_still, x_still))
    (h_busy, v_busy, s_busy, x_busy), busy_load = bench.cpu([host, viewer] + helpers, cpu_seconds, painter)
    bench.report("wayland: CPU, desktop changing everywhere 10/s (%s)" % busy_load,
                 "host %.1f %%, viewer %.1f %% (sway %.1f %%, xdpw %.1f %%)" % (h_busy, v_busy, s_busy, x_busy))
    viewer.terminate()
    host.terminate()
    bench.report_changes("wayland: ", *cast_latencies(session, painter, square, changes),
                         what="desktop alone: change -> in its own cast")

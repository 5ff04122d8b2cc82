#!/usr/bin/env python3
"""End-to-end figures of a session on this machine, in an unsanitized build:
the time from pressing Connect to the first painted frame, the CPU the host
and the viewer use while the host's 1920x1080 desktop stands still at 10
frames per second, and the time from a mouse move on the viewer to the
host's pointer being there. Everything runs on loopback, in a network namespace
of its own when run as root."""
import ctypes
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
CPU_SECONDS = float(os.environ.get("BENCH_CPU_SECONDS", "20"))
MOVES = int(os.environ.get("BENCH_MOVES", "200"))

if os.geteuid() == 0 and os.environ.get("CORVANE_BENCH_ISOLATED") != "1":
    env = dict(os.environ, CORVANE_BENCH_ISOLATED="1")
    sys.exit(subprocess.call(["unshare", "--net", "--", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv, env=env))

os.environ["CORVANE_BUILD_DIR"] = BUILD
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from corvane_e2e import Workspace, provision, settings_of, wait_for  # noqa: E402

PASSWORD = "bench-password"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Pointer:
    """Reads a display's pointer position straight from the X server, fast
    enough to time a move to the millisecond."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.dpy = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def position(self):
        w, c = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, m = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        self.x.XQueryPointer(self.dpy, self.root, ctypes.byref(w), ctypes.byref(c), ctypes.byref(rx),
                             ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(m))
        return rx.value, ry.value


def start(ws, name, display, port, setup=()):
    home = ws.home(name)
    data = os.path.join(home, "Corvane")
    if not os.path.exists(os.path.join(data, "set.dt")):
        provision(data, "--display-name", name, *setup)
    app = ws.app(name, display, home, {"CORVANE_SIGNAL_HOST": "localhost", "CORVANE_SIGNAL_PORT": str(port),
                                       "CORVANE_ICE_ADDRESSES": "127.0.0.1"})
    wid = wait_for(lambda: display.find_windows(r"^Corvane 2\.0 ?$"), 60, name + "'s window")[0]
    wait_for(lambda: "signaling: joined" in app.log(), 60, name + " to join")
    return app, wid, settings_of(data)["ID"]


def main():
    ws = Workspace("bench")
    try:
        _, port, _ = ws.signal_server()
        host_display = ws.display(1920, 1080)
        host_display.run("xsetroot", "-solid", "#336699")
        host, _, host_id = start(ws, "host", host_display, port, ["--password", PASSWORD])
        viewer_display = ws.display(1920, 1080)
        times = []
        viewer = None
        for run in range(RUNS):
            viewer, wid, _ = start(ws, "viewer%d" % run, viewer_display, port)
            viewer_display.xdotool("windowfocus", "--sync", str(wid))
            viewer_display.xdotool("key", "Return")
            dialog = wait_for(lambda: viewer_display.find_windows(r"^Add Connection$"), 30, "the dialog")[0]
            viewer_display.xdotool("windowfocus", "--sync", str(dialog))
            viewer_display.xdotool("type", host_id)
            viewer_display.xdotool("key", "Tab")
            viewer_display.xdotool("type", PASSWORD)
            pressed = time.monotonic()
            viewer_display.xdotool("key", "Return")  # the Connect button
            wait_for(lambda: "session: first frame painted" in viewer.log(), 60, "the first frame", interval=0.005)
            times.append(time.monotonic() - pressed)
            if run < RUNS - 1:
                viewer.terminate()
        # A still 1920x1080 desktop at 10 frames per second, one viewer.
        time.sleep(3)
        h0, v0, t0 = cpu_seconds(host.pid), cpu_seconds(viewer.pid), time.monotonic()
        time.sleep(CPU_SECONDS)
        h1, v1, t1 = cpu_seconds(host.pid), cpu_seconds(viewer.pid), time.monotonic()
        wall = t1 - t0

        # Mouse moves on the viewer, each timed until the host's pointer
        # has left its previous place and settled where the move points.
        view = [int(v) for v in re.search(r"view at (-?\d+),(-?\d+) (\d+)x(\d+)", viewer.log()).groups()]
        vx, vy, vw, vh = view
        viewer_pointer, host_pointer = Pointer(viewer_display.display), Pointer(host_display.display)
        x11 = viewer_pointer.x
        x11.XTestFakeMotionEvent = ctypes.cdll.LoadLibrary("libXtst.so.6").XTestFakeMotionEvent
        latencies = []
        for i in range(MOVES):
            sx = vx + 50 + (i * 37) % (vw - 100)
            sy = vy + 50 + (i * 53) % (vh - 100)
            before = host_pointer.position()
            sent = time.monotonic()
            x11.XTestFakeMotionEvent(ctypes.c_void_p(viewer_pointer.dpy), -1, sx, sy, 0)
            x11.XFlush(ctypes.c_void_p(viewer_pointer.dpy))
            deadline = sent + 5
            while host_pointer.position() == before and time.monotonic() < deadline:
                time.sleep(0.0002)
            latencies.append(time.monotonic() - sent)
            time.sleep(0.02)
        latencies.sort()
        print("Connect pressed -> first painted frame, %d runs: median %.0f ms, min %.0f ms, max %.0f ms"
              % (RUNS, statistics.median(times) * 1000, min(times) * 1000, max(times) * 1000))
        print("CPU, still 1920x1080 desktop at 10 fps over %.0f s: host %.1f %%, viewer %.1f %% of one core"
              % (wall, (h1 - h0) / wall * 100, (v1 - v0) / wall * 100))
        print("Mouse move on the viewer -> host pointer there, %d moves: median %.1f ms, p90 %.1f ms"
              % (len(latencies), statistics.median(latencies) * 1000,
                 latencies[int(len(latencies) * 0.9)] * 1000))
    finally:
        ws.close(failed=False)


if __name__ == "__main__":
    main()

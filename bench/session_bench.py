#!/usr/bin/env python3
"""End-to-end figures of a screen session on this machine, in an unsanitized
build, all printed side by side at the end of one run:

- connect pressed -> the host's screen seen on the viewer's screen, with a
  host that has just started and registered (cold) and with one that has
  served before (warm), and where the time goes (the step lines both copies
  log with monotonic timestamps);
- a colour painted on the host's screen -> seen on the viewer's screen, read
  by a probe of this script on both X displays (not from log lines);
- motion: the probe square painted in a new colour 30 (and, with a host set
  to 60 frames a second, 60) times a second: the share of those colours the
  viewer's screen showed, and how soon;
- host and viewer CPU (per-process CPU time) with a still 1920x1080 desktop
  and with one that changes everywhere 10 and 30 times a second, and what a
  second viewer adds on the host;
- viewer mouse move -> host pointer there;
- connect, change -> seen and CPU again with the host inside a Wayland
  desktop (headless sway; wayland_bench.py);
- the same over an emulated poor link: 2 Mbit/s (tc tbf), 40 ms one-way
  delay and 2 % loss (link-delay, through NFQUEUE: this kernel has no netem);
- resident memory of host and viewer in a session, and what it is made of;
- optionally (BENCH_SOAK_MINUTES, e.g. 30; off by default), how much that
  memory grows over a long session whose screen changes 10 times a second,
  and whether changes still arrive at its end.

Everything runs on loopback, in a network namespace of its own (run as root).
"""
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
COLD_RUNS = int(os.environ.get("BENCH_COLD_RUNS", "5"))
WARM_RUNS = int(os.environ.get("BENCH_WARM_RUNS", "5"))
CHANGES = int(os.environ.get("BENCH_CHANGES", "40"))
CPU_SECONDS = float(os.environ.get("BENCH_CPU_SECONDS", "15"))
MOVES = int(os.environ.get("BENCH_MOVES", "200"))
LINK = os.environ.get("BENCH_LINK", "1") == "1"
# "x11" or "wayland" runs only that host; both by default.
ONLY = os.environ.get("BENCH_ONLY", "")
SOAK_MINUTES = float(os.environ.get("BENCH_SOAK_MINUTES", "0"))

if os.geteuid() != 0:
    sys.exit("session_bench: needs root for its network namespace and the emulated link")
if os.environ.get("CORVANE_BENCH_ISOLATED") != "1":
    env = dict(os.environ, CORVANE_BENCH_ISOLATED="1")
    sys.exit(subprocess.call(["unshare", "--net", "--", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv, env=env))

os.environ["CORVANE_BUILD_DIR"] = BUILD
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from corvane_e2e import Workspace, provision, settings_of, wait_for  # noqa: E402
from poor_link import PoorLink  # noqa: E402
from x_direct import XDirect  # noqa: E402
import wayland_bench  # noqa: E402

PASSWORD = "bench-password"
HOST_W, HOST_H = 1920, 1080
ROOT_COLOUR = (0x33, 0x66, 0x99)
# Colours the motion figures paint in turn: each tells which change the
# viewer shows (they differ from each other and from the root by more than
# twice what the video's loss makes of a colour).
PALETTE = [(0xE0, 0x30, 0x30), (0x30, 0xC0, 0x40), (0xF0, 0xE0, 0x20), (0x20, 0x20, 0x20), (0x40, 0x50, 0xF0),
           (0xE8, 0xE8, 0xE8), (0xB0, 0x30, 0xD0), (0x20, 0xB0, 0xB0), (0xF0, 0x90, 0x20), (0x90, 0x90, 0x50)]
MOTION_SECONDS = float(os.environ.get("BENCH_MOTION_SECONDS", "10"))
# The probe's square on the host's screen, left of the host's own window.
SQUARE = (120, 380, 320, 320)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """{field: KiB} of a process: VmRSS and its anonymous, file and shared
    memory parts, and the high-water mark."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM"):
                out[name] = int(value.split()[0])
    return out


def mib(kib):
    return "%.0f MB" % (kib / 1024)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def close_to(a, b, tolerance=28):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def fit_point(view, hx, hy):
    """Where host pixel (hx, hy) shows on the viewer's screen: the view draws
    the host's screen scaled to fit, centred."""
    vx, vy, vw, vh = view
    s = min(vw / HOST_W, vh / HOST_H)
    return (int(vx + (vw - HOST_W * s) / 2 + (hx + 0.5) * s), int(vy + (vh - HOST_H * s) / 2 + (hy + 0.5) * s))


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p))]


def ms(v):
    return "%.0f ms" % (v * 1000)


STEP = re.compile(r"step: (\S+)(?: \S+)? at (\d+\.\d+)")


def steps(log):
    """{step: first monotonic time} from a copy's step lines."""
    out = {}
    for name, t in STEP.findall(log):
        out.setdefault(name, float(t))
    return out


class Bench:
    def __init__(self):
        self.ws = Workspace("bench")
        self.results = []
        self.breakdowns = []

    def report(self, label, value):
        self.results.append((label, value))
        print("  %-58s %s" % (label, value), flush=True)

    def report_connects(self, prefix, cold, warm):
        self.report(prefix + "cold connect -> first picture, %d runs" % len(cold),
                    "median %s (min %s, max %s)" % (ms(statistics.median(cold)), ms(min(cold)), ms(max(cold))))
        self.report(prefix + "warm connect -> first picture, %d runs" % len(warm),
                    "median %s (min %s, max %s)" % (ms(statistics.median(warm)), ms(min(warm)), ms(max(warm))))

    def report_changes(self, prefix, lat, missed, what="change on host -> seen on viewer"):
        self.report(prefix + "%s, %d changes" % (what, len(lat) + missed),
                    "median %s, p90 %s, max %s, missed %d" % (ms(statistics.median(lat)), ms(pct(lat, 0.9)),
                                                              ms(max(lat)), missed))

    def start(self, name, display, port, setup=(), extra_env=None):
        home = self.ws.home(name)
        data = os.path.join(home, "Corvane")
        if not os.path.exists(os.path.join(data, "set.dt")):
            provision(data, "--display-name", name, *setup)
        app = self.ws.app(name, display, home, {"CORVANE_SIGNAL_HOST": "localhost",
                                                "CORVANE_SIGNAL_PORT": str(port),
                                                "CORVANE_ICE_ADDRESSES": "127.0.0.1", **(extra_env or {})})
        wid = wait_for(lambda: display.find_windows(r"^Corvane 2\.0 ?$"), 60, name + "'s window")[0]
        wait_for(lambda: "signaling: joined" in app.log(), 60, name + " to join")
        return app, wid, settings_of(data)["ID"]

    def connect(self, viewer, wid, display, probe, host_id, host_log):
        """Connect as a person would; returns (seconds from the Return that
        connects to the host's screen on the viewer's, the view rectangle)."""
        display.xdotool("windowfocus", "--sync", str(wid))
        display.xdotool("key", "Return")
        dialog = wait_for(lambda: display.find_windows(r"^Add Connection$"), 30, "the dialog")[0]
        display.xdotool("windowfocus", "--sync", str(dialog))
        display.xdotool("type", host_id)
        display.xdotool("key", "Tab")
        display.xdotool("type", PASSWORD)
        x, y, w, h = display.window_geometry(wid)
        # A point well left of the host's own window, in the host's root colour.
        px, py = x + w // 4, y + h // 2
        pressed = time.monotonic()
        probe.key_return()
        wait_for(lambda: close_to(probe.pixel(px, py), ROOT_COLOUR), 60, "the host's screen", interval=0.002)
        seen = time.monotonic()
        wait_for(lambda: "view at" in viewer.log(), 30, "the first paint line")
        view = tuple(int(v) for v in re.search(r"view at (-?\d+),(-?\d+) (\d+)x(\d+)", viewer.log()).groups())
        both = steps(viewer.log())
        for name, t in steps(host_log()).items():
            both.setdefault("host " + name, t)
        self.breakdowns.append({k: v - pressed for k, v in both.items() if v >= pressed - 1})
        return seen - pressed, view

    def change_latencies(self, host_probe, viewer_probe, view, count, deadline=10, gap=(0.25, 0.6)):
        """Paints the probe square on the host in a new colour and times until
        the viewer's screen shows it there."""
        colours = [(0xE0, 0x30, 0x30), (0x30, 0xC0, 0x40), (0xF0, 0xE0, 0x20), (0x20, 0x20, 0x20)]
        cx, cy = SQUARE[0] + SQUARE[2] // 2, SQUARE[1] + SQUARE[3] // 2
        vx, vy = fit_point(view, cx, cy)
        out, missed = [], 0
        for i in range(count):
            colour = colours[i % len(colours)]
            time.sleep(random.uniform(*gap))
            host_probe.fill(colour, SQUARE)
            painted = time.monotonic()
            end = painted + deadline
            while not close_to(viewer_probe.pixel(vx, vy), colour) and time.monotonic() < end:
                time.sleep(0.001)
            if time.monotonic() >= end:
                missed += 1
            else:
                out.append(time.monotonic() - painted)
        return out, missed

    def cpu(self, procs, seconds, busy_probe=None, rate=10):
        """CPU share of one core of each process over `seconds`, while the
        host's screen stands still or changes everywhere `rate` times a
        second."""
        stop = threading.Event()
        painter = None
        painted = [0]
        if busy_probe is not None:
            def paint():
                rnd = random.Random(7)
                while not stop.is_set():
                    t = time.monotonic()
                    for gy in range(9):
                        for gx in range(16):
                            c = (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
                            busy_probe.fill(c, (gx * 120, gy * 120, 120, 120), sync=False)
                    busy_probe.sync()
                    painted[0] += 1
                    stop.wait(max(0.0, 1.0 / rate - (time.monotonic() - t)))
            painter = threading.Thread(target=paint, daemon=True)
            painter.start()
            time.sleep(1)
        before = [cpu_seconds(p.pid) for p in procs]
        l0, t0, n0 = load(), time.monotonic(), painted[0]
        time.sleep(seconds)
        after = [cpu_seconds(p.pid) for p in procs]
        wall = time.monotonic() - t0
        n = painted[0] - n0
        if painter is not None:
            stop.set()
            painter.join()
        note = "load %s..%s" % (l0, load())
        if painter is not None:
            note += ", painted %.1f/s" % (n / wall)
        return [(a - b) / wall * 100 for a, b in zip(after, before)], note

    def motion(self, host_probe, viewer_probe, view, rate, seconds):
        """Paints the probe square in a new colour `rate` times a second for
        `seconds` while a sampler on the viewer's screen notes each colour as
        it appears there. Returns (share of the changes the viewer showed,
        their change -> seen times, the rate actually painted)."""
        cx, cy = SQUARE[0] + SQUARE[2] // 2, SQUARE[1] + SQUARE[3] // 2
        vx, vy = fit_point(view, cx, cy)
        paints = []  # (time painted, palette index), in order
        seen = {}    # change number -> seconds until seen
        stop = threading.Event()

        def sample():
            last = None
            while not stop.is_set():
                c = viewer_probe.pixel(vx, vy)
                t = time.monotonic()
                k = next((i for i, p in enumerate(PALETTE) if close_to(c, p)), None)
                if k is None or k == last:
                    continue
                last = k
                # The newest change painted in that colour: the palette comes
                # round again only after len(PALETTE) changes.
                for j in range(len(paints) - 1, -1, -1):
                    if paints[j][1] == k:
                        if paints[j][0] <= t and j not in seen:
                            seen[j] = t - paints[j][0]
                        break
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        count = int(rate * seconds)
        start = time.monotonic() + 0.2
        for i in range(count):
            pause = start + i / rate - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            host_probe.fill(PALETTE[i % len(PALETTE)], SQUARE)
            paints.append((time.monotonic(), i % len(PALETTE)))
        time.sleep(0.5)
        stop.set()
        sampler.join()
        painted_rate = (count - 1) / (paints[-1][0] - paints[0][0])
        return len(seen) / count, sorted(seen.values()), painted_rate

    def report_motion(self, label, host_probe, viewer_probe, view, rate):
        share, lat, painted = self.motion(host_probe, viewer_probe, view, rate, MOTION_SECONDS)
        self.report("%s: changes painted %d/s (%.1f/s done), shown" % (label, rate, painted),
                    "%.0f %%, change -> seen median %s, p90 %s" % (share * 100, ms(statistics.median(lat)) if lat
                                                                   else "-", ms(pct(lat, 0.9)) if lat else "-"))

    def run(self):
        ws = self.ws
        _, port, _ = ws.signal_server()
        viewer_display = ws.display(HOST_W, HOST_H)
        viewer_probe = XDirect(viewer_display.display)
        print("session bench: build %s, %d cold and %d warm connects, load %s" % (BUILD, COLD_RUNS, WARM_RUNS,
                                                                                 load()), flush=True)
        if ONLY != "wayland":
            self.run_x11(port, viewer_display, viewer_probe)
        if ONLY != "x11":
            wayland_bench.run(self, port, viewer_display, viewer_probe, PASSWORD, ROOT_COLOUR, SQUARE, COLD_RUNS,
                              WARM_RUNS, CHANGES, CPU_SECONDS)
        print("\nsummary (%s):" % BUILD)
        for label, value in self.results:
            print("  %-58s %s" % (label, value))

    def run_x11(self, port, viewer_display, viewer_probe):
        ws = self.ws
        host_display = ws.display(HOST_W, HOST_H)
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        host_probe = XDirect(host_display.display)

        # Cold: the host has just started and registered; so has the viewer.
        cold, host = [], None
        for run in range(COLD_RUNS):
            host, _, host_id = self.start("host", host_display, port, ["--password", PASSWORD])
            viewer, wid, _ = self.start("cold%d" % run, viewer_display, port)
            t, _ = self.connect(viewer, wid, viewer_display, viewer_probe, host_id, host.log)
            cold.append(t)
            viewer.terminate()
            if run < COLD_RUNS - 1:
                host.terminate()
        # Warm: the same host again, a fresh viewer each time.
        warm = []
        for run in range(WARM_RUNS):
            viewer, wid, _ = self.start("warm%d" % run, viewer_display, port)
            t, view = self.connect(viewer, wid, viewer_display, viewer_probe, host_id, host.log)
            warm.append(t)
            if run < WARM_RUNS - 1:
                viewer.terminate()

        print("connect:", flush=True)
        self.report_connects("", cold, warm)
        self.print_breakdown()

        print("one viewer:", flush=True)
        time.sleep(2)
        self.report_changes("", *self.change_latencies(host_probe, viewer_probe, view, CHANGES))
        self.report_motion("one viewer", host_probe, viewer_probe, view, 30)
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        time.sleep(2)
        (h_still, v_still), still_load = self.cpu([host, viewer], CPU_SECONDS)
        self.report("CPU, still desktop (%s)" % still_load, "host %.1f %%, viewer %.1f %%" % (h_still, v_still))
        (h_busy, v_busy), busy_load = self.cpu([host, viewer], CPU_SECONDS, host_probe)
        self.report("CPU, desktop changing everywhere 10/s (%s)" % busy_load,
                    "host %.1f %%, viewer %.1f %%" % (h_busy, v_busy))
        (h_b30, v_b30), b30_load = self.cpu([host, viewer], CPU_SECONDS, host_probe, rate=30)
        self.report("CPU, desktop changing everywhere 30/s (%s)" % b30_load,
                    "host %.1f %%, viewer %.1f %%" % (h_b30, v_b30))
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        self.memory_figures(host, viewer)

        # Mouse moves on the viewer, each timed until the host's pointer has
        # left its previous place.
        vx, vy, vw, vh = view
        moves = []
        for i in range(MOVES):
            sx = vx + 50 + (i * 37) % (vw - 100)
            sy = vy + 50 + (i * 53) % (vh - 100)
            before = host_probe.pointer()
            sent = time.monotonic()
            viewer_probe.move_pointer(sx, sy)
            end = sent + 5
            while host_probe.pointer() == before and time.monotonic() < end:
                time.sleep(0.0002)
            moves.append(time.monotonic() - sent)
            time.sleep(0.02)
        self.report("viewer mouse move -> host pointer there, %d moves" % MOVES,
                    "median %.1f ms, p90 %.1f ms" % (statistics.median(moves) * 1000, pct(moves, 0.9) * 1000))

        # A second viewer joins.
        print("two viewers:", flush=True)
        second_display = ws.display(HOST_W, HOST_H)
        second_probe = XDirect(second_display.display)
        second, wid2, _ = self.start("second", second_display, port)
        t_join, view2 = self.connect(second, wid2, second_display, second_probe, host_id, host.log)
        self.breakdowns.pop()
        self.report("second viewer: connect -> first picture", ms(t_join))
        time.sleep(2)
        (h2_still,), l2s = self.cpu([host], CPU_SECONDS)
        (h2_busy,), l2b = self.cpu([host], CPU_SECONDS, host_probe)
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        self.report("host CPU with two viewers, still (%s)" % l2s,
                    "%.1f %% (second viewer adds %.1f %%)" % (h2_still, h2_still - h_still))
        self.report("host CPU with two viewers, busy (%s)" % l2b,
                    "%.1f %% (second viewer adds %.1f %%)" % (h2_busy, h2_busy - h_busy))
        second.terminate()

        if LINK:
            self.poor_link(host, host_probe, viewer_probe, view, viewer_display, port, host_id)
        if SOAK_MINUTES > 0:
            self.soak(host, viewer, host_probe, viewer_probe, view, SOAK_MINUTES)
        self.sixty(host, viewer, host_display, viewer_display, host_probe, viewer_probe, port)

    def poor_link(self, host, host_probe, viewer_probe, view, viewer_display, port, host_id):
        print("poor link: 2 Mbit/s, 40 ms one-way delay, 2 % loss:", flush=True)
        link = PoorLink(os.path.join(BUILD, "tests", "link-delay"), self.ws.root)
        try:
            link.start(rate_kbit=2000, delay_ms=40, loss_percent=2)
            time.sleep(3)
            lat, missed = self.change_latencies(host_probe, viewer_probe, view, 15, deadline=10, gap=(0.8, 1.2))
            self.report("poor link: change -> seen, 15 changes",
                        "median %s, p90 %s, max %s, missed %d" % (ms(statistics.median(lat)) if lat else "-",
                                                                  ms(pct(lat, 0.9)) if lat else "-",
                                                                  ms(max(lat)) if lat else "-", missed))
            # The screen changes everywhere 30 times a second: the video would
            # take more than the link carries, and the controller must hold
            # it below.
            stop = threading.Event()

            def paint():
                rnd = random.Random(3)
                while not stop.is_set():
                    t = time.monotonic()
                    for gy in range(9):
                        for gx in range(16):
                            host_probe.fill((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)),
                                            (gx * 120, gy * 120, 120, 120), sync=False)
                    host_probe.sync()
                    stop.wait(max(0.0, 1 / 30 - (time.monotonic() - t)))
            log_from = len(host.log())
            painter = threading.Thread(target=paint, daemon=True)
            painter.start()
            time.sleep(10)  # adaptation settles
            b0, t0 = link.udp_bytes(), time.monotonic()
            log_mid = len(host.log())
            time.sleep(10)
            rate = (link.udp_bytes() - b0) * 8 / (time.monotonic() - t0) / 1000
            stop.set()
            painter.join()
            self.report("poor link: UDP carried, both ways, while the screen changes 30/s",
                        "%.0f kbit/s (link 2000)" % rate)
            busy = [int(t) for t in re.findall(r"video: target (\d+) kbit/s", host.log()[log_from:])]
            measured = [int(t) for t in re.findall(r"video: target (\d+) kbit/s", host.log()[log_mid:])]
            if busy:
                self.report("poor link: host's encoder target while busy",
                            "highest %d, last %d kbit/s; over the measured 10 s: %s" % (
                                max(busy), busy[-1], "%d..%d" % (min(measured), max(measured)) if measured
                                else "unchanged"))
            lat2, missed2 = self.change_latencies(host_probe, viewer_probe, view, 5, deadline=10, gap=(0.8, 1.2))
            self.report("poor link: change -> seen after the busy screen",
                        "median %s, missed %d" % (ms(statistics.median(lat2)) if lat2 else "-", missed2))
        finally:
            link.stop()

    def memory_figures(self, host, viewer):
        """Resident memory of both copies in the running session, after the
        busy phase (so what motion costs is included), with the part that
        is the heap and anonymous mappings apart from the mapped libraries."""
        h, v = memory_kib(host.pid), memory_kib(viewer.pid)
        self.report("RSS in a session: host / viewer", "%s / %s" % (mib(h["VmRSS"]), mib(v["VmRSS"])))
        self.report("  of which anonymous (heap, buffers): host / viewer",
                    "%s / %s" % (mib(h["RssAnon"]), mib(v["RssAnon"])))
        self.report("  of which files (libraries, fonts) and shared: host / viewer",
                    "%s / %s" % (mib(h["RssFile"] + h["RssShmem"]), mib(v["RssFile"] + v["RssShmem"])))
        self.report("  peak (VmHWM): host / viewer", "%s / %s" % (mib(h["VmHWM"]), mib(v["VmHWM"])))

    def soak(self, host, viewer, host_probe, viewer_probe, view, minutes):
        """A long session whose screen changes 10 times a second: RSS at
        its start and end, and whether changes still arrive at the end."""
        print("soak: %.0f minutes, the screen changing 10/s:" % minutes, flush=True)
        stop = threading.Event()

        def paint():
            rnd = random.Random(11)
            while not stop.is_set():
                t = time.monotonic()
                gx, gy = rnd.randrange(16), rnd.randrange(9)
                host_probe.fill((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)),
                                (gx * 120, gy * 120, 120, 120))
                stop.wait(max(0.0, 0.1 - (time.monotonic() - t)))
        painter = threading.Thread(target=paint, daemon=True)
        painter.start()
        time.sleep(60)  # buffers and pools reach their working size first
        start = (memory_kib(host.pid)["VmRSS"], memory_kib(viewer.pid)["VmRSS"])
        samples = []
        end_at = time.monotonic() + minutes * 60
        while time.monotonic() < end_at:
            time.sleep(min(60, max(0, end_at - time.monotonic())))
            samples.append((memory_kib(host.pid)["VmRSS"], memory_kib(viewer.pid)["VmRSS"]))
        stop.set()
        painter.join()
        end = samples[-1] if samples else start
        self.report("soak %.0f min: RSS growth host / viewer" % minutes,
                    "%+.1f MB / %+.1f MB (from %s / %s)" % ((end[0] - start[0]) / 1024, (end[1] - start[1]) / 1024,
                                                           mib(start[0]), mib(start[1])))
        lat, missed = self.change_latencies(host_probe, viewer_probe, view, 10)
        self.report("soak: changes at the end, 10",
                    "median %s, missed %d" % (ms(statistics.median(lat)) if lat else "-", missed))

    def sixty(self, host, viewer, host_display, viewer_display, host_probe, viewer_probe, port):
        """A host set to 60 frames a second, and a fresh viewer."""
        print("host at 60 frames a second:", flush=True)
        viewer.terminate()
        host.terminate()
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        host60, _, host_id = self.start("host", host_display, port, extra_env={"CORVANE_FRAME_RATE": "60"})
        viewer60, wid, _ = self.start("viewer60", viewer_display, port)
        _, view = self.connect(viewer60, wid, viewer_display, viewer_probe, host_id, host60.log)
        self.breakdowns.pop()
        time.sleep(2)
        self.report_motion("host at 60/s", host_probe, viewer_probe, view, 60)
        host_display.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        time.sleep(2)
        (h_still, v_still), still_load = self.cpu([host60, viewer60], CPU_SECONDS)
        self.report("host at 60/s: CPU, still desktop (%s)" % still_load,
                    "host %.1f %%, viewer %.1f %%" % (h_still, v_still))
        viewer60.terminate()
        host60.terminate()

    def print_breakdown(self, prefix=""):
        if not any(self.breakdowns):
            self.report(prefix + "breakdown", "(this build logs no step lines)")
            return
        names = {}
        for b in self.breakdowns:
            for k, v in b.items():
                names.setdefault(k, []).append(v)
        print("  breakdown, median ms after the Return that connects (%d connects):" % len(self.breakdowns))
        for name, values in sorted(names.items(), key=lambda kv: statistics.median(kv[1])):
            print("    %-50s %7.0f" % (name, statistics.median(values) * 1000))
        self.results.append((prefix + "breakdown", "; ".join("%s %.0f" % (n, statistics.median(v) * 1000)
                                                   for n, v in sorted(names.items(),
                                                                      key=lambda kv: statistics.median(kv[1])))))

    def close(self):
        self.ws.close(failed=False)


def main():
    bench = Bench()
    try:
        bench.run()
    finally:
        bench.close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""File transfer throughput on this machine, in an unsanitized build: a
200 MB file from the viewer to the host and another from the host to the
viewer, sent through the menus as a person would while the host's 1920x1080
screen streams to the viewer, and in the same run the bare ceilings of the
same stack (dc-ceiling: two webrtcbin peers, 16 KiB out and one byte back,
chunk by chunk and windowed). Three runs: loopback; an emulated far link
(100 Mbit/s, 40 ms each way, both on the receiving side: FarLink), whose
round trip and one TCP connection's rate are measured and printed first; and
loopback again with a host that takes files chunk by chunk only. Everything
runs in network and mount namespaces of its own when run as root.

BENCH_TRANSFER_MB sets the size (200), BENCH_RUNS picks runs by name
("loopback,far,chunk-partner")."""
import hashlib
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
MEGABYTES = int(os.environ.get("BENCH_TRANSFER_MB", "200"))
# The host's screen; a small one shows what the screen stream itself costs.
SCREEN = tuple(int(v) for v in os.environ.get("BENCH_HOST_SCREEN", "1920x1080").split("x"))

if os.geteuid() == 0 and os.environ.get("CORVANE_BENCH_ISOLATED") != "1":
    env = dict(os.environ, CORVANE_BENCH_ISOLATED="1")
    sys.exit(subprocess.call(["unshare", "--net", "--mount", "--", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv, env=env))

os.environ["CORVANE_BUILD_DIR"] = BUILD
# Every log line of the copies starts with seconds since their start.
os.environ["QT_MESSAGE_PATTERN"] = "%{time process} %{message}"
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from corvane_e2e import Workspace, wait_for  # noqa: E402
from test_file_transfer import CHUNK_BY_CHUNK, FILE_TRANSFER_MENU, RECEIVE_FILE, FileTransfer  # noqa: E402
from poor_link import FarLink, measure_link  # noqa: E402

RUNS = os.environ.get("BENCH_RUNS", "loopback,far,chunk-partner").split(",")


def stamp(log, pattern):
    """Seconds (since the process started) of the first log line matching."""
    for line in log.splitlines():
        m = re.match(r"\s*(\d+\.\d+) (.*)", line)
        if m and re.search(pattern, m.group(2)):
            return float(m.group(1))
    raise AssertionError("no log line matches " + pattern)


def write_random(path, megabytes):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(os.urandom(1000 * 1000))


def digest(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def figures(sender_log, path, size):
    """Data phase (header to the last chunk's answer) and the whole file
    (digest before the header to the receiver's verdict), in MB/s."""
    name = re.escape(path)
    start = stamp(sender_log, "transfer: batch of")
    header = stamp(sender_log, "transfer: sending " + name)
    sent = stamp(sender_log, "transfer: all of " + name + " sent")
    done = stamp(sender_log, "transfer: " + name + " COMPLETE")
    mb = size / 1e6
    return {"data": mb / (sent - header), "whole": mb / (done - start), "digest_s": header - start,
            "verdict_s": done - sent}


def ceiling(label, *options):
    argv = [os.path.join(BUILD, "bin", "dc-ceiling"), str(MEGABYTES)] + list(options)
    out = subprocess.run(argv, capture_output=True, text=True, timeout=3600, check=True).stdout.strip()
    print("%s %s" % (label, out), flush=True)
    return float(re.search(r"= ([\d.]+) MB/s", out).group(1))


def transfers(ws, name, host_env=None):
    """Both directions between a fresh host and viewer; figures by direction."""
    case = FileTransfer()
    case.ws = ws
    results = {}
    case.host_display = ws.display(*SCREEN)
    case.host, case.viewer, case.viewer_display, case.viewer_wid = case.host_and_viewer(host_env=host_env)
    size = MEGABYTES * 1000 * 1000
    try:
        up = os.path.join(ws.home(name + "-viewer-files"), "up.bin")
        write_random(up, MEGABYTES)
        host_dest = ws.home(name + "-host-received")
        case.send([up], host_dest)
        wait_for(lambda: "transfer: files from" in case.host.log(), 3600, "the file on the host")
        assert digest(os.path.join(host_dest, "up.bin")) == digest(up), "viewer to host: bytes differ"
        results["viewer to host"] = figures(case.viewer.log(), up, size)

        down = os.path.join(ws.home(name + "-host-files"), "down.bin")
        write_random(down, MEGABYTES)
        viewer_dest = ws.home(name + "-viewer-received")
        case.open_menu(case.viewer_display, case.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        case.choose_items(case.host_display, [down])
        case.answer_folder_question(case.viewer_display, viewer_dest)
        wait_for(lambda: "transfer: files from" in case.viewer.log(), 3600, "the file on the viewer")
        assert digest(os.path.join(viewer_dest, "down.bin")) == digest(down), "host to viewer: bytes differ"
        results["host to viewer"] = figures(case.host.log(), down, size)
        for path in (up, down):
            os.remove(path)
    finally:
        for app in (case.viewer, case.host):
            app.terminate()
    return results


def report(name, results, top, what):
    for direction, f in results.items():
        print("%s, %s: %d MB, data %.2f MB/s (%.0f %% of %s), whole file %.2f MB/s "
              "(digest before %.2f s, verdict after %.2f s)"
              % (name, direction, MEGABYTES, f["data"], 100 * f["data"] / top, what, f["whole"], f["digest_s"],
                 f["verdict_s"]), flush=True)


def main():
    ws = Workspace("transfer-bench")
    ok = False
    try:
        if "loopback" in RUNS or "chunk-partner" in RUNS:
            # The machine is shared: each ceiling is taken before and after the
            # transfers, and the better one is compared with.
            stop_and_wait = [ceiling("loopback before:")]
            windowed = [ceiling("loopback before:", "--windowed")]
            # What the application's shape costs the bare stack: the partner in
            # a process of its own, every message handled on the main loop.
            ceiling("loopback before:", "--two-processes", "--via-main")
            ceiling("loopback before:", "--two-processes", "--via-main", "--windowed")
            loop = transfers(ws, "loopback") if "loopback" in RUNS else {}
            partner = transfers(ws, "chunk", host_env=CHUNK_BY_CHUNK) if "chunk-partner" in RUNS else {}
            stop_and_wait.append(ceiling("loopback after:"))
            windowed.append(ceiling("loopback after:", "--windowed"))
            print("loopback ceilings: chunk by chunk %.2f MB/s, windowed %.2f MB/s; load average %s"
                  % (max(stop_and_wait), max(windowed), open("/proc/loadavg").read().split()[0]))
            report("loopback, windowed", loop, max(windowed), "the windowed ceiling")
            report("loopback, chunk-by-chunk host", partner, max(stop_and_wait), "the chunk-by-chunk ceiling")
        if "far" in RUNS:
            link = FarLink(os.path.join(BUILD, "tests", "link-delay"), ws.root)
            link.start(100, 40)
            try:
                rtt, tcp = measure_link()
                print("far link: round trip %.1f ms, one TCP connection %.2f MB/s" % (rtt, tcp), flush=True)
                far_ceiling = ceiling("far link:", "--windowed")
                far = transfers(ws, "far")
                rtt, tcp = measure_link()
                print("far link after: round trip %.1f ms, one TCP connection %.2f MB/s" % (rtt, tcp), flush=True)
            finally:
                link.stop()
            report("far link, windowed", far, tcp, "one TCP connection")
            print("far link: windowed ceiling %.2f MB/s" % far_ceiling)
        ok = True
    finally:
        ws.close(failed=not ok)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""File transfer throughput on this machine, in an unsanitized build: a
200 MB file from the viewer to the host and another from the host to the
viewer, sent through the menus as a person would while the host's 1920x1080
screen streams to the viewer, and in the same run the bare ceiling of the
same stack (dc-ceiling: two webrtcbin peers, 16 KiB out, one byte back).
Everything runs on loopback, in network and mount namespaces of its own when
run as root."""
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
from test_file_transfer import FILE_TRANSFER_MENU, RECEIVE_FILE, FileTransfer  # noqa: E402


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
    out = subprocess.run(argv, capture_output=True, text=True, timeout=900, check=True).stdout.strip()
    print("%s %s" % (label, out))
    return float(re.search(r"= ([\d.]+) MB/s", out).group(1))


def main():
    # The machine is shared: the ceiling is taken before, during and after
    # the transfers, and the median is the one compared with.
    ceilings = [ceiling("before:")]
    # What the application's shape costs the bare stack: the partner in a
    # process of its own, every message handled on the main loop.
    ceiling("before:", "--two-processes", "--via-main")
    ws = Workspace("transfer-bench")
    case = FileTransfer()
    case.ws = ws
    results = {}
    try:
        case.host_display = ws.display(*SCREEN)
        case.host, case.viewer, case.viewer_display, case.viewer_wid = case.host_and_viewer()
        size = MEGABYTES * 1000 * 1000

        up = os.path.join(ws.home("viewer-files"), "up.bin")
        write_random(up, MEGABYTES)
        host_dest = ws.home("host-received")
        case.send([up], host_dest)
        wait_for(lambda: "transfer: files from" in case.host.log(), 900, "the file on the host")
        assert digest(os.path.join(host_dest, "up.bin")) == digest(up), "viewer to host: bytes differ"
        results["viewer to host"] = figures(case.viewer.log(), up, size)

        down = os.path.join(ws.home("host-files"), "down.bin")
        write_random(down, MEGABYTES)
        viewer_dest = ws.home("viewer-received")
        case.open_menu(case.viewer_display, case.viewer_wid, FILE_TRANSFER_MENU, RECEIVE_FILE)
        case.choose_items(case.host_display, [down])
        case.answer_folder_question(case.viewer_display, viewer_dest)
        wait_for(lambda: "transfer: files from" in case.viewer.log(), 900, "the file on the viewer")
        assert digest(os.path.join(viewer_dest, "down.bin")) == digest(down), "host to viewer: bytes differ"
        results["host to viewer"] = figures(case.host.log(), down, size)
        # The same bare exchange while the screen stream runs beside it.
        ceilings.append(ceiling("during the stream:"))
    finally:
        ws.close(failed=not results)
    ceilings.append(ceiling("after:"))
    top = sorted(ceilings)[1]
    print("ceiling (median of three): %.2f MB/s; load average %s" % (top, open("/proc/loadavg").read().split()[0]))
    for direction, f in results.items():
        print("%s: %d MB, data %.2f MB/s (%.0f %% of the ceiling), whole file %.2f MB/s "
              "(digest before %.2f s, verdict after %.2f s)"
              % (direction, MEGABYTES, f["data"], 100 * f["data"] / top, f["whole"], f["digest_s"],
                 f["verdict_s"]))


if __name__ == "__main__":
    main()

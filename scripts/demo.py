#!/usr/bin/env python3
"""A demonstration for a machine without a display: the local signaling and
TURN servers, two copies of Corvane on their own virtual displays, the viewer
connected to the host the way a person would (typing with xdotool), and a
screenshot of each screen."""
import os
import socket
import subprocess
import sys
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["CORVANE_BUILD_DIR"] = BUILD
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from corvane_e2e import Workspace, provision, settings_of, wait_for  # noqa: E402

PASSWORD = "demo-password"
HOST_COLOUR = "#2080E0"


def bindable_udp_port(candidates):
    for port in candidates:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port for the TURN server")


def main():
    out_dir = os.path.join(BUILD, "demo")
    os.makedirs(out_dir, exist_ok=True)
    ws = Workspace("demo")
    ok = False
    try:
        secret = os.path.join(ws.root, "turn-secret")
        with open(secret, "w") as f:
            f.write(os.urandom(16).hex() + "\n")
        os.chmod(secret, 0o600)
        turn_port = bindable_udp_port([3478, 13478, 23478, 33478])
        conf = os.path.join(ws.root, "turnserver.conf")
        with open(conf, "w") as f:
            f.write(subprocess.check_output([os.path.join(ROOT, "scripts", "turn-config"), secret, str(turn_port)],
                                            text=True))
        ws.start("coturn", ["turnserver", "-c", conf])
        _, port, _ = ws.signal_server(["--turn-url", "turn:127.0.0.1:%d" % turn_port, "--turn-secret-file", secret])
        print("signaling server on 127.0.0.1:%d, TURN server on 127.0.0.1:%d" % (port, turn_port))

        env = {"CORVANE_SIGNAL_HOST": "localhost", "CORVANE_SIGNAL_PORT": str(port),
               "CORVANE_ICE_ADDRESSES": "127.0.0.1"}
        host_display = ws.display(1920, 1080)
        viewer_display = ws.display(1280, 800)
        host_display.run("xsetroot", "-solid", HOST_COLOUR)

        copies = {}
        for name, display, setup in (("host", host_display, ["--password", PASSWORD]),
                                     ("viewer", viewer_display, [])):
            home = ws.home(name)
            provision(os.path.join(home, "Corvane"), "--display-name", "Demo " + name, *setup)
            app = ws.app(name, display, home, env)
            wid = wait_for(lambda d=display: d.find_windows(r"^Corvane 2\.0 ?$"), 60, name + "'s window")[0]
            wait_for(lambda a=app: "signaling: joined" in a.log(), 60, name + " to join the server")
            copies[name] = (app, wid, settings_of(os.path.join(home, "Corvane"))["ID"])
        host_id = copies["host"][2]
        print("host ID %s, password %s" % (host_id, PASSWORD))

        # As a person would: Connect..., the partner's ID, Tab, the password, Return.
        viewer, viewer_wid, _ = copies["viewer"]
        viewer_display.xdotool("windowfocus", "--sync", str(viewer_wid))
        viewer_display.xdotool("key", "Return")
        dialog = wait_for(lambda: viewer_display.find_windows(r"^Add Connection$"), 30, "the connect dialog")[0]
        viewer_display.xdotool("windowfocus", "--sync", str(dialog))
        viewer_display.xdotool("type", "--delay", "30", host_id)
        viewer_display.xdotool("key", "Tab")
        viewer_display.xdotool("type", "--delay", "30", PASSWORD)
        viewer_display.xdotool("key", "Return")

        def picture():
            img = viewer_display.screenshot()
            x, y, _, _ = viewer_display.window_geometry(viewer_wid)
            r, g, b = img.pixel(x + 20, y + 40)
            return abs(r - 0x20) < 24 and abs(g - 0x80) < 24 and abs(b - 0xE0) < 24
        wait_for(picture, 60, "the host's screen in the viewer's window")
        time.sleep(1)  # one more repaint, so the screenshot shows a settled picture

        host_png = os.path.join(out_dir, "host-screen.png")
        viewer_png = os.path.join(out_dir, "viewer-screen.png")
        host_display.screenshot().save_png(host_png)
        viewer_display.screenshot().save_png(viewer_png)
        print("Screenshots saved:")
        print("  host's screen:   " + host_png)
        print("  viewer's screen: " + viewer_png + "  (the host's desktop inside the viewer's window)")
        for name, (app, _, _) in copies.items():
            app.terminate()
        ok = True
    finally:
        ws.close(failed=not ok)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

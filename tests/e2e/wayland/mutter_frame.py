"""One frame of mutter's monitor, taken through mutter's own screen cast
interface (no dialog) and written as raw RGB to the file named in argv[1]:
what the compositor itself shows, for a test to compare with what a viewer
sees. Prints "frame W H" when done. Run in the desktop's session (its bus,
its PipeWire). Needs python3-dbus, python3-gi and gstreamer1.0-pipewire."""
import subprocess
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

OUT = sys.argv[1]
WIDTH, HEIGHT = int(sys.argv[2]), int(sys.argv[3])

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
result = {"code": 1}

cast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast"),
                      "org.gnome.Mutter.ScreenCast")
session_path = cast.CreateSession(dbus.Dictionary({}, signature="sv"))
session = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast", session_path),
                         "org.gnome.Mutter.ScreenCast.Session")
# An empty connector: the primary monitor. Cursor mode 0: no pointer drawn.
stream_path = session.RecordMonitor("", dbus.Dictionary({"cursor-mode": dbus.UInt32(0)}, signature="sv"))


def on_stream(node):
    # One frame: a still desktop sends one when the stream starts, and
    # another only when something changes.
    try:
        raw = subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % node, "num-buffers=1", "!",
                              "videoconvert", "!", "video/x-raw,format=RGB,width=%d,height=%d" % (WIDTH, HEIGHT),
                              "!", "filesink", "location=" + OUT], timeout=60)
        result["code"] = raw.returncode
        if raw.returncode == 0:
            print("frame %d %d" % (WIDTH, HEIGHT), flush=True)
    finally:
        session.Stop()
        loop.quit()


bus.add_signal_receiver(on_stream, "PipeWireStreamAdded", "org.gnome.Mutter.ScreenCast.Stream",
                        path=stream_path)
session.Start()
GLib.timeout_add_seconds(90, loop.quit)
loop.run()
sys.exit(result["code"])

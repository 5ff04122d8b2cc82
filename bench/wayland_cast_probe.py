"""The desktop's own share of the Wayland change -> seen time: a screen cast
of this script's own through the ScreenCast portal (the compositor, its
portal backend and PipeWire, no Corvane), read with pipewiresrc into an
appsink. Each time the pixel at (argv[1], argv[2]) changes colour it prints
"pixel T R G B", T being CLOCK_MONOTONIC (the same clock in every process
of the machine). Prints "streaming" once the cast runs. Run in the
desktop's session. Needs python3-dbus, python3-gi, gir1.2-gstreamer-1.0 and
gstreamer1.0-pipewire."""
import sys
import time

import dbus
import dbus.mainloop.glib
import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

X, Y = int(sys.argv[1]), int(sys.argv[2])

Gst.init(None)
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
cast = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                      "org.freedesktop.portal.ScreenCast")
sender = bus.get_unique_name()[1:].replace(".", "_")
loop = GLib.MainLoop()
state = {"requests": 0}


def request(method, *args, then):
    """Calls a portal method whose answer comes as a Response signal on the
    request object the portal makes from our handle token."""
    state["requests"] += 1
    token = "probe%d" % state["requests"]
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)

    def answered(code, results):
        if code != 0:
            sys.exit("the portal answered %s to %s" % (code, method))
        then(results)
    bus.add_signal_receiver(answered, "Response", "org.freedesktop.portal.Request", path=path)
    args[-1]["handle_token"] = token
    getattr(cast, method)(*args)


def started(results):
    state["node"] = int(results["streams"][0][0])
    state["fd"] = cast.OpenPipeWireRemote(state["session"], dbus.Dictionary({}, signature="sv")).take()
    loop.quit()


def created(results):
    state["session"] = results["session_handle"]
    request("SelectSources", state["session"],
            dbus.Dictionary({"types": dbus.UInt32(1), "cursor_mode": dbus.UInt32(1)}, signature="sv"),
            then=lambda _: request("Start", state["session"], "", dbus.Dictionary({}, signature="sv"),
                                   then=started))


request("CreateSession", dbus.Dictionary({"session_handle_token": "probe"}, signature="sv"), then=created)
loop.run()

pipeline = Gst.parse_launch("pipewiresrc fd=%d path=%d ! videoconvert ! video/x-raw,format=BGRx ! "
                            "appsink name=sink max-buffers=1 drop=true sync=false emit-signals=true"
                            % (state["fd"], state["node"]))
last = [None]


def on_sample(sink):
    sample = sink.emit("pull-sample")
    now = time.monotonic()
    buffer = sample.get_buffer()
    width = sample.get_caps().get_structure(0).get_value("width")
    ok, info = buffer.map(Gst.MapFlags.READ)
    if ok:
        offset = (Y * width + X) * 4
        b, g, r = info.data[offset:offset + 3]
        buffer.unmap(info)
        if (r, g, b) != last[0]:
            last[0] = (r, g, b)
            print("pixel %.6f %d %d %d" % (now, r, g, b), flush=True)
    return Gst.FlowReturn.OK


pipeline.get_by_name("sink").connect("new-sample", on_sample)
pipeline.set_state(Gst.State.PLAYING)
print("streaming", flush=True)
# The cast lives as long as this connection to the bus: until killed.
GLib.MainLoop().run()

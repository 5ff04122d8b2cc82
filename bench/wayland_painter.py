"""The desktop's background for the Wayland session benchmark: a window on
the layer shell's bottom layer (under every program's window) over the
whole output, in one colour, on which the benchmark paints rectangles. Each
line on standard input "R G B X Y W H" fills a rectangle; only that
rectangle is drawn again, so the compositor sees the same damage as an X
desktop whose root window is painted. Prints "shown" once on screen.
Needs python3-gi, gir1.2-gtk-3.0, gir1.2-gtklayershell-0.1, python3-gi-cairo."""
import os
import sys

import cairo
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GtkLayerShell", "0.1")
from gi.repository import GLib, Gtk, GtkLayerShell  # noqa: E402

WIDTH, HEIGHT = int(sys.argv[1]), int(sys.argv[2])
R, G, B = (int(sys.argv[3][i:i + 2], 16) / 255 for i in (1, 3, 5))

backing = cairo.ImageSurface(cairo.FORMAT_RGB24, WIDTH, HEIGHT)
ctx = cairo.Context(backing)
ctx.set_source_rgb(R, G, B)
ctx.paint()

window = Gtk.Window()
GtkLayerShell.init_for_window(window)
GtkLayerShell.set_layer(window, GtkLayerShell.Layer.BOTTOM)
for edge in (GtkLayerShell.Edge.LEFT, GtkLayerShell.Edge.RIGHT, GtkLayerShell.Edge.TOP, GtkLayerShell.Edge.BOTTOM):
    GtkLayerShell.set_anchor(window, edge, True)
GtkLayerShell.set_exclusive_zone(window, -1)
if hasattr(GtkLayerShell, "set_keyboard_mode"):
    GtkLayerShell.set_keyboard_mode(window, GtkLayerShell.KeyboardMode.NONE)
else:
    GtkLayerShell.set_keyboard_interactivity(window, False)
window.set_app_paintable(True)


def draw(_widget, cr):
    cr.set_source_surface(backing, 0, 0)
    cr.paint()
    return False


pending = b""


def commands(fd, _condition):
    global pending
    data = os.read(fd, 65536)
    if not data:
        Gtk.main_quit()
        return False
    pending += data
    *lines, pending = pending.split(b"\n")
    for line in lines:
        r, g, b, x, y, w, h = (int(v) for v in line.split())
        ctx.set_source_rgb(r / 255, g / 255, b / 255)
        ctx.rectangle(x, y, w, h)
        ctx.fill()
        window.queue_draw_area(x, y, w, h)
    return True


GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, commands)
window.connect("draw", draw)
window.connect("map-event", lambda *_: print("shown", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
sys.exit(Gtk.main())

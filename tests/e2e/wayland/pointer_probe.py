"""Where the compositor's pointer is, read back through a client: a clear
window over the whole output that prints "pointer X Y" (output coordinates)
each time the pointer enters or moves over it. Where the compositor has the
layer shell (wlroots), the window sits on the overlay layer and takes no
keyboard focus; elsewhere (mutter) it is a full-screen window. Needs
python3-gi, gir1.2-gtk-3.0, gir1.2-gtklayershell-0.1 and python3-gi-cairo."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GtkLayerShell", "0.1")
from gi.repository import Gtk, GtkLayerShell  # noqa: E402


def report(_widget, event):
    print("pointer %d %d" % (round(event.x), round(event.y)), flush=True)
    return False


def clear(_widget, cr):
    cr.set_source_rgba(0, 0, 0, 0)
    cr.set_operator(1)  # cairo.OPERATOR_SOURCE
    cr.paint()
    return False


window = Gtk.Window()
if GtkLayerShell.is_supported():
    GtkLayerShell.init_for_window(window)
    GtkLayerShell.set_layer(window, GtkLayerShell.Layer.OVERLAY)
    for edge in (GtkLayerShell.Edge.LEFT, GtkLayerShell.Edge.RIGHT, GtkLayerShell.Edge.TOP,
                 GtkLayerShell.Edge.BOTTOM):
        GtkLayerShell.set_anchor(window, edge, True)
    GtkLayerShell.set_exclusive_zone(window, -1)
    if hasattr(GtkLayerShell, "set_keyboard_mode"):
        GtkLayerShell.set_keyboard_mode(window, GtkLayerShell.KeyboardMode.NONE)
    else:
        GtkLayerShell.set_keyboard_interactivity(window, False)
else:
    window.set_decorated(False)
    window.fullscreen()
window.set_app_paintable(True)
visual = window.get_screen().get_rgba_visual()
if visual is not None:
    window.set_visual(visual)
window.add_events(0x4 | 0x1000)  # POINTER_MOTION_MASK, ENTER_NOTIFY_MASK
window.connect("motion-notify-event", report)
window.connect("enter-notify-event", report)
window.connect("draw", clear)
window.connect("map-event", lambda *_: print("shown", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
sys.exit(Gtk.main())

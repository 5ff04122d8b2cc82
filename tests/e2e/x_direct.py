"""A direct Xlib connection to a test display, for what xdotool and
screenshots are too slow for: reading single pixels and the pointer, drawing
on the root window, synthetic keys and moves, timed to the millisecond."""
import ctypes
import os


class XDirect:
    """A direct Xlib connection: reads pixels and the pointer and draws on the
    root window, fast enough to time things to the millisecond."""

    def __init__(self, name):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x = x
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.libc = ctypes.CDLL(None)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCreateGC.restype = ctypes.c_void_p
        x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
        x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XDefaultVisual.restype = ctypes.c_void_p
        x.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCreateImage.restype = ctypes.c_void_p
        x.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.libc.free.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + name)
        self.root = x.XDefaultRootWindow(self.dpy)
        self.gc = x.XCreateGC(self.dpy, self.root, 0, None)

    def pixel(self, px, py):
        """(r, g, b) of one screen pixel."""
        img = self.x.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return (0, 0, 0)
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        b, g, r = ctypes.string_at(data, 3)
        self.libc.free(data)
        self.x.XFree(img)
        return (r, g, b)

    def fill(self, colour, rect, sync=True):
        """sync=False leaves the request queued: call sync() after a batch."""
        r, g, b = colour
        self.x.XSetForeground(self.dpy, self.gc, (r << 16) | (g << 8) | b)
        self.x.XFillRectangle(self.dpy, self.root, self.gc, *rect)
        if sync:
            self.sync()

    def sync(self):
        self.x.XSync(self.dpy, 0)

    def pointer(self):
        w, c = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, m = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        self.x.XQueryPointer(self.dpy, self.root, ctypes.byref(w), ctypes.byref(c), ctypes.byref(rx),
                             ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(m))
        return rx.value, ry.value

    def move_pointer(self, px, py):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, px, py, 0)
        self.x.XFlush(self.dpy)

    def noise(self, rect):
        """Fills `rect` with random pixels: what no encoder can squeeze."""
        x, y, w, h = rect
        data = ctypes.create_string_buffer(os.urandom(w * h * 4), w * h * 4)
        img = self.x.XCreateImage(self.dpy, self.x.XDefaultVisual(self.dpy, 0), 24, 2, 0, data, w, h, 32, 0)
        self.x.XPutImage(self.dpy, self.root, self.gc, img, 0, 0, x, y, w, h)
        self.x.XSync(self.dpy, 0)
        self.x.XFree(img)  # the data is Python's

    def key_return(self):
        code = self.x.XKeysymToKeycode(self.dpy, 0xFF0D)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)

"""Wayland desktops for end-to-end tests, each of an unprivileged user with
that user's own D-Bus session bus, PipeWire and WirePlumber: headless sway
with xdg-desktop-portal, its wlroots backend and a plain background colour
(SwaySession), and headless mutter, GNOME's compositor, with one virtual
monitor (MutterSession).

sway refuses to run as root, and a program that talks to the session's bus
must run as the bus's user, so everything here, the copy under test too,
runs as `nobody` (setpriv). Only path sockets are used (the bus, Wayland):
they work across network namespaces, abstract ones do not. Every process is
started through the Workspace and stopped by its PID."""
import ctypes
import json
import os
import pwd
import subprocess

from corvane_e2e import BIN, BUILD, Image, provision, settings_of, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
USER = pwd.getpwnam("nobody")

SWAY_CONFIG = """output * mode {width}x{height}
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id=".*"] floating enable
"""


def _adopt_orphans():
    """Makes this process the parent of what its children leave behind (the
    session bus starts its helpers detached), so that they can be reaped:
    this container's first process reaps nothing."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _own(path, mode=0o700):
    os.makedirs(path, exist_ok=True)
    os.chown(path, USER.pw_uid, USER.pw_gid)
    os.chmod(path, mode)
    return path


def _own_tree(path):
    for root, dirs, files in os.walk(path):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, USER.pw_uid, USER.pw_gid)


class _NobodyDesktop:
    """What both desktops share: the user's folders and environment, the
    session bus with PipeWire and WirePlumber, and the copies of corvane
    and helper programs run in it."""

    def __init__(self, ws, desktop, wayland_display):
        self.ws = ws
        _adopt_orphans()
        # The workspace is root's; nobody may pass through it, not read it.
        os.chmod(ws.root, 0o711)
        self.home = _own(os.path.join(ws.root, "wl-home"))
        self.runtime = _own(os.path.join(ws.root, "wl-run"))
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
            "WAYLAND_DISPLAY": wayland_display, "XDG_CURRENT_DESKTOP": desktop, "XDG_SESSION_TYPE": "wayland",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.runtime, "bus"),
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "LANG": "C.UTF-8",
        }

    def command(self, argv, extra_env=None):
        """argv run as the session's user, in the session's environment."""
        env = dict(self.env, **(extra_env or {}))
        return ["env", "-i"] + ["%s=%s" % kv for kv in env.items()] + \
               ["setpriv", "--reuid=%d" % USER.pw_uid, "--regid=%d" % USER.pw_gid, "--clear-groups"] + list(argv)

    def start(self, name, argv, extra_env=None, stdin=None):
        return self.ws.start(name, self.command(argv, extra_env), stdin=stdin)

    def run(self, argv, extra_env=None, timeout=30):
        return subprocess.run(self.command(argv, extra_env), capture_output=True, text=True, timeout=timeout)

    def log(self, name):
        """The log of the session's process `name` ("xdpw", "sway" ...)."""
        return next(p for p in self.ws.processes if p.name == name).log()

    def copy_home(self, name):
        """A home for a copy of corvane run in this session, owned by its user."""
        return _own(os.path.join(self.ws.root, name))

    def start_copy(self, name, port, setup=(), extra_env=None):
        """A copy of corvane as a native Wayland client of this desktop,
        provisioned like a host an administrator set up, once it has joined
        the server at `port`. Returns (process, its ID, its data folder)."""
        home = self.copy_home(name)
        data = os.path.join(home, "Corvane")
        if not os.path.exists(os.path.join(data, "set.dt")):
            provision(data, "--display-name", name.capitalize(), "--permissions-requested", *setup)
            _own_tree(home)
        env = {"HOME": home, "ASAN_OPTIONS": "detect_leaks=0", "CORVANE_SIGNAL_HOST": "localhost",
               "CORVANE_SIGNAL_PORT": str(port)}
        env.update(extra_env or {})
        app = self.start(name, [os.path.join(BIN, "corvane")], env)
        wait_for(lambda: "signaling: joined" in app.log() or not app.running(), 60, name + " to join the server")
        if not app.running():
            raise AssertionError("%s ended at start:\n%s" % (name, app.log()[-3000:]))
        return app, settings_of(data)["ID"], data

    def start_bus_and_pipewire(self):
        self.start("dbus-daemon", ["dbus-daemon", "--session", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"],
                                   "--nofork", "--nopidfile"])
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "bus")), 30, "the session bus")
        # The bus starts helpers of its own (the permission store, where
        # the portal keeps what restore tokens stand for): found by the bus
        # address in their environment and stopped by PID before the rest
        # (the workspace stops its processes last-started first), while
        # the bus is there to reap them.
        self.ws.processes.append(_BusChildren(self))
        self.start("pipewire", ["pipewire"])
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 30, "PipeWire's socket")
        self.start("wireplumber", ["wireplumber"])

    def on_bus(self, name):
        """Whether `name` has an owner on the session bus."""
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                        "org.freedesktop.DBus.NameHasOwner", "string:" + name])
        return out.returncode == 0 and "boolean true" in out.stdout

    def watch_bus(self, name, *match_rules):
        """dbus-monitor on the session bus for the match rules; its log holds
        what it saw."""
        monitor = self.start(name, ["dbus-monitor", "--session"] + list(match_rules))
        wait_for(lambda: "NameAcquired" in monitor.log() or not monitor.running(), 30, name + " to listen")
        return monitor

    def probe_pointer(self):
        """The test window that reports where the compositor's pointer is
        (wayland/pointer_probe.py), once it is shown."""
        probe = PointerProbe(self.start("pointer-probe", ["/usr/bin/python3", os.path.join(HERE, "wayland",
                                                                                         "pointer_probe.py")]))
        wait_for(lambda: "shown" in probe.process.log() or not probe.process.running(), 60, "the pointer probe")
        if not probe.process.running():
            raise AssertionError("the pointer probe ended:\n" + probe.process.log()[-2000:])
        return probe

    def text_field(self, fullscreen=False):
        """A Qt window with one text field on this desktop (a native Wayland
        client) that logs "text: ..." on every change, once it is shown;
        full screen where the test cannot find out where the compositor put it."""
        field = self.start("textfield", [os.path.join(BUILD, "tests", "e2e-textfield")] +
                           (["fullscreen"] if fullscreen else []), {"QT_QPA_PLATFORM": "wayland"})
        wait_for(lambda: "shown" in field.log() or not field.running(), 60, "the text field")
        return field


class SwaySession(_NobodyDesktop):
    """One headless sway desktop, started in the constructor.

    chooser: None lets the portal pick the only output without asking (no
    prompt at all). "counted" makes it run a chooser, standing in for the
    user's answer to the desktop's prompt, that counts how often it was run
    (prompts()) and picks the output; "refusing" one that declines."""

    def __init__(self, ws, background="#00b4a0", width=1920, height=1080, chooser=None):
        super().__init__(ws, "sway", "wayland-1")
        self.width, self.height = width, height
        self._write(".config/sway.config", SWAY_CONFIG.format(width=width, height=height))
        portal_config = "[screencast]\n"
        self.prompt_log = os.path.join(self.home, "prompts")
        if chooser in ("counted", "refusing"):
            answer = "echo HEADLESS-1" if chooser == "counted" else "exit 1"
            self._write("choose-output", "#!/bin/sh\necho prompt >> %s\n%s\n" % (self.prompt_log, answer), 0o755)
            portal_config += "chooser_type=simple\nchooser_cmd=%s\n" % os.path.join(self.home, "choose-output")
        else:
            portal_config += "chooser_type=none\noutput_name=HEADLESS-1\n"
        self._write(".config/xdg-desktop-portal-wlr/config", portal_config)
        shim = self._build_shim()

        self.sway = self.start("sway", ["sway", "-c", os.path.join(self.home, ".config/sway.config")],
                               {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                "WLR_RENDERER": "pixman"})
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "wayland-1")), 30, "sway's Wayland socket")
        self.start("swaybg", ["swaybg", "-o", "*", "-c", background])
        self.start_bus_and_pipewire()
        self.start("xdpw", ["/usr/libexec/xdg-desktop-portal-wlr", "-l", "DEBUG"], {"LD_PRELOAD": shim})
        self.portal = self.start("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal", "-v"])
        wait_for(lambda: "org.freedesktop.portal.Desktop acquired" in self.portal.log(), 60,
                 "the portal on the session bus")

    def _write(self, relative, text, mode=0o600):
        path = os.path.join(self.home, relative)
        parent = os.path.dirname(path)
        if not os.path.isdir(parent):
            os.makedirs(parent)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        _own_tree(self.home)
        return path

    def _build_shim(self):
        out = os.path.join(self.home, "xdpw-shm-shim.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-Wall", "-Werror", "-o", out,
                        os.path.join(HERE, "wayland", "xdpw-shm-shim.c"), "-ldl"], check=True, timeout=120)
        os.chmod(out, 0o755)
        _own_tree(self.home)
        return out

    def prompts(self):
        """How often the portal asked (the counted chooser ran)."""
        if not os.path.exists(self.prompt_log):
            return 0
        with open(self.prompt_log) as f:
            return len(f.read().split())

    def window_rect(self, title):
        """(x, y, width, height) on the output of the window titled `title`,
        as sway's tree has it, or None."""
        sockets = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.") and n.endswith(".sock")]
        if not sockets:
            return None
        out = self.run(["swaymsg", "-s", os.path.join(self.runtime, sockets[0]), "-t", "get_tree", "-r"])
        if out.returncode != 0:
            return None
        nodes = [json.loads(out.stdout)]
        while nodes:
            node = nodes.pop()
            if node.get("name") == title and node.get("visible", True):
                r = node["rect"]
                return r["x"], r["y"], r["width"], r["height"]
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return None


class MutterSession(_NobodyDesktop):
    """Headless mutter with one virtual monitor, as a GNOME desktop without
    its shell: no panel, mutter's own background. GNOME's portal is there,
    as on a user's desktop, so that a program could ask it (and a dialog
    would come); mutter's own remote desktop interfaces need no dialog."""

    def __init__(self, ws, width=1920, height=1080):
        super().__init__(ws, "GNOME", "wayland-0")
        self.width, self.height = width, height
        self.start_bus_and_pipewire()
        self.mutter = self.start("mutter", ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                            "%dx%d" % (width, height)])
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "wayland-0")) or not self.mutter.running(), 60,
                 "mutter's Wayland socket")
        if not self.mutter.running():
            raise AssertionError("mutter ended at start:\n" + self.mutter.log()[-3000:])
        # mutter takes its bus names once its monitors are up.
        wait_for(lambda: self.on_bus("org.gnome.Mutter.RemoteDesktop") and self.on_bus("org.gnome.Mutter.ScreenCast"),
                 60, "mutter's remote desktop interfaces on the bus")
        self.portal = self.start("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal", "-v"])
        wait_for(lambda: "org.freedesktop.portal.Desktop acquired" in self.portal.log(), 60,
                 "the portal on the session bus")

    def frame(self):
        """What the monitor shows, as an Image, taken through mutter's own
        screen cast (wayland/mutter_frame.py)."""
        path = os.path.join(self.home, "frame.rgb")
        out = self.run(["/usr/bin/python3", os.path.join(HERE, "wayland", "mutter_frame.py"), path,
                        str(self.width), str(self.height)], timeout=120)
        if out.returncode != 0 or not out.stdout.startswith("frame"):
            raise AssertionError("no frame of mutter's monitor: %s %s" % (out.stdout, out.stderr[-2000:]))
        size = self.width * self.height * 3
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != size:
            raise AssertionError("mutter's frame has %d bytes, not %d" % (len(data), size))
        return Image(self.width, self.height, data)


class PointerProbe:
    """wayland/pointer_probe.py running: where it last saw the pointer."""

    def __init__(self, process):
        self.process = process

    def position(self):
        lines = [line.split() for line in self.process.log().splitlines() if line.startswith("pointer ")]
        return (int(lines[-1][1]), int(lines[-1][2])) if lines else None

    def stop(self):
        self.process.kill()


class _BusChildren:
    """Stands in the workspace's process list for what the session bus
    started by itself."""
    name = "bus-children"
    pid = None

    def __init__(self, session):
        self.session = session

    def running(self):
        return False

    def log(self):
        return ""

    def kill(self):
        address = ("DBUS_SESSION_BUS_ADDRESS=" + self.session.env["DBUS_SESSION_BUS_ADDRESS"]).encode()
        mine = {p.pid for p in self.session.ws.processes}
        killed = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) in mine:
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    # The bus adds its guid to the address it hands down.
                    if any(v.startswith(address) for v in f.read().split(b"\0")):
                        os.kill(int(pid), 9)
                        killed.append(pid)
            except OSError:
                pass

        # The bus detaches what it starts; this process adopted them (see
        # _adopt_orphans) and reaps them here, with those that had ended
        # already (the document portal, which finds no FUSE here).
        me = str(os.getpid())
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) in mine:
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[1] == me and (pid in killed or fields[0] == "Z"):
                try:
                    os.waitpid(int(pid), 0)
                except ChildProcessError:
                    pass

"""What the end-to-end tests share: virtual displays, the application and
server processes, xdotool, and screenshots read as pixels.

Every process is started here and stopped by its own PID. Waits poll until a
deadline; nothing sleeps a fixed time to let something happen."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import zlib
import struct

BUILD = os.environ.get("CORVANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BIN = os.path.join(BUILD, "bin")
PKI = os.path.join(BUILD, "pki")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """A child process with its output in a log file."""

    def __init__(self, name, argv, env=None, log_dir=None, stdin=None, stdout=None):
        """stdout=subprocess.PIPE hands the output to the caller; the log then
        holds only what goes to standard error."""
        self.name = name
        self.log_path = os.path.join(log_dir or tempfile.gettempdir(), name + ".log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdout=stdout if stdout is not None else self._log,
                                     stderr=self._log if stdout is not None else subprocess.STDOUT,
                                     stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.proc.poll() is None

    def terminate(self, timeout=20):
        """SIGTERM to this PID; returns the exit code."""
        if self.running():
            os.kill(self.pid, signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        finally:
            self.kill()

    def kill(self):
        if self.running():
            os.kill(self.pid, signal.SIGKILL)
            self.proc.wait(10)
        self._log.close()


class Xvfb:
    """A virtual X display of its own."""

    def __init__(self, width=1280, height=800, log_dir=None):
        r, w = os.pipe()
        # -noreset: a test that paints the root window keeps its picture when
        # the last client leaves.
        argv = ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
                "-nolisten", "tcp", "-noreset", "+extension", "XTEST"]
        log = open(os.path.join(log_dir or tempfile.gettempdir(), "xvfb.log"), "ab")
        self.proc = subprocess.Popen(argv, pass_fds=(w,), stdout=log, stderr=log, start_new_session=True)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        log.close()
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.width, self.height = width, height
        self._added_keys = set()

    def env(self, base=None):
        e = dict(base if base is not None else os.environ)
        e["DISPLAY"] = self.display
        e.pop("QT_QPA_PLATFORM", None)
        return e

    def run(self, *argv, check=True):
        out = subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv, out.stderr))
        return out.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def type(self, text):
        """Types text into the focused window as a person would."""
        self.ensure_keys(text)
        self.xdotool("type", "--delay", "20", text)

    def ensure_keys(self, text):
        """Gives every non-ASCII character of text a key of its own, as a
        person's keyboard layout would. Left to xdotool, such a
        character goes on a key it maps only for the moment of the key press,
        and a busy application that reads the keymap after xdotool restored it
        receives a key without a character."""
        wanted = sorted({ch for ch in text if ord(ch) > 0x7e} - self._added_keys)
        if not wanted:
            return
        spare = [int(line.split()[1]) for line in self.run("xmodmap", "-pke").splitlines()
                 if not line.partition("=")[2].strip()]
        for ch in wanted[:len(spare)]:
            name = "U%04X" % ord(ch)
            self.run("xmodmap", "-e", "keycode %d = %s %s" % (spare.pop(), name, name))
            self._added_keys.add(ch)

    def keys(self, *keys):
        """Presses keys one after the other ("Tab", "shift+Tab", "space" ...)."""
        self.xdotool("key", "--delay", "50", *keys)

    def find_windows(self, name_regex):
        out = self.xdotool("search", "--onlyvisible", "--name", name_regex, check=False)
        return [int(w) for w in out.split()]

    def visible_windows(self):
        return [int(w) for w in self.xdotool("search", "--onlyvisible", "--class", ".*", check=False).split()]

    def window_name(self, wid):
        return self.xdotool("getwindowname", str(wid)).strip()

    def window_geometry(self, wid):
        """(x, y, width, height) of a window on the root."""
        out = self.xdotool("getwindowgeometry", "--shell", str(wid))
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def screenshot(self):
        """The whole screen as an Image."""
        data = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=30, check=True).stdout
        return Image.from_ppm(data)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


class SoundServer:
    """A PulseAudio server of one copy's own, in a private runtime folder, so
    that what the copy hears can only have come over the network. Its
    default sink "speaker" is a null sink: what the copy plays is read back
    from its monitor with parec. Its default source is the monitor of a
    second null sink, "microphone", into which tone() plays a sine: a
    microphone that hears a steady tone. Without a tone it hears digital
    silence, as a muted microphone does."""

    RATE = 48000

    def __init__(self, workspace, name):
        self.ws = workspace
        self.name = name
        self.folder = os.path.join(workspace.root, "pulse-" + name)
        os.makedirs(self.folder, mode=0o700)
        socket_path = os.path.join(self.folder, "native")
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder, XDG_CONFIG_HOME=self.folder)
        env.pop("DISPLAY", None)
        env.pop("PULSE_SERVER", None)
        self.proc = workspace.start("pulse-" + name, [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
            "--disable-shm=yes", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_path,
            "-L", "module-null-sink sink_name=speaker rate=%d" % self.RATE,
            "-L", "module-null-sink sink_name=microphone rate=%d" % self.RATE], env=env)
        self.server = "unix:" + socket_path
        self.env = {"PULSE_SERVER": self.server}
        wait_for(lambda: self.pactl("info", check=False), 30, "the sound server of " + name)
        self.pactl("set-default-sink", "speaker")
        self.pactl("set-default-source", "microphone.monitor")

    def _env(self):
        return dict(os.environ, PULSE_SERVER=self.server, HOME=self.folder)

    def pactl(self, *args, check=True):
        out = subprocess.run(["pactl"] + list(args), env=self._env(), capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            if check:
                raise RuntimeError("pactl %s: %s" % (args, out.stderr))
            return None
        return out.stdout or "ok"

    def recording_streams(self, program="corvane"):
        """The recording streams a program has open on this server, one
        block of `pactl list source-outputs` each (the test's own recorders
        are parec's)."""
        out = self.pactl("list", "source-outputs")
        return [block for block in out.split("Source Output #")[1:]
                if 'application.process.binary = "%s"' % program in block]

    def tone(self, frequency, volume=0.5):
        """A sine played into the microphone until the test ends."""
        return self.ws.start("tone-%s" % self.name, [
            "gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=%d" % frequency,
            "volume=%s" % volume, "!", "pulsesink", "device=microphone"], env=self._env())

    def recorder(self):
        """Starts recording what the copy plays; see Recording."""
        return Recording(self.ws.start("parec-%s-%d" % (self.name, time.monotonic_ns()), [
            "parec", "--raw", "-d", "speaker.monitor", "--format=s16le", "--rate=%d" % self.RATE,
            "--channels=1", "--latency-msec=20"], env=self._env(), stdout=subprocess.PIPE))

    def record(self, seconds):
        """The samples the copy plays during the next `seconds`."""
        r = self.recorder()
        try:
            return r.read(seconds)
        finally:
            r.stop()


class Recording:
    """What a copy plays, read as it happens: 16-bit mono samples at
    SoundServer.RATE, with the time each block arrived."""

    def __init__(self, process):
        import threading
        self.process = process
        self.samples = bytearray()
        self.marks = []  # (monotonic time, samples read by then)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        while True:
            block = self.process.proc.stdout.read(960 * 2)
            if not block:
                return
            with self._lock:
                self.samples += block
                self.marks.append((time.monotonic(), len(self.samples) // 2))

    def count(self):
        with self._lock:
            return len(self.samples) // 2

    def read(self, seconds):
        """Waits for `seconds` more audio and returns those samples."""
        start = self.count()
        wanted = start + int(seconds * SoundServer.RATE)
        wait_for(lambda: self.count() >= wanted, seconds + 30, "%.1f s of sound" % seconds, interval=0.02)
        return self.samples_between(start, wanted)

    def samples_between(self, first, last):
        import array
        with self._lock:
            data = bytes(self.samples[first * 2:last * 2])
        return array.array("h", data)

    def position_at(self, moment):
        """How many samples had been read at a monotonic moment."""
        with self._lock:
            for t, n in self.marks:
                if t >= moment:
                    return n
            return len(self.samples) // 2

    def stop(self):
        self.process.kill()
        self._thread.join(10)


def sound_figures(samples, folder):
    """RMS (0..1) and the dominant frequency of samples, as sox measures
    them; also the largest absolute sample."""
    path = os.path.join(folder, "sound-%d.raw" % time.monotonic_ns())
    with open(path, "wb") as f:
        f.write(samples.tobytes())
    fmt = ["sox", "-t", "raw", "-r", str(SoundServer.RATE), "-e", "signed", "-b", "16", "-c", "1", path, "-n"]
    stat = subprocess.run(fmt + ["stat"], capture_output=True, text=True, timeout=60).stderr
    rms = float(stat.split("RMS     amplitude:")[1].split()[0])
    spectrum = subprocess.run(fmt + ["stat", "-freq"], capture_output=True, text=True, timeout=60).stderr
    peak, peak_power = 0.0, -1.0
    for line in spectrum.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                freq, power = float(parts[0]), float(parts[1])
            except ValueError:
                continue
            if freq > 20 and power > peak_power:
                peak, peak_power = freq, power
    os.remove(path)
    return rms, peak, max((abs(s) for s in samples), default=0)


class SilentResolver:
    """A name server on 127.0.0.1 port 53 (UDP and TCP) that takes every
    query and never answers, as an unreachable one does. Binding port 53 is
    possible because each end-to-end test runs as root in a network
    namespace of its own. wrap() runs a program with a resolver
    configuration that points here, in a mount namespace of its own: the
    machine's /etc/resolv.conf is never touched."""

    def __init__(self, folder):
        import threading
        self.queries = 0
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._udp.bind(("127.0.0.1", 53))
        self._tcp = socket.socket()
        self._tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._tcp.bind(("127.0.0.1", 53))
        self._tcp.listen(8)
        self._held = []
        self._stop = False
        self.resolv_conf = os.path.join(folder, "resolv.conf")
        with open(self.resolv_conf, "w") as f:
            # glibc gives up only after attempts x timeout per name server:
            # far longer than anything here waits.
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        self.nsswitch = os.path.join(folder, "nsswitch.conf")
        with open(self.nsswitch, "w") as f:
            f.write("hosts: files dns\n")
        self._thread = threading.Thread(target=self._swallow, daemon=True)
        self._thread.start()

    def _swallow(self):
        import select
        while not self._stop:
            ready, _, _ = select.select([self._udp, self._tcp], [], [], 0.1)
            for s in ready:
                if s is self._udp:
                    s.recvfrom(4096)
                    self.queries += 1
                else:
                    conn, _ = s.accept()
                    self._held.append(conn)
                    self.queries += 1

    def wrap(self, argv):
        script = ('mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf'
                  ' && shift 2 && exec "$@"')
        return ["unshare", "--mount", "--", "sh", "-c", script, "sh", self.resolv_conf, self.nsswitch] + list(argv)

    def close(self):
        self._stop = True
        self._thread.join(5)
        for s in self._held + [self._udp, self._tcp]:
            s.close()


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        parts = []
        pos = 0
        while len(parts) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            parts.append(data[pos:end])
            pos = end
        pos += 1
        assert parts[0] == b"P6" and parts[3] == b"255", parts
        w, h = int(parts[1]), int(parts[2])
        return Image(w, h, data[pos:pos + w * h * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, w, h):
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Image(w, h, b"".join(rows))

    def distinct_colours(self):
        return len({self.rgb[i:i + 3] for i in range(0, len(self.rgb), 3)})

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb[r * self.width * 3:(r + 1) * self.width * 3] for r in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


class Workspace:
    """A folder for one test: homes of the copies, logs, and the artifacts
    kept when the test fails."""

    def __init__(self, test_id):
        self.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.test_id = test_id
        self.processes = []
        self.displays = []
        self.shots = []
        self.closers = []

    def home(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def display(self, width=1280, height=800):
        d = Xvfb(width, height, log_dir=self.root)
        self.displays.append(d)
        return d

    def start(self, name, argv, env=None, stdin=None, stdout=None):
        p = Process(name, argv, env=env, log_dir=self.root, stdin=stdin, stdout=stdout)
        self.processes.append(p)
        return p

    def app(self, name, display, home, extra_env=None, resolver=None):
        """A copy of corvane on `display` with its own HOME; with a
        SilentResolver, it looks names up there."""
        env = display.env()
        env["HOME"] = home
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["QT_QPA_PLATFORM"] = "xcb"
        env.update(extra_env or {})
        argv = [os.path.join(BIN, "corvane")]
        return self.start(name, resolver.wrap(argv) if resolver else argv, env=env)

    def sound_server(self, name):
        return SoundServer(self, name)

    def silent_resolver(self):
        r = SilentResolver(self.root)
        self.closers.append(r.close)
        return r

    def signal_server(self, extra=(), port=0):
        """corvane-signal on a loopback port (a free one unless given) with the
        development certificate; returns (process, port, metrics_port)."""
        argv = [os.path.join(BIN, "corvane-signal"), "--listen", "127.0.0.1:%d" % port, "--metrics", "127.0.0.1:0",
                "--cert", os.path.join(PKI, "server.pem"), "--key", os.path.join(PKI, "server.key")] + list(extra)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        p = self.start("corvane-signal", argv, env=env)
        def ports():
            found = dict(line.split(" ", 1) for line in p.log().splitlines() if line.startswith(("listening", "metrics")))
            return found if len(found) == 2 else None
        found = wait_for(ports, 30, "the signaling server to listen")
        return p, int(found["listening"].rsplit(":", 1)[1]), int(found["metrics"].rsplit(":", 1)[1])

    def shot(self, display, label):
        img = display.screenshot()
        self.shots.append((label, img))
        return img

    def close(self, failed):
        for p in reversed(self.processes):
            p.kill()
        for c in self.closers:
            c()
        for d in self.displays:
            d.stop()
        if failed or os.environ.get("CORVANE_E2E_KEEP") == "1":
            dest = os.path.join(ARTIFACTS, self.test_id)
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest, exist_ok=True)
            for label, img in self.shots:
                img.save_png(os.path.join(dest, label + ".png"))
            for name in os.listdir(self.root):
                if name.endswith(".log"):
                    shutil.copy(os.path.join(self.root, name), dest)
            print("artifacts kept in", dest)
        shutil.rmtree(self.root, ignore_errors=True)


def menu_title_spans(img, x, y, width):
    """The horizontal extents of the titles in a window's menu bar (dark
    text on the light bar), relative to the window's left edge."""
    spans, start, last = [], None, None
    for i in range(width):
        if any(sum(img.pixel(x + i, row)) < 300 for row in range(y + 3, y + 18)):
            if start is None:
                start = i
            elif i - last > 8:  # wider than a space inside a title
                spans.append((start, last))
                start = i
            last = i
    if start is not None:
        spans.append((start, last))
    return spans


def metrics(port):
    """The server's Prometheus metrics as {name: value}."""
    import urllib.request
    text = urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10).read().decode()
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


def provision(data_folder, *options):
    """Sets up a copy's settings with corvane-settings, as an administrator
    would before its first start."""
    out = subprocess.run([os.path.join(BIN, "corvane-settings"), "--data-folder", data_folder] + list(options),
                         capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if out.returncode != 0:
        raise RuntimeError("corvane-settings failed: " + out.stderr)


def last_list(app):
    """A host's "Current Connections" list as it last showed it."""
    lines = [line for line in app.log().splitlines() if line.startswith("connections:")]
    return lines[-1] if lines else ""


def settings_of(data_folder):
    """What corvane-settings prints about a data folder, as a dict."""
    out = subprocess.run([os.path.join(BIN, "corvane-settings"), "--data-folder", data_folder],
                         capture_output=True, text=True, timeout=30,
                         env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if out.returncode != 0:
        raise RuntimeError("corvane-settings failed: " + out.stderr)
    fields = {}
    for line in out.stdout.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            fields[k.strip()] = v.strip()
    return fields


import unittest  # noqa: E402


class E2ETestCase(unittest.TestCase):
    """Gives each test a Workspace and keeps its screenshots and logs when it
    fails."""

    def setUp(self):
        self.ws = Workspace(self.id().split(".")[-1])

    def tearDown(self):
        result = getattr(self._outcome, "result", None)
        failed = bool(result) and any(t is self for t, _ in list(result.failures) + list(result.errors))
        self.ws.close(failed)

    # Where the ID and password labels sit in the window's client area (below
    # the menu bar), which the credentials panel fills at its bottom.
    ID_LABEL = (124, 94, 224, 32)
    PASSWORD_LABEL = (124, 130, 224, 32)

    def label_pixels(self, display, wid, label, rect=ID_LABEL, unlike=None, timeout=30):
        """The pixels of `rect` of the host window `wid` once they show text
        and stand still (a window is mapped before it is painted) and, given
        `unlike`, show something else than those pixels (a label that is
        about to change), from a screenshot kept under `label`."""
        lx, ly, lw, lh = rect
        last = [None, None]

        def settled():
            img = display.screenshot()
            x, y, w, h = display.window_geometry(wid)
            client_top = y + h - 260  # the credentials panel fills the bottom 260 pixels
            crop = img.crop(x + lx, client_top + ly, lw, lh)
            previous = last[1]
            last[:] = [img, crop]
            return (crop.distinct_colours() > 2 and previous is not None and previous.rgb == crop.rgb
                    and (unlike is None or crop.rgb != unlike.rgb))
        try:
            wait_for(settled, timeout, "the label at %s of %s to show its text" % (rect, label))
        finally:
            self.ws.shots.append((label, last[0]))
        return last[1]

    def wait_window(self, display, name_regex, timeout=60):
        return wait_for(lambda: display.find_windows(name_regex), timeout, "a window named " + name_regex)[0]

    def focus_window(self, display, name_regex, timeout=60):
        """Waits for a window, gives it the keyboard and returns it."""
        wid = self.wait_window(display, name_regex, timeout)
        display.xdotool("windowfocus", "--sync", str(wid))
        return wid

    def start_copy(self, name, display, port, setup=(), env=None):
        """Starts a copy named `name` with its own home on `display`,
        provisioned with corvane-settings on its first start, and waits until
        it has joined the server. Returns (process, window, its ID)."""
        home = self.ws.home(name)
        data = os.path.join(home, "Corvane")
        if not os.path.exists(os.path.join(data, "set.dt")):
            # As an administrator sets up a host: the permissions panel,
            # shown while this machine lacks something (a sound server), is
            # recorded as dealt with, so the window shows the credentials.
            provision(data, "--display-name", name.capitalize(), "--permissions-requested", *setup)
        extra = {"CORVANE_SIGNAL_HOST": "localhost", "CORVANE_SIGNAL_PORT": str(port)}
        extra.update(env or {})
        app = self.ws.app(name, display, home, extra)
        try:
            wid = self.wait_window(display, r"^(DEMONSTRATION - )?Corvane( 2\.0)? ?$")
        except AssertionError as e:
            raise AssertionError("%s; %s" % (e, self.why_no_window(app, display))) from None
        wait_for(lambda: "signaling: joined" in app.log(), 60, name + " to join the server")
        return app, wid, settings_of(data)["ID"]

    def why_no_window(self, app, display):
        """What a copy whose window never came was doing: its exit code, or
        every thread's stack (kept beside its log), and the windows there are."""
        names = display.run("xdotool", "search", "--name", ".", "getwindowname", "%@", check=False)
        seen = "windows: %r" % names.splitlines()[:8]
        if not app.running():
            return "%s exited with %s; %s" % (app.name, app.proc.returncode, seen)
        stacks = os.path.join(os.path.dirname(app.log_path), app.name + "-stacks.log")
        try:
            out = subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "thread apply all bt 40"],
                                 capture_output=True, text=True, timeout=120)
            with open(stacks, "w") as f:
                f.write(out.stdout + out.stderr)
            main = out.stdout.split("\nThread ")[-1] if "Thread " in out.stdout else out.stdout
            return "%s still runs; its threads' stacks are in %s; the first: %s; %s" % (
                app.name, os.path.basename(stacks), " | ".join(main.splitlines()[:12]), seen)
        except (OSError, subprocess.TimeoutExpired) as e:
            return "%s still runs (no stacks: %s); %s" % (app.name, e, seen)

    def fill_connect_dialog(self, display, partner_id, password):
        """Types into the open connect dialog as a person would: the ID box
        has the focus, Tab leads to the password, Return connects."""
        dialog = self.wait_window(display, r"^Add Connection$")
        display.xdotool("windowfocus", "--sync", str(dialog))
        display.xdotool("key", "ctrl+a")
        display.xdotool("type", "--delay", "20", partner_id)
        display.xdotool("key", "Tab")
        display.xdotool("type", "--delay", "20", password)
        display.xdotool("key", "Return")
        wait_for(lambda: not display.find_windows(r"^Add Connection$"), 30, "the dialog to close")

    def open_menu(self, display, wid, title_index, item_index):
        """Clicks the menu bar title at `title_index` (counted from the left,
        found as a person finds it: the dark text in the bar) and chooses
        the item at `item_index` with the keyboard."""
        x, y, w, _ = display.window_geometry(wid)
        spans = menu_title_spans(display.screenshot(), x, y, w)
        left, right = spans[title_index]
        display.xdotool("mousemove", str(x + (left + right) // 2), str(y + 10), "click", "1")
        display.keys(*(["Down"] * (item_index + 1)), "Return")

    def choose_in_file_dialog(self, display, title_regex, path):
        """Types a path into an open file or folder dialog and accepts it.
        The dialog offers completions in a list below the name as the folder
        is read; Return is pressed once that list is up, as a person would,
        since a list that comes up after the dialog closed keeps the keyboard."""
        self.focus_window(display, title_regex)
        before = set(display.visible_windows())
        display.type(path)
        try:
            popup = wait_for(lambda: set(display.visible_windows()) - before, 10, "the completion list")
        except AssertionError:
            popup = set()
        display.keys("Return")
        wait_for(lambda: not display.find_windows(title_regex) and not popup & set(display.visible_windows()), 30,
                 "the dialog %s to close" % title_regex)

    def connect(self, display, wid, partner_id, password):
        """"Connect..." (it has the focus on a fresh window), then the dialog."""
        display.xdotool("windowfocus", "--sync", str(wid))
        display.xdotool("key", "Return")
        self.fill_connect_dialog(display, partner_id, password)

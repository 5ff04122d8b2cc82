"""The Debian packages as a user gets them: built by scripts/make-packages
(an unsanitized release tree of their own, lintian without errors or
warnings), then each unpacked into a temporary root and its programs run
from there; the server's package is also installed as an operator installs
it, and its service's command run as systemd runs it."""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ["CORVANE_PACKAGE_BUILD_DIR"]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=kw.pop("timeout", 120), **kw)


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        made = subprocess.run([os.path.join(SOURCE, "scripts", "make-packages"), BUILD], cwd=SOURCE,
                              capture_output=True, text=True, timeout=3000)
        cls.report = made.stdout + made.stderr
        if made.returncode != 0:
            raise AssertionError("make-packages failed (a build or lintian error):\n" + cls.report[-6000:])
        cls.root = tempfile.mkdtemp(prefix="corvane-package-")
        cls.debs = {}
        for deb in glob.glob(os.path.join(BUILD, "*.deb")):
            name = run(["dpkg-deb", "--field", deb, "Package"]).stdout.strip()
            cls.debs[name] = deb
            subprocess.run(["dpkg-deb", "-x", deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(getattr(cls, "root", ""), ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def test_both_packages_and_no_lintian_error(self):
        self.assertEqual(sorted(self.debs), ["corvane", "corvane-signal"])
        self.assertNotIn("\nE: ", self.report)
        self.assertNotIn("\nW: ", self.report)
        depends = run(["dpkg-deb", "--field", self.debs["corvane"], "Depends"]).stdout
        for needed in ("libqt6widgets6", "libxtst6", "libssl3", "gstreamer1.0-plugins-base",
                       "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad", "gstreamer1.0-nice"):
            self.assertIn(needed, depends)

    def test_programs_run_from_the_unpacked_root(self):
        signal_help = run([self.path("usr", "bin", "corvane-signal"), "--help"])
        self.assertEqual(signal_help.returncode, 0, signal_help.stderr)
        self.assertIn("--listen", signal_help.stdout)
        # Through its link in /usr/bin: the language codes come from the
        # transl.dt beside the real program.
        settings_help = run([self.path("usr", "bin", "corvane-settings"), "--help"])
        self.assertEqual(settings_help.returncode, 0, settings_help.stderr)
        self.assertIn("Set the interface language: en, de, es, fr.", settings_help.stdout)
        self.assertIn("--autostart", settings_help.stdout)

    def test_application_starts_with_its_files(self):
        """The packaged program finds transl.dt and cv2.dt beside itself and
        gets as far as its first signaling attempt."""
        home = tempfile.mkdtemp(prefix="corvane-package-home-")
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen", CORVANE_SIGNAL_HOST="127.0.0.1",
                   CORVANE_SIGNAL_PORT="1", LANG="C.UTF-8")
        log = open(os.path.join(home, "app.log"), "w+")
        app = subprocess.Popen([self.path("usr", "bin", "corvane")], env=env, stdout=log, stderr=subprocess.STDOUT,
                               start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while "signaling:" not in open(log.name).read() and time.monotonic() < deadline and app.poll() is None:
                time.sleep(0.1)
            out = open(log.name).read()
            self.assertIn("signaling:", out)
            self.assertNotIn("Unable to load translation file", out)
            # The root certificate beside the program passed its check (no
            # "Error 286." box), and every GStreamer plugin the sessions need
            # is there.
            self.assertNotRegex(out, r"(?m)^message: Error 286\.")
            self.assertNotIn("GStreamer elements missing", out)
        finally:
            if app.poll() is None:
                os.kill(app.pid, signal.SIGTERM)
                try:
                    app.wait(30)
                except subprocess.TimeoutExpired:
                    os.kill(app.pid, signal.SIGKILL)
                    app.wait(10)
            log.close()
            shutil.rmtree(home, ignore_errors=True)

    def test_desktop_entry_and_icon(self):
        entry = self.path("usr", "share", "applications", "corvane.desktop")
        valid = run(["desktop-file-validate", entry])
        self.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
        self.assertEqual(valid.stdout.strip(), "")
        with open(entry) as f:
            text = f.read()
        self.assertIn("\nExec=corvane\n", text)
        self.assertIn("\nIcon=corvane\n", text)
        self.assertTrue(os.path.isfile(self.path("usr", "share", "icons", "hicolor", "scalable", "apps", "corvane.svg")))

    def test_manual_pages_and_user_guide(self):
        for page in (("man1", "corvane.1.gz"), ("man1", "corvane-settings.1.gz"), ("man8", "corvane-signal.8.gz")):
            path = self.path("usr", "share", "man", *page)
            self.assertTrue(os.path.isfile(path), path)
            shown = run(["man", "--warnings", "-l", "-Tutf8", path], env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertEqual(shown.stderr, "", page)
        guide = self.path("usr", "share", "doc", "corvane", "user-guide.html")
        with open(guide, encoding="utf-8") as f:
            self.assertIn("Disconnect all", f.read())

    def test_help_and_version_of_the_packaged_program(self):
        r = run([self.path("usr", "bin", "corvane"), "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, "Corvane 2.0\n"), r.stderr)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        r = run([self.path("usr", "bin", "corvane")], env=env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot open a display", r.stderr)

    def test_server_files(self):
        for part in (("usr", "lib", "systemd", "system", "corvane-signal.service"),
                     ("usr", "lib", "systemd", "system", "corvane-signal@.service"),
                     ("usr", "share", "doc", "corvane-signal", "turnserver.conf"),
                     ("usr", "share", "corvane-signal", "turn-config")):
            self.assertTrue(os.path.isfile(self.path(*part)), os.path.join(*part))
        self.assertTrue(os.access(self.path("usr", "share", "corvane-signal", "turn-config"), os.X_OK))
        for key in ("server.key", "ca.key"):
            self.assertEqual(run(["find", self.root, "-name", key]).stdout, "", "no private key is packaged")
        with open(self.path("etc", "corvane", "corvane-signal.conf")) as f:
            conf = f.read()
        self.assertNotIn("example.org", conf)
        self.assertIsNone(re.search(r"(?m)^turn-url", conf), "TURN is off until an operator names a server")
        conffiles = run(["dpkg-deb", "--info", self.debs["corvane-signal"], "conffiles"]).stdout
        self.assertEqual(conffiles.split(), ["/etc/corvane/corvane-signal.conf"])

    def test_installed_server_starts_as_its_unit_runs_it(self):
        """dpkg installs the server's package (its configure step makes the
        certificate and the TURN secret), --check-config is content, and the
        unit's command, with its credentials and state folder as systemd
        hands them over and as an unprivileged user, listens and speaks TLS
        in a network namespace of its own."""
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        etc = "/etc/corvane"
        made = [os.path.join(etc, n) for n in ("server.pem", "server.key", "turn-secret")]
        # An operator's own files are kept, and put back after the purge.
        existed = {}
        for p in made:
            if os.path.exists(p):
                with open(p, "rb") as f:
                    existed[p] = (f.read(), os.stat(p).st_mode & 0o777)
        was_installed = run(["dpkg-query", "-W", "-f=${Status}", "corvane-signal"]).stdout.startswith("install ok")
        work = tempfile.mkdtemp(prefix="corvane-unit-")
        try:
            installed = run(["dpkg", "-i", self.debs["corvane-signal"]], timeout=300)
            self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
            for p in made:
                self.assertTrue(os.path.isfile(p), p)
            self.assertEqual(os.stat(os.path.join(etc, "server.key")).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(os.path.join(etc, "turn-secret")).st_mode & 0o777, 0o600)
            if not existed:
                self.assertIn("made a self-signed certificate", installed.stdout)
                self.assertIn("made a TURN secret", installed.stdout)

            check = run(["/usr/bin/corvane-signal", "--check-config"])
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertIn("TURN: off", check.stdout)
            self.assertIn("the server can start with these settings", check.stdout)

            unit = open("/usr/lib/systemd/system/corvane-signal.service").read().replace("\\\n", " ")
            # As systemd lays them out: a folder of the service user's own
            # that only it can read, under one that anybody may pass.
            os.chmod(work, 0o755)
            credentials = os.path.join(work, "credentials")
            os.makedirs(credentials)
            nobody = 65534
            for name, source in re.findall(r"(?m)^LoadCredential=([^:]+):(\S+)$", unit):
                shutil.copy(source, os.path.join(credentials, name))
                os.chown(os.path.join(credentials, name), nobody, nobody)
                os.chmod(os.path.join(credentials, name), 0o400)
            os.chown(credentials, nobody, nobody)
            os.chmod(credentials, 0o500)
            state = os.path.join(work, "state")
            os.makedirs(os.path.join(state, "corvane-signal"), mode=0o700)
            os.chown(os.path.join(state, "corvane-signal"), nobody, nobody)
            command = re.search(r"(?m)^ExecStart=(.*)$", unit).group(1).split()
            command = [a.replace("${CREDENTIALS_DIRECTORY}", credentials).replace("%S", state) for a in command]
            self.assertEqual(command[0], "/usr/bin/corvane-signal")
            log = os.path.join(work, "server.log")
            script = r"""
ip link set lo up
setpriv --reuid=65534 --regid=65534 --clear-groups "$@" >"$LOG" 2>&1 &
pid=$!
for i in $(seq 1 600); do grep -q '^listening' "$LOG" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
python3 - <<'PY'
import socket, ssl
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
with ctx.wrap_socket(socket.create_connection(("127.0.0.1", 8996), 10)) as s:
    print("handshake", s.version())
PY
rc=$?
kill -TERM $pid 2>/dev/null
wait $pid
echo "server exit $?"
exit $rc
"""
            started = run(["unshare", "--net", "--", "bash", "-c", script, "bash"] + command,
                          env=dict(os.environ, LOG=log), timeout=120)
            out = open(log).read()
            self.assertEqual(started.returncode, 0, started.stdout + started.stderr + out)
            self.assertIn("listening 0.0.0.0:8996", out)
            self.assertIn("TURN is off", out)
            self.assertIn("handshake TLS", started.stdout)
            self.assertIn("server exit 0", started.stdout)

            if not was_installed and not existed:
                # An operator who put their own secret in place keeps it when
                # the package is purged; what configure made goes.
                operator_secret = b"an operator's own secret\n"
                with open(os.path.join(etc, "turn-secret"), "wb") as f:
                    f.write(operator_secret)
                purged = run(["dpkg", "--purge", "corvane-signal"], timeout=300)
                self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
                self.assertFalse(os.path.exists(os.path.join(etc, "server.pem")))
                self.assertFalse(os.path.exists(os.path.join(etc, "server.key")))
                with open(os.path.join(etc, "turn-secret"), "rb") as f:
                    self.assertEqual(f.read(), operator_secret)
                os.remove(os.path.join(etc, "turn-secret"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
            if not was_installed:
                run(["dpkg", "--purge", "corvane-signal"], timeout=300)
                for p, (data, mode) in existed.items():
                    os.makedirs(etc, exist_ok=True)
                    with open(p, "wb") as f:
                        f.write(data)
                    os.chmod(p, mode)


if __name__ == "__main__":
    unittest.main(verbosity=2)

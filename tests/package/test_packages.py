"""The Debian packages as a user gets them: built by scripts/make-packages
(an unsanitized release tree of their own, lintian without errors), then each
unpacked into a temporary root and its programs run from there."""
import glob
import os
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

    def test_server_files(self):
        for part in (("usr", "lib", "systemd", "system", "corvane-signal.service"),
                     ("usr", "lib", "systemd", "system", "corvane-signal@.service"),
                     ("usr", "share", "doc", "corvane-signal", "turnserver.conf"),
                     ("usr", "share", "corvane-signal", "turn-config")):
            self.assertTrue(os.path.isfile(self.path(*part)), os.path.join(*part))
        self.assertTrue(os.access(self.path("usr", "share", "corvane-signal", "turn-config"), os.X_OK))
        for key in ("server.key", "ca.key"):
            self.assertEqual(run(["find", self.root, "-name", key]).stdout, "", "no private key is packaged")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""corvane as a terminal user meets it: --help and --version answer and
exit, and without a display the program says why in the user's language
and exits 1 instead of aborting."""
import os
import subprocess
import tempfile
import unittest

from corvane_e2e import BIN


class CommandLine(unittest.TestCase):
    def run_corvane(self, *args, **env):
        home = tempfile.mkdtemp(prefix="corvane-cli-")
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        base.update(HOME=home, ASAN_OPTIONS="detect_leaks=0", LANG="C.UTF-8", LANGUAGE="")
        base.update(env)
        try:
            return subprocess.run([os.path.join(BIN, "corvane")] + list(args), env=base, capture_output=True,
                                  text=True, timeout=120)
        finally:
            subprocess.run(["rm", "-rf", home])

    def test_help_and_version_print_and_exit(self):
        for args in (["--help"], ["-h"]):
            r = self.run_corvane(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Usage: corvane [OPTION]", r.stdout)
            self.assertIn("--version", r.stdout)
        r = self.run_corvane("--version")
        self.assertEqual((r.returncode, r.stdout), (0, "Corvane 2.0\n"), r.stderr)
        r = self.run_corvane("--frobnicate")
        self.assertEqual(r.returncode, 2)
        self.assertIn("Unknown option: --frobnicate", r.stderr)

    def test_without_a_display_it_says_so_and_exits_1(self):
        cases = [
            ({}, "Corvane cannot open a display."),
            ({"DISPLAY": ":97"}, "Corvane cannot open a display."),  # no X server there
            ({"LANG": "de_DE.UTF-8", "LANGUAGE": "de"}, "Corvane kann keine Anzeige öffnen."),
            ({"LANG": "fr_FR.UTF-8", "LANGUAGE": "fr", "QT_QPA_PLATFORM": "xcb"},
             "Corvane ne peut ouvrir aucun affichage."),
        ]
        for env, message in cases:
            r = self.run_corvane(**env)
            self.assertEqual(r.returncode, 1, "%s: %s" % (env, r.stderr))
            self.assertTrue(r.stderr.startswith(message), "%s: %s" % (env, r.stderr))
            self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()

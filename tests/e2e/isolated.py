#!/usr/bin/env python3
"""Runs one end-to-end test file inside a network namespace whose only
interface is loopback, so that nothing a test starts can reach, or be
reached from, any other machine. It also gets a mount namespace of its own,
so that a test may mount (a small disk, say) without touching the machine."""
import os
import subprocess
import sys

MARK = "CORVANE_E2E_ISOLATED"


def main() -> int:
    test_file = sys.argv[1]
    if os.environ.get(MARK) != "1":
        if os.geteuid() != 0:
            print("end-to-end tests need root to create their network namespace", file=sys.stderr)
            return 1
        env = dict(os.environ, **{MARK: "1"})
        cmd = ["unshare", "--net", "--mount", "--", sys.executable, os.path.abspath(__file__), test_file]
        return subprocess.call(cmd, env=env)
    subprocess.check_call(["ip", "link", "set", "lo", "up"])
    sys.path.insert(0, os.path.dirname(os.path.abspath(test_file)))
    import unittest
    module = os.path.splitext(os.path.basename(test_file))[0]
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

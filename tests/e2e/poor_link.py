"""A poor network link on this namespace's loopback, for tests and the
benchmark. The kernel here has no netem, so the link is put together from
what it has: tc tbf for the rate, and link-delay (a small NFQUEUE program of
ours) for a fixed delay and random loss on every packet that leaves through
loopback, TCP and UDP alike. Packets cross loopback once, so the round trip
gets twice the delay, as with netem on lo.

Only inside a network namespace of the caller's own: it changes loopback."""
import os
import subprocess

from corvane_e2e import Process, wait_for

QUEUE = 7


def _run(*argv):
    subprocess.run(list(argv), check=True, capture_output=True, timeout=30)


class PoorLink:
    def __init__(self, link_delay_binary, log_dir):
        self.binary = link_delay_binary
        self.log_dir = log_dir
        self.delay = None
        self.rules = []

    def start(self, rate_kbit, delay_ms, loss_percent):
        # A real link's packet size: loopback's 64 KiB would not fit a
        # token bucket of a slow link.
        _run("ip", "link", "set", "lo", "mtu", "1500")
        # A queue of about 300 ms of the link, as a home router's.
        _run("tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", "%dkbit" % rate_kbit,
             "burst", "16kb", "latency", "300ms")
        self.delay = Process("link-delay", [self.binary, "--queue", str(QUEUE), "--delay-ms", str(delay_ms),
                                            "--loss-percent", str(loss_percent), "--seed", "1"],
                             log_dir=self.log_dir)
        wait_for(lambda: "ready" in self.delay.log(), 10, "link-delay to hold its queue")
        # Counts the UDP (media) that made it across; then every packet
        # leaving through loopback waits in the queue.
        for rule in (["INPUT", "-i", "lo", "-p", "udp"],
                     ["OUTPUT", "-o", "lo", "-j", "NFQUEUE", "--queue-num", str(QUEUE)]):
            _run("iptables", "-A", *rule)
            self.rules.append(rule)

    def udp_bytes(self):
        """Bytes of UDP delivered through loopback since start()."""
        out = subprocess.run(["iptables", "-L", "INPUT", "-v", "-x", "-n"], check=True, capture_output=True,
                             text=True, timeout=30).stdout
        for line in out.splitlines():
            fields = line.split()
            if len(fields) >= 4 and fields[2] in ("udp", "17") and fields[0].isdigit():
                return int(fields[1])
        return 0

    def stop(self):
        for rule in reversed(self.rules):
            subprocess.run(["iptables", "-D"] + rule, capture_output=True, timeout=30)
        self.rules = []
        if self.delay is not None:
            self.delay.terminate()
            self.delay = None
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True, timeout=30)
        subprocess.run(["ip", "link", "set", "lo", "mtu", "65536"], capture_output=True, timeout=30)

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


class FarLink:
    """A far link on this namespace's loopback with the rate and the delay
    on the receiving side, where a real path holds them: loopback's ingress
    is redirected to an ifb device (a u32 filter that matches everything;
    this kernel has no matchall), tbf limits the rate there, and link-delay
    holds every packet on its way in after that. Delayed on the way out
    instead, the held packets stay charged to the sending socket, which then
    cannot send at the link's rate."""

    IFB = "ifbfar"

    def __init__(self, link_delay_binary, log_dir):
        self.binary = link_delay_binary
        self.log_dir = log_dir
        self.delay = None
        self.rules = []
        self.ifb = False

    def start(self, rate_mbit, one_way_ms):
        _run("ip", "link", "set", "lo", "mtu", "1500")
        _run("ip", "link", "add", self.IFB, "type", "ifb")
        self.ifb = True
        _run("ip", "link", "set", self.IFB, "up")
        _run("tc", "qdisc", "add", "dev", "lo", "handle", "ffff:", "ingress")
        _run("tc", "filter", "add", "dev", "lo", "parent", "ffff:", "protocol", "ip", "u32", "match", "u32", "0",
             "0", "action", "mirred", "egress", "redirect", "dev", self.IFB)
        # A queue of about 100 ms of the link.
        _run("tc", "qdisc", "add", "dev", self.IFB, "root", "tbf", "rate", "%dmbit" % rate_mbit, "burst", "64kb",
             "latency", "100ms")
        self.delay = Process("link-delay", [self.binary, "--queue", str(QUEUE), "--delay-ms", str(one_way_ms),
                                            "--loss-percent", "0", "--seed", "1"], log_dir=self.log_dir)
        wait_for(lambda: "ready" in self.delay.log(), 10, "link-delay to hold its queue")
        rule = ["INPUT", "-i", "lo", "-j", "NFQUEUE", "--queue-num", str(QUEUE)]
        _run("iptables", "-A", *rule)
        self.rules.append(rule)

    def stop(self):
        for rule in reversed(self.rules):
            subprocess.run(["iptables", "-D"] + rule, capture_output=True, timeout=30)
        self.rules = []
        if self.delay is not None:
            self.delay.terminate()
            self.delay = None
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "handle", "ffff:", "ingress"], capture_output=True,
                       timeout=30)
        if self.ifb:
            subprocess.run(["ip", "link", "del", self.IFB], capture_output=True, timeout=30)
            self.ifb = False
        subprocess.run(["ip", "link", "set", "lo", "mtu", "65536"], capture_output=True, timeout=30)


def measure_link(seconds=3.0):
    """The round trip (ms, median of five pings over TCP connects) and one
    TCP connection's rate (MB/s) through this namespace's loopback."""
    import socket
    import statistics
    import threading
    import time

    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    port = server.getsockname()[1]
    received = [0]

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            with conn:
                while True:
                    data = conn.recv(1 << 20)
                    if not data:
                        break
                    received[0] += len(data)

    threading.Thread(target=serve, daemon=True).start()
    rtts = []
    for _ in range(5):
        t0 = time.monotonic()
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
        rtts.append((time.monotonic() - t0) * 1000)
    time.sleep(0.5)
    received[0] = 0
    block = b"x" * (1 << 16)
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        while time.monotonic() - t0 < seconds:
            s.sendall(block)
        s.shutdown(socket.SHUT_WR)
        s.recv(1)  # the server closes once it has read everything
    elapsed = time.monotonic() - t0
    server.close()
    return statistics.median(rtts), received[0] / 1e6 / elapsed

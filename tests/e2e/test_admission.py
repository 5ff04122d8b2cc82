"""A host under a guessing attack: wrong passwords from fresh IDs lock
strangers out for a while, but the owner's partner that connected before
still gets in, and a flood of wrong passwords gets only a few answers."""
import json
import os
import socket
import ssl
import time

from corvane_e2e import PKI, settings_of, wait_for
from test_session import HOST_PASSWORD, SessionCase


class RawCopy:
    """What an attacker writes in place of a copy: a TLS connection to the
    server, joined under an ID of its choice, sending raw lines."""

    def __init__(self, port, my_id):
        self.id = my_id
        ctx = ssl.create_default_context(cafile=os.path.join(PKI, "ca.pem"))
        self.sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30),
                                    server_hostname="localhost")
        self.buffer = b""
        self.received = []
        self.send("join", payload=my_id)
        self.wait(lambda: any(e.get("msg") == "joined" for e in self.received), "joined")

    def send(self, msg, to="", type="", payload="", password=""):
        envelope = {"msg": msg, "from": self.id, "to": to, "type": type, "payload": payload,
                    "password": password, "username": "Guesser", "version": "40"}
        self.sock.sendall(json.dumps(envelope).encode() + b"\r\n")

    def read(self, timeout):
        """Whatever arrives within `timeout` seconds, into `received`."""
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return
        if not chunk:
            raise AssertionError("the server closed the connection of " + self.id)
        self.buffer += chunk
        *lines, self.buffer = self.buffer.split(b"\n")
        self.received += [json.loads(line) for line in lines if line.strip().startswith(b"{")]

    def wait(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s on %s: %s" % (what, self.id, self.received[-5:]))
            self.read(0.2)

    def refusals(self):
        """The reasons of the host's "error" replies so far."""
        return [json.loads(e["payload"])["type"] for e in self.received
                if e.get("msg") == "message" and e.get("type") == "error"]

    def guess(self, host_id, password):
        """One "init" and the host's answer to it: the refusal's reason, or
        "turn" when it was accepted."""
        def answers():
            return [e for e in self.received if e.get("msg") == "message" and e.get("type") in ("error", "turn")]
        before = len(answers())
        self.send("message", host_id, "init", password=password)
        self.wait(lambda: len(answers()) > before, "the host's answer")
        last = answers()[-1]
        return json.loads(last["payload"])["type"] if last["type"] == "error" else "turn"

    def close(self):
        self.sock.close()


class Admission(SessionCase):
    def test_guessing_from_fresh_ids_never_locks_out_a_known_partner(self):
        host, viewer, viewer_display, viewer_wid = self.host_and_viewer()
        host_display, port = self.host_display, self.port
        viewer_id = settings_of(os.path.join(self.ws.home("viewer"), "Corvane"))["ID"]

        # The host keeps the partner that connected, and nothing else, in a
        # file of its own beside its settings.
        partners = os.path.join(self.ws.home("host"), "Corvane", "partners.dt")
        wait_for(lambda: os.path.exists(partners), 30, "the host to keep its partner")
        with open(partners) as f:
            self.assertEqual(f.read(), viewer_id + "\n")
        self.assertEqual(os.stat(partners).st_mode & 0o777, 0o600)

        # The host restarts, and the partner is remembered from the file.
        self.assertEqual(host.terminate(), 0, host.log())
        wait_for(lambda: "overlay: No signal. / Reconnect" in viewer.log(), 30, "No signal. on the viewer")
        colour = (0xE0, 0x40, 0x20)
        self.paint_root(host_display, colour)
        host, _, _ = self.start_copy("host", host_display, port)

        # 21 wrong passwords, each from a fresh ID: strangers must wait.
        attackers = []
        self.addCleanup(lambda: [a.close() for a in attackers])
        for i in range(21):
            attackers.append(RawCopy(port, "7%08d" % i))
            reply = attackers[-1].guess(self.host_id, "guess %d" % i)
        print("the 21st wrong password:", reply)
        self.assertEqual(reply, "invalid_password_too_many_attempts_wait_60")
        stranger, prober = RawCopy(port, "800000000"), RawCopy(port, "800000001")
        attackers += [stranger, prober]
        self.assertTrue(stranger.guess(self.host_id, HOST_PASSWORD).startswith("too_many_attempts_wait_"),
                        "a stranger with the right password waits too")

        # The partner presses "Reconnect" during the lock and gets in.
        x, y, w, h = viewer_display.window_geometry(viewer_wid)
        viewer_display.xdotool("mousemove", str(x + w // 2), str(y + h // 2 + 10), "click", "1")
        wait_for(lambda: "admission: accepted init from " + viewer_id in host.log(), 60, "the host to accept")
        self.assertTrue(prober.guess(self.host_id, HOST_PASSWORD).startswith("too_many_attempts_wait_"),
                        "the lock was still on when the partner got in")
        self.wait_for_picture(viewer_display, viewer_wid, colour, "known partner during the lock")

        # A fresh ID floods: only 10 refusals are answered.
        flooder = RawCopy(port, "800000002")
        attackers.append(flooder)
        for i in range(50):
            flooder.send("message", self.host_id, "init", password="flood %d" % i)
        # The server answers "invalid_id" once it has passed the 50 on...
        flooder.send("message", "999999998", "init")
        flooder.wait(lambda: any(e.get("msg") == "invalid_id" for e in flooder.received), "invalid_id")
        flooder.wait(lambda: len(flooder.refusals()) >= 10, "10 answers to the flood")
        # ...so a later guess is answered after the host has read all of them.
        attackers.append(RawCopy(port, "800000003"))
        attackers[-1].guess(self.host_id, "after the flood")
        flooder.read(0.5)
        print("refusals answered to 50 wrong passwords from one ID:", len(flooder.refusals()))
        self.assertEqual(len(flooder.refusals()), 10)
        wait_for(lambda: "refusals not answered (reply cap reached)" in host.log(), 30, "the count in the log")
        self.assertNotIn("flood 4", host.log(), "a password in the host's log")
        self.assertEqual(host.log().count("signaling: joined"), 1, "the host was never closed")

        self.assertEqual(viewer.terminate(), 0, viewer.log())
        self.assertEqual(host.terminate(), 0, host.log())

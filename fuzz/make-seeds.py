#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: a few real inputs per harness,
each a file named after what it is. Run once when a harness is added; the
corpora are kept in the repository. Inputs a fuzzing run finds worth
keeping are added beside them by hand."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

# The build's scrambler parameters (CMake defaults), for scrambled seeds.
MULTIPLIER, INCREMENT, START_KEY = 52845, 22719, 40519


def scramble(plain):
    key, out = START_KEY, bytearray()
    for b in plain:
        out.append(~(b ^ (key >> 8)) & 0xFF)
        key = (((b + (key & 0xFF)) & 0xFF) * MULTIPLIER + INCREMENT) & 0xFFFF
    return bytes(out)


def i32(v):
    return struct.pack("<i", v)


def s16(text):
    data = text.encode("utf-16-le")
    return i32(len(data) // 2) + data


def write(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def envelope(msg, frm="", to="", typ="", payload="", password="", username="", version=""):
    import json
    d = dict(msg=msg, **{"from": frm}, to=to, type=typ, payload=payload, password=password,
             username=username, version=version)
    return json.dumps(d, separators=(",", ":")).replace("/", "\\/")


def envelopes():
    turn = '{"ice_password":"p","ice_username":"1700000000:123456789","ice_url":"turn:127.0.0.1:3478",' \
           '"DesktopWidth":1920,"DesktopHeight":1080.0,"MultipleMonitorsCount":2,"CurrentMonitor":0,' \
           '"MultipleMonitors":[{"Primary":true,"Left":0,"Top":0,"Width":1920,"Height":1080}]}'
    seeds = {
        "join": envelope("join", "123456789", payload="123456789", password="secret"),
        "joined": envelope("joined"),
        "init": envelope("message", "987654321", "123456789", "init", "", "host-password", "Anna [Android]", "40"),
        "turn": envelope("message", "987654321", "123456789", "turn", turn, "host-password", "Anna", "40"),
        "candidate": envelope("message", "987654321", "123456789", "candidate",
                              '{"label":0,"id":"0","candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"}',
                              "host-password"),
        "error": envelope("message", "987654321", "123456789", "error",
                          '{"type":"error","payload":"wrong_password"}'),
        "publicturn": envelope("publicturn", typ="newconnection", payload=turn),
        "escapes": '{"msg":"message","from":"1\\/2","username":"Gr\\u00FC\\u00DFe \\uD83D\\uDE00","version":1e3}',
        "not-an-object": "[1,2,3]",
        "no-msg": '{"from":"123"}',
    }
    for name, text in seeds.items():
        write("envelope_read", name, text)
    fields = [b"message", b"123456789", b"987654321", b"offer", b'{"type":"offer","sdp":"v=0\\r\\n"}',
              "pässword".encode(), b"\xff\xfe broken \xc3", b"40"]
    write("envelope_roundtrip", "eight-fields", b"\0".join(fields))
    write("envelope_roundtrip", "controls-and-slashes", b"a/b\0\x01\x1f\x7f\0\"\\\0\xf0\x9f\x98\x80")


def lines():
    join = envelope("join", "123456789", payload="123456789", password="secret").encode()
    relay = envelope("message", "123456789", "987654321", "init", "", "pw").encode()
    stream = join + b"\r\n" + b"p\n" + relay + b"\r\n" + b"x" * 300 + b"\n" + b"half line"
    for harness in ("server_session", "client_lines"):
        write(harness, "join-keepalive-relay", bytes([200, 5, 17]) + stream)
        write(harness, "cr-lf-edges", bytes([0, 1, 2]) + b"\r\n\r\r\n" + b"a" * 8 + b"\r\n" + b"b" * 9 + b"\n")


def dispatcher():
    host = bytes([0b0000_0000])
    viewer = bytes([0b0000_0001])
    write("dispatcher", "host-input", host + b"\0".join([b"x720y450", b"L", b"l", b"K16", b"k16", b"ca", b"W-120",
                                                       b"R", b"r", b"M", b"m", b"X10Y-5", b"Kx12y34"]))
    write("dispatcher", "host-commands", host + b"\0".join([b"CONTROL6", b"CONTROLx", b"ZOOMIN", b"CHAThello",
                                                          b"CLIPBRDtext", b"SPEAK", b"DISCONNECT",
                                                          b"LOCKSCREEN_OFF", b"FILE12:abc;name.txt"]))
    write("dispatcher", "viewer", viewer + b"\0".join([b"C3", b"C14", b"C99", b"NOSPEAK", b"DEMONSTRATION_ON",
                                                      b"RECONNECT", b"x1y1"]))
    write("dispatcher", "view-only-host", bytes([0b0000_0010]) + b"x1y1\0CONTROL5\0ZOOMOUT")
    write("dispatcher", "receiving", bytes([0b0000_1000]) + b"DISCONNECT\0\xff\xfe")


def settings():
    plain = b"".join([
        i32(1), s16("123456789"), s16("fuzz-machine"), b"\x00", b"\x01", b"\x00", s16("static-password"),
        s16("Reception desk"), s16("Anna (987654321)\nBob (111222333)\n"), b"\x01", s16("987654321\n"),
        i32(10) + i32(20) + i32(1290) + i32(820), b"\x00", b"\x00" * 14, s16("de"), b"\x01", b"\x01",
    ])
    write("settings", "plain", plain)
    write("settings", "scrambled", scramble(plain))
    write("settings", "other-machine", plain.replace("fuzz-machine".encode("utf-16-le"),
                                                     "elsewhere-xx".encode("utf-16-le")))
    write("settings", "huge-count", i32(1) + i32(0x7FFFFFFF) + b"\x00" * 8)


def translation():
    rows = ["English", "Deutsch", "en", "de", "Connect...", "Verbinden...", "Connections: %s", "Verbindungen: %s"]
    write("translation", "two-languages", "\ufeff2\r\n" + "\r\n".join(rows) + "\r\n")
    write("translation", "utf16", ("\ufeff2\n" + "\n".join(rows)).encode("utf-16-le"))
    write("translation", "short", "3\nEnglish\nDeutsch\n")
    write("translation", "not-a-number", " x2\nEnglish\n")
    # A code twice in other letter cases, an empty cell, a key twice, the
    # harness's own stranger as a key, and lines left over after the last row.
    write("translation", "duplicates", "3\nEnglish\nDeutsch\nFran\u00e7ais\nen\nDE\nde\n"
          "Connect...\n\nConnecter...\nConnect...\nVerbinden\nX\nnot a key \u00eb\nkein\n\nleft\nover\n")


def branding():
    write("branding", "two-lines", "Call ACME: 555 0100\nlogo.png\n")
    write("branding", "resource-logo", "\ufeffx\r\n:/qt-project.org/logo.png\r\n")
    write("branding", "absolute-logo", "Support\r/usr/share/logo.png\rmore")
    write("branding", "one-line", "only contact")


def sdp():
    offer = ("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 video1 application2\r\n"
             "m=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\nc=IN IP4 0.0.0.0\r\na=mid:audio0\r\n"
             "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\na=rtpmap:103 ISAC/16000\r\n"
             "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 110 11\r\na=mid:video1\r\na=rtpmap:96 VP9/90000\r\n"
             "a=rtpmap:98 VP8/90000\r\na=fmtp:98 max-fr=30\r\na=rtpmap:11 H264/90000\r\na=fmtp:110 apt=11\r\n"
             "a=fmtp:11 packetization-mode=1\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n")
    write("sdp", "vp8-video", bytes([0, 20]) + offer.encode())
    write("sdp", "h264-pt-11", bytes([2, 3]) + offer.encode())
    write("sdp", "opus-audio", bytes([3 | 8, 1]) + offer.encode())
    write("sdp", "double-spaces", bytes([0, 0]) + b"m=video  9 RTP/SAVPF 96  98 \na=rtpmap:98 VP8/90000\n")


def address_book():
    def record(*fields):
        return "".join("^%d%s" % (i + 1, f) for i, f in enumerate(fields)) + "^8"
    plain = b"".join([
        i32(1), s16("bookpass"), i32(2),
        s16(record("Friends", "", "", "", "", "", "")), i32(2),
        s16(record("Anna", "123456789", "partner-pw", "anna@example.com", "555", "", "note")),
        s16(record("Bob", "987654321", "", "", "", "", "")),
        s16(record("Work", "", "", "", "", "", "")), i32(0),
    ])
    write("address_book", "two-groups", plain)
    write("address_book", "scrambled", scramble(plain))
    write("address_book", "no-password", i32(1) + i32(0) + i32(0))
    write("address_book", "damaged-body", plain[:40])


def transfer():
    # An input: role bits (1 = viewer, 2 = view-only), the file operations
    # that fail (bit k: the k-th, counting modulo 8), then operations: the
    # low nibble what (0 a message ending in NUL, 1 files chosen, 2 folder
    # chosen, 3 a batch, 4 Abort, 5 file ready, 6 file unreadable, 7 digest
    # ready, 8 a tick, 9 current partner), bits 4-5 the partner, bit 6 a flag.
    def msg(text, peer=0):
        return bytes([0 | peer << 4]) + (text if isinstance(text, bytes) else text.encode()) + b"\0"
    eof, abort = b"\x17\x62\x16\xc8", b"\x58\x01\x07\xd3"
    digest = "0123456789ABCDEF0123456789ABCDEF"
    ready = lambda size_index: bytes([5, size_index])
    verdict = lambda match: bytes([7 | (64 if match else 0)])
    tick = lambda half_seconds: bytes([8, half_seconds])
    folder = bytes([2 | 64])
    receive = folder + msg("FILE20:%s;dir/a b.txt" % digest) + msg("abcdefghij") + msg("klmnopqrst") + msg(eof)
    write("transfer", "receive-folder", bytes([0, 0]) + receive + verdict(True) + msg("DIRECTORYdir/empty") +
          msg("OPENDOCSDIR"))
    write("transfer", "receive-corrupted", bytes([1, 0]) + receive + verdict(False))
    write("transfer", "receive-other-partner-meanwhile", bytes([0, 0]) + folder +
          msg("FILE4:%s;x" % digest) + msg("ab") + msg("zz", 1) + msg("cd") + msg(eof) + verdict(True))
    write("transfer", "receive-disk-full", bytes([0, 0b10]) + receive)
    write("transfer", "receive-timeout", bytes([1, 0]) + folder + msg("FILE9:%s;t" % digest) + msg("abc") +
          tick(20) + tick(255))
    write("transfer", "receive-abort", bytes([0, 0]) + folder + msg("FILE9:%s;t" % digest) + msg("abc") +
          bytes([4]) + msg("def"))
    write("transfer", "sender-aborts", bytes([0, 0]) + folder + msg("FILE9:%s;t" % digest) + msg("abc") +
          msg(abort))
    write("transfer", "unsafe-names", bytes([0, 0]) + b"".join(
        folder + msg("FILE1:%s;%s" % (digest, name)) for name in
        ("../x", "/etc/passwd", "a\\..\\b", "a/./.", "dir/", "nul\x01", "x" * 256, "99999999999999999999")) +
        msg("DIRECTORY../up") + msg("FILE1:%s;CORVANEPRINTER.PDF" % digest, 1))
    write("transfer", "printer-file", bytes([0, 0]) + msg("FILE3:%s;CORVANEPRINTER.PDF" % digest) + msg("pdf") +
          msg(eof) + verdict(True))
    send = bytes([1]) + msg("DIRSELECTED") + bytes([3]) + b"a.txt\nsub/b.bin\nsub/\0"
    write("transfer", "send-batch", bytes([1, 0]) + send + ready(4) + msg("D") * 3 + msg("COMPLETE") +
          ready(0) + msg("D") + msg("CORRUPTED"))
    write("transfer", "send-abort-and-replies", bytes([1, 0]) + send + ready(5) + msg("D") + bytes([4]) +
          msg("D") + msg("D", 1) + msg("ABORT"))
    write("transfer", "send-read-error", bytes([1, 0b1]) + send + ready(6) + msg("D") + msg("D"))
    write("transfer", "send-unreadable-and-timeout", bytes([1, 0]) + send + bytes([6 | 64, 6]) + ready(9) +
          tick(200) + tick(255))
    # A viewer that fetches the host's files starts sending its own; the
    # host's next header comes between two files of the viewer's batch.
    write("transfer", "header-during-own-batch", bytes([1, 0]) + folder + bytes([1]) + msg("DIRSELECTED") +
          bytes([3]) + b"mine\0" + msg("FILE3:%s;theirs" % digest) + ready(1) + msg("D") * 2 + msg("COMPLETE"))
    write("transfer", "get-file", bytes([0, 0]) + msg("GETFILE") + msg("SELECTDIR", 1) + bytes([1 | 16]) +
          msg("DIRSELECTED") + bytes([3]) + b"x\0" + ready(1) + msg("D") * 2 + msg("COMPLETE"))


def binding_log():
    import hashlib
    import zlib

    def record(body):
        return b"%08x %s\n" % (zlib.crc32(body) & 0xFFFFFFFF, body)

    def bound(ident, day):
        return record(b"b %s %s %d" % (ident, hashlib.sha256(ident).hexdigest().encode(), day))

    good = bound(b"111222333", 20000) + record(b"u 111222333 20010") + bound(b"444", 20001) + record(b"x 444")
    legacy = b"555 " + hashlib.sha256(b"555").hexdigest().encode() + b"\n"
    flipped = bytearray(bound(b"666", 20002))
    flipped[20] ^= 1
    # First byte: flags (bit 0: also through the store); then two chunk sizes.
    for flags in (0, 1):
        write("binding_log", "good-records-%d" % flags, bytes([flags, 7, 40]) + good)
        write("binding_log", "damaged-and-cut-%d" % flags,
              bytes([flags, 3, 1]) + good + bytes(flipped) + bound(b"777", 20003)[:30] + bound(b"888", 20003)
              + b"junk\n" + bound(b"999", 20004)[:50])
        write("binding_log", "older-server-%d" % flags, bytes([flags, 47, 2]) + legacy + good)
    write("binding_log", "over-long", bytes([0, 47, 47]) + b"z" * 900 + bound(b"123", 20000))


if __name__ == "__main__":
    envelopes()
    lines()
    dispatcher()
    settings()
    translation()
    branding()
    sdp()
    address_book()
    transfer()
    binding_log()

#!/usr/bin/env python3
"""A desktop notification service of the tests' own: it owns
org.freedesktop.Notifications on the session bus it is given and prints
every Notify call as one JSON line ({"app", "summary", "body"}) on standard
output. Prints "ready" once the name is owned."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.count = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.count += 1
        print(json.dumps({"app": str(app), "summary": str(summary), "body": str(body)}), flush=True)
        return dbus.UInt32(self.count)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "corvane-tests", "1", "1.2")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = dbus.service.BusName(NAME, bus, do_not_queue=True)
    recorder = Recorder(bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, recorder


if __name__ == "__main__":
    sys.exit(main())

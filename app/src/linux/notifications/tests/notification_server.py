#!/usr/bin/python3
"""A desktop notification server for tests, on the session bus.

usage: notification_server.py RECORD_FILE [--never-answer]

Owns org.freedesktop.Notifications and appends one JSON line per Notify call
({"app_name", "summary", "body"}) to RECORD_FILE. Writes {"ready": true}
first, once the name is owned. With --never-answer it owns the name but
leaves every call unanswered.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

record_path = sys.argv[1]
never_answer = "--never-answer" in sys.argv[2:]
unanswered = []
next_id = [1]


def record(entry):
    with open(record_path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def on_call(connection, sender, path, interface, method, params, invocation):
    if never_answer:
        unanswered.append(invocation)  # kept, so it is never answered
        return
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "zolve", "1", "1.2")))
    elif method == "Notify":
        app_name, _, _, summary, body = params.unpack()[:5]
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        next_id[0] += 1
        record({"app_name": app_name, "summary": summary, "body": body})
    else:
        invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


def on_name(connection, name):
    record({"ready": True})


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *_: loop.quit())
loop.run()

#!/usr/bin/python3
"""A Secret Service for tests that owns the name and never answers.

usage: silent_secret_service.py READY_FILE

Owns org.freedesktop.secrets with the service object at
/org/freedesktop/secrets; every method call on it is kept unanswered.
Writes "ready" to READY_FILE once the name is owned.
"""

import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
  </interface>
</node>
"""

held = []


def on_call(connection, sender, path, interface, method, parameters, invocation):
    held.append(invocation)


def main():
    ready_file = sys.argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_bus(connection, name):
        connection.register_object(
            "/org/freedesktop/secrets", node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        with open(ready_file, "w") as out:
            out.write("ready\n")

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The tray as a StatusNotifier host sees it, over the session bus: the items
sni_watcher.py recorded, an item's title, its menu's top level over dbusmenu,
and a click on one of its entries. Imported by the tests' drivers, or run:

usage: sni_host.py items          the registered items, oldest first
       sni_host.py title          the newest item's title
       sni_host.py menu           its menu's entries: id, label, enabled
       sni_host.py click LABEL    clicks its entry labelled LABEL

An item is "BUS_NAME/OBJECT/PATH", as the watcher lists it.
"""

import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class TrayError(Exception):
    pass


def _call(destination, path, interface, method, parameters, reply_type=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        return bus.call_sync(destination, path, interface, method, parameters,
                             GLib.VariantType(reply_type) if reply_type else None,
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()
    except GLib.Error as error:
        raise TrayError(f"{interface}.{method} on {destination}{path}: {error.message}") from None


def _property(destination, path, interface, name):
    (value,) = _call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", (interface, name)), "(v)")
    return value


def _split(item):
    name, _, path = item.partition("/")
    return name, "/" + path


def items():
    """The items that registered with the watcher, oldest first."""
    return list(_property(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems"))


def newest_item():
    listed = items()
    if not listed:
        raise TrayError("no tray item has registered")
    return listed[-1]


def title(item):
    return _property(*_split(item), ITEM, "Title")


def menu(item):
    """The top level of the item's menu: (id, label, enabled) for each entry."""
    name, path = _split(item)
    menu_path = _property(name, path, ITEM, "Menu")
    _, (_, _, children) = _call(name, menu_path, MENU, "GetLayout",
                                GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    # dbusmenu leaves out a property at its default (enabled: true).
    return [(entry_id, properties.get("label", ""), properties.get("enabled", True))
            for entry_id, properties, _ in children]


def click(item, label):
    """Clicks the enabled entry labelled LABEL, as a host does on a user's click."""
    entry = next((e for e in menu(item) if e[1] == label), None)
    if entry is None or not entry[2]:
        raise TrayError(f"no enabled tray entry {label!r} in {menu(item)}")
    name, path = _split(item)
    menu_path = _property(name, path, ITEM, "Menu")
    _call(name, menu_path, MENU, "Event",
          GLib.Variant("(isvu)", (entry[0], "clicked", GLib.Variant("i", 0), 0)))


def main():
    command = sys.argv[1:2]
    try:
        if command == ["items"]:
            for item in items():
                print(item)
        elif command == ["title"]:
            listed = items()
            if listed:
                print(title(listed[-1]))
        elif command == ["menu"]:
            for entry in menu(newest_item()):
                print(*entry, sep="\t")
        elif command == ["click"] and len(sys.argv) == 3:
            click(newest_item(), sys.argv[2])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except TrayError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

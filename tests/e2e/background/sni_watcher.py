#!/usr/bin/env python3
"""A StatusNotifierWatcher and host for tests, as a panel is one: it owns
org.kde.StatusNotifierWatcher on the session bus, takes the items that
register, follows their names, and writes one JSON line per happening to the
log file it is given (ready, registered, unregistered, and every signal an
item sends). Runs until it is ended with SIGTERM.

  sni_watcher.py LOG_FILE [MODE]

MODE plays a panel that works ("good", the default) or one that doesn't:
"refuse" answers every registration with an error, "silent" never answers
one, "no-host" takes items while no host is registered. SIGUSR1 registers a
host (StatusNotifierHostRegistered), SIGUSR2 lets it go
(StatusNotifierHostUnregistered, as KDE's watcher says it).
"""

import json
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    mode = sys.argv[2] if len(sys.argv) > 2 else "good"
    host = {"registered": mode != "no-host"}
    unanswered = []  # kept, so the calls stay open
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = {}  # "bus-name/path" -> (name watch, signal subscription)
    loop = GLib.MainLoop()

    def write(**entry):
        log.write(json.dumps(entry) + "\n")

    def on_signal(_connection, sender, path, interface, member, parameters, item):
        write(event="signal", item=item, interface=interface, member=member, args=parameters.unpack())

    def forget(item):
        watch, subscription = items.pop(item)
        Gio.bus_unwatch_name(watch)
        connection.signal_unsubscribe(subscription)
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemUnregistered",
                               GLib.Variant("(s)", (item,)))
        write(event="unregistered", item=item)

    def on_method(_connection, sender, _path, _interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem" and mode == "refuse":
            write(event="refused", sender=sender)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "This panel takes no items.")
            return
        if method == "RegisterStatusNotifierItem" and mode == "silent":
            write(event="unanswered", sender=sender, service=parameters.unpack()[0])
            unanswered.append(invocation)
            return
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            item = name + path
            if item in items:
                forget(item)
            watch = Gio.bus_watch_name_on_connection(connection, name, Gio.BusNameWatcherFlags.NONE, None,
                                                     lambda *_: item in items and forget(item))
            subscription = connection.signal_subscribe(sender, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                                       on_signal, item)
            items[item] = (watch, subscription)
            write(event="registered", item=item, name=name, path=path, sender=sender)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def on_property(_connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", host["registered"])
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", info, on_method, on_property, None)
    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: write(event="ready"), lambda *_: loop.quit())
    def set_host(registered):
        host["registered"] = registered
        member = "StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered"
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, member, None)
        write(event="host", registered=registered)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: set_host(True))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: set_host(False))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()


if __name__ == "__main__":
    main()

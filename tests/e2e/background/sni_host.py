"""The test's side of a StatusNotifierItem tray: starts and stops the
watcher process (sni_watcher.py) on a desktop's private bus, reads what it
logged, and talks to the registered item itself: its properties, its
exported menu (com.canonical.dbusmenu) and its methods."""

import importlib.util
import json
import pathlib
import shutil
import signal
import subprocess
import sys
import time

from desktop import wait_until

HERE = pathlib.Path(__file__).resolve().parent
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def python_with_gi():
    """This interpreter when it has the system's GObject bindings, else the system's own."""
    if importlib.util.find_spec("gi") is not None:
        return sys.executable
    return shutil.which("python3", path="/usr/bin") or sys.executable


class SniHost:
    def __init__(self, desktop):
        self.desktop = desktop
        self.process = None
        self.log = None
        self._bus = None

    @property
    def bus(self):
        """A connection of the test's own, for talking to items (needs the GObject bindings here)."""
        if self._bus is None:
            from gi.repository import Gio
            self._bus = Gio.DBusConnection.new_for_address_sync(
                self.desktop.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        return self._bus

    def start(self, mode="good"):
        """Starts the watcher and waits until it owns its name; a new log each time.
        The mode is sni_watcher.py's: "good", "refuse", "silent" or "no-host"."""
        self.log = self.desktop.home / f"sni-watcher-{time.monotonic_ns()}.log"
        self.log.touch()
        self.process = subprocess.Popen([python_with_gi(), str(HERE / "sni_watcher.py"), str(self.log), mode],
                                        env=self.desktop.env(), stdout=subprocess.DEVNULL)
        self.desktop.processes.append(self.process)
        wait_until(lambda: self.entries("ready"), "the tray's watcher to take its name")

    def set_host(self, registered):
        """A host registers with the watcher, or goes; waits until the watcher has said so."""
        before = len(self.entries("host"))
        self.process.send_signal(signal.SIGUSR1 if registered else signal.SIGUSR2)
        wait_until(lambda: len(self.entries("host")) > before, "the watcher to tell of its host")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def entries(self, event=None):
        lines = self.log.read_text().splitlines() if self.log and self.log.exists() else []
        entries = [json.loads(line) for line in lines if line.endswith("}")]
        return [entry for entry in entries if event is None or entry["event"] == event]

    def items(self):
        """The items registered now, as "name/path"."""
        live = []
        for entry in self.entries():
            if entry["event"] == "registered":
                live.append(entry["item"])
            elif entry["event"] == "unregistered" and entry["item"] in live:
                live.remove(entry["item"])
        return live

    def signals(self, member):
        return [entry for entry in self.entries("signal") if entry["member"] == member]

    def wait_for_item(self):
        [item] = wait_until(self.items, "our item to register with the tray")
        name, _, path = item.partition("/")
        return Item(self.bus, name, "/" + path)


class Item:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path

    def call(self, path, interface, method, signature=None, args=()):
        from gi.repository import Gio, GLib
        parameters = GLib.Variant(f"({signature})", args) if signature else None
        answer = self.bus.call_sync(self.name, path, interface, method, parameters, None,
                                    Gio.DBusCallFlags.NO_AUTO_START, 30000, None)
        return answer.unpack() if answer is not None else None

    def properties(self):
        (values,) = self.call(self.path, "org.freedesktop.DBus.Properties", "GetAll", "s", (ITEM,))
        return values

    def activate(self):
        self.call(self.path, ITEM, "Activate", "ii", (0, 0))

    def secondary_activate(self):
        self.call(self.path, ITEM, "SecondaryActivate", "ii", (0, 0))

    def context_menu(self):
        self.call(self.path, ITEM, "ContextMenu", "ii", (10, 10))

    def provide_activation_token(self, token):
        self.call(self.path, ITEM, "ProvideXdgActivationToken", "s", (token,))

    def menu_path(self):
        return self.properties()["Menu"]

    def layout(self):
        """(revision, [(id, properties)] of the top level, in order)."""
        revision, (_, _, children) = self.call(self.menu_path(), MENU, "GetLayout", "iias", (0, -1, []))
        return revision, [(child_id, props) for child_id, props, _ in children]

    def menu(self):
        """The menu as a host shows it: labels, "-" for separators."""
        _, children = self.layout()
        return [("-" if props.get("type") == "separator" else props.get("label")) for _, props in children]

    def click(self, label):
        """Sends the "clicked" event to the item with this label, as a host does when it is chosen."""
        _, children = self.layout()
        from gi.repository import GLib
        [item_id] = [child_id for child_id, props in children if props.get("label") == label]
        self.call(self.menu_path(), MENU, "Event", "isvu", (item_id, "clicked", GLib.Variant("s", ""), 0))

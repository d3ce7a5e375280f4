#!/usr/bin/env python3
"""End-to-end tests of the program in a Wayland session: the real test build
with GTK's Wayland backend (no X display at all) under a real Wayland
compositor (weston with its headless backend), on a private session bus
with a StatusNotifierWatcher (sni_host.py) as the panel and a notification
daemon (dunst, started by D-Bus on demand).

  WaylandTray      a start in the tray: the item, its left click opens the window, a check
                   from its menu shows its notification, quit
  WaylandInstance  single instance: a second start (with its activation token) brings the window
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "shell"))
sys.path.insert(0, str(HERE))
from desktop import Desktop, ShellError, wait_until  # noqa: E402
from sni_host import SniHost  # noqa: E402

OPTIONS = None
SOCKET = "velm-wayland-0"


@unittest.skipUnless(shutil.which("weston") and shutil.which("dunst"), "needs weston and dunst")
class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(window_manager=False)
        self.addCleanup(self.desktop.close)
        data = self.desktop.home / "localappdata" / "app.quor.velm" / "data"
        data.mkdir(parents=True)
        (data / "prefs.json").write_text('{\n  "notify": true,\n  "announced": []\n}')
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--idle-time=0"],
                                  env=self.desktop.env(DISPLAY=""), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.desktop.processes.append(weston)
        wait_until(lambda: (self.desktop.home / "runtime" / SOCKET).exists(), "the compositor's socket")
        self.host = SniHost(self.desktop)
        self.host.start()
        config = self.desktop.home / "config" / "dunst"
        config.mkdir(parents=True)
        shutil.copy(HERE.parent / "tray" / "dunstrc-markup-full", config / "dunstrc")

    def wayland_env(self, **extra):
        # No X display at all: GTK must use Wayland.
        return {"DISPLAY": "", "GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": SOCKET, **extra}

    def start_program(self, *args):
        program = self.desktop.start(OPTIONS.program, *args, **self.wayland_env())
        self.addCleanup(lambda: self.print_stderr_on_failure(program))
        return program

    def print_stderr_on_failure(self, program):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and (result.failures or result.errors) and program.stderr():
            print(f"--- standard error:\n{program.stderr()}", file=sys.stderr)

    def dunstctl(self, *args):
        return self.desktop.run_tool("dunstctl", *args)

    @staticmethod
    def wait_for_window(program):
        return wait_until(lambda: next((w for w in program.windows() if w["label"] == "main"), None), "the window")

    @staticmethod
    def page_loaded(program):
        try:
            return program.eval("return location.protocol === 'velm:' && document.readyState === 'complete';")
        except ShellError:
            return False


class WaylandTray(WaylandTest):
    def test_the_tray_item_opens_the_window_and_quits(self):
        program = self.start_program("--background")
        item = self.host.wait_for_item()
        self.assertEqual(item.properties()["Title"], "quor Velm")
        self.assertEqual(program.windows(), [])
        self.assertEqual(program.request("tray")["tooltips"], [])  # no XEmbed icon under Wayland

        item.provide_activation_token("token-of-the-panel")
        item.activate()
        window = self.wait_for_window(program)
        self.assertEqual(window["title"], "quor Velm")
        wait_until(lambda: self.page_loaded(program), "the page in the window")

        # "Check for updates now": quor.example does not resolve here, and the notification says so.
        # (The daemon draws on the session's X display; the program itself speaks only D-Bus to it.)
        item.click("Check for updates now")
        wait_until(lambda: self.dunstctl("count", "displayed").strip() not in ("", "0"), "the notification")
        self.dunstctl("close-all")
        history = wait_until(lambda: json.loads(self.dunstctl("history") or "{}").get("data", [[]])[0], "the history")
        self.assertEqual(history[0]["summary"]["data"], "Couldn't check for updates")

        # A panel that asks the program to show its menu: nothing to show it against under
        # Wayland (panels there show the exported menu), and the program carries on.
        item.context_menu()
        self.assertEqual(program.request("tray")["menu"], None)
        self.assertIsNone(program.process.poll())

        item.click("Quit")
        self.assertEqual(program.wait(), 0)


class WaylandInstance(WaylandTest):
    def test_a_second_start_brings_the_window_and_ends(self):
        program = self.start_program("--background")
        self.host.wait_for_item()
        second = self.desktop.start(OPTIONS.program, control=False,
                                    **self.wayland_env(XDG_ACTIVATION_TOKEN="token-of-the-second-start"))
        self.assertEqual(second.wait(), 0)
        self.wait_for_window(program)
        wait_until(lambda: self.page_loaded(program), "the page in the window")
        # Again while the window is open: still one window, and the second start ends with 0.
        again = self.desktop.start(OPTIONS.program, "--background", control=False, **self.wayland_env())
        self.assertEqual(again.wait(), 0)
        self.assertEqual([w["label"] for w in program.windows()], ["main"])
        self.assertIsNone(program.process.poll())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

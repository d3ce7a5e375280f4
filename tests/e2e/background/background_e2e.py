#!/usr/bin/env python3
"""End-to-end tests of the program's background mode: the real test build on
a virtual display with a window manager, an XEmbed tray (trayer) and a private
session bus, driven with the real pointer and keyboard (xdotool).

  TrayIcon          with notifications on: the icon, its clicks, its menu, staying alive, the startup entry,
                    and a start that a locked registry file does not hold up
  BackgroundStart   a start with "--background": only the icon, and a second start brings the window
  NotificationsOff  with notifications off: no icon, no startup entry, closing the window ends the program
  LightTray         in the tray without a window: no web engine processes until a window needs them
"""

import argparse
import fcntl
import os
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "shell"))
from desktop import WEB_ENGINE_MODULE, Desktop, wait_until  # noqa: E402
from web_processes import kill_web_processes_as_they_start, web_processes_of  # noqa: E402

OPTIONS = None
AWAY_FROM_TRAY = ("700", "600")  # where the pointer touches none of our windows


def prefs_text(notify):
    return '{\n  "notify": ' + ("true" if notify else "false") + ',\n  "announced": []\n}'


@unittest.skipUnless(shutil.which("trayer") and shutil.which("xdotool"), "needs trayer and xdotool")
class BackgroundTest(unittest.TestCase):
    notify = True
    # The desktop's tray: "xembed" (trayer on the display), "sni" (a
    # StatusNotifierWatcher on the bus, sni_host.py) or None (no tray at all).
    tray = "xembed"

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        data = self.desktop.home / "localappdata" / "app.quor.velm" / "data"
        data.mkdir(parents=True)
        (data / "prefs.json").write_text(prefs_text(self.notify))
        if self.tray == "xembed":
            self.start_xembed_tray()
        elif self.tray == "sni":
            from sni_host import SniHost
            self.host = SniHost(self.desktop)
            self.host.start()
        self.move_pointer(*AWAY_FROM_TRAY)

    def start_xembed_tray(self):
        tray = self.desktop.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                                  "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
                                  "--transparent", "false", control=False)
        self.addCleanup(lambda: self.print_stderr_on_failure(tray))
        wait_until(lambda: self.tray_panel_present(), "the tray to take its place")

    def print_stderr_on_failure(self, program):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and (result.failures or result.errors) and program.stderr():
            print(f"--- standard error of {program.process.args[0]}:\n{program.stderr()}", file=sys.stderr)

    def start_program(self, *args, **extra_env):
        program = self.desktop.start(OPTIONS.program, *args, **extra_env)
        self.addCleanup(lambda: self.print_stderr_on_failure(program))
        return program

    def second_start(self, *args):
        second = self.desktop.start(OPTIONS.program, *args, control=False)
        return second.wait()

    # ---- the tray, seen from the X server ----

    def tree(self):
        return self.desktop.run_tool("xwininfo", "-root", "-tree").splitlines()

    def tray_panel_present(self):
        return any('("panel" "trayer")' in line for line in self.tree())

    def icon_geometry(self):
        """Width, height and screen position of our window embedded in the tray's panel, or None."""
        lines = self.tree()
        for index, line in enumerate(lines):
            if '("panel" "trayer")' not in line:
                continue
            depth = len(line) - len(line.lstrip())
            for inner in lines[index + 1:]:
                if inner.strip() and len(inner) - len(inner.lstrip()) <= depth:
                    break
                if '"app.quor.velm"' in inner:
                    match = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", inner)
                    width, height, x, y = map(int, match.groups())
                    return (width, height, x, y) if width > 1 and height > 1 else None
        return None

    def wait_for_icon(self):
        return wait_until(self.icon_geometry, "the icon in the tray")

    def visible_windows_of_ours(self):
        return set(self.desktop.run_tool("xdotool", "search", "--onlyvisible", "--classname", "app.quor.velm").split())

    def managed_windows_of_ours(self):
        """Our top-level windows that the window manager shows (only those carry a WM_STATE)."""
        return {xid for xid in self.desktop.run_tool("xdotool", "search", "--classname", "app.quor.velm").split()
                if "window state: Normal" in self.desktop.xprop("-id", xid, "WM_STATE")}

    def move_pointer(self, x, y):
        self.desktop.run_tool("xdotool", "mousemove", "--sync", str(x), str(y))

    def click_icon(self, button):
        width, height, x, y = self.wait_for_icon()
        self.move_pointer(x + width // 2, y + height // 2)
        self.desktop.run_tool("xdotool", "click", str(button))

    def choose_from_menu(self, keys):
        """Opens the icon's menu with the right button and picks an item with the keyboard."""
        before = self.visible_windows_of_ours()
        self.click_icon(3)
        wait_until(lambda: self.visible_windows_of_ours() - before, "the tray menu to open")
        self.desktop.run_tool("xdotool", "key", *keys, "Return")
        self.move_pointer(*AWAY_FROM_TRAY)

    def close_window(self, program):
        self.assertTrue(program.request("close"))
        wait_until(lambda: program.windows() == [], "the window to close")


class TrayIcon(BackgroundTest):
    def test_the_icon_brings_the_window_back_and_quit_ends_the_program(self):
        program = self.start_program()
        first = program.wait_for_window()
        program.wait_for_page()
        self.wait_for_icon()

        # Closing leaves the program in the tray; a left click there brings a new window.
        self.close_window(program)
        self.click_icon(1)
        self.move_pointer(*AWAY_FROM_TRAY)
        second = program.wait_for_window()
        self.assertNotEqual(second["xid"], first["xid"])
        self.assertIsNone(program.process.poll())

        # Again, through the menu's first item, "Open quor Velm".
        self.close_window(program)
        self.choose_from_menu(["Down"])
        program.wait_for_window()
        self.assertIsNone(program.process.poll())

        # The last item, "Quit", ends the program with status 0 while its window is open.
        self.choose_from_menu(["Up"])
        self.assertEqual(program.wait(), 0)

    def test_a_page_that_keeps_dying_is_given_up_and_the_icon_opens_it_afresh(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        self.wait_for_icon()
        program.eval("window.keepMe = 'old page'; return true;")
        self.assertEqual(len(kill_web_processes_as_they_start(program, deaths=5)), 5)
        wait_until(lambda: "quor Velm: the page's web process ended 5 times" in program.stderr(),
                   "the line that the page was given up")
        self.assertEqual(web_processes_of(program), [])
        self.assertIsNone(program.process.poll())

        # The icon still answers: its left click opens the window, now with a fresh page.
        self.wait_for_icon()
        self.click_icon(1)
        self.move_pointer(*AWAY_FROM_TRAY)
        program.wait_for_page(ready="window.keepMe === undefined && document.title === 'quor Velm'")
        self.assertEqual([w["xid"] for w in program.windows()], [window["xid"]])
        self.assertEqual(program.stderr().count("quor Velm:"), 1)

    def test_each_start_writes_the_startup_entry_for_this_program_with_background(self):
        program = self.start_program()
        program.wait_for_window()
        entry = self.desktop.home / "config" / "autostart" / "quor Velm.desktop"
        text = wait_until(lambda: entry.exists() and entry.read_text(), "the startup entry")
        exec_lines = [line for line in text.splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_lines, [f'Exec="{os.path.realpath(OPTIONS.program)}" "--background"'])
        registry = (self.desktop.home / "config" / "app.quor.velm" / "registry" / "HKEY_CURRENT_USER.reg").read_text()
        self.assertIn(r"[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]", registry)
        self.assertIn("--background", registry)

    def test_a_registry_file_locked_by_another_process_holds_up_neither_window_nor_icon(self):
        # This test's own process holds the lock, as a stuck second program would.
        registry = self.desktop.home / "config" / "app.quor.velm" / "registry"
        registry.mkdir(parents=True)
        lock = open(registry / "HKEY_CURRENT_USER.reg.lock", "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        program = self.start_program()
        program.wait_for_window()
        self.wait_for_icon()
        self.assertIsNone(program.process.poll())
        # The startup entry was given up, not written behind the lock's back.
        self.assertFalse((registry / "HKEY_CURRENT_USER.reg").exists())
        self.assertFalse((self.desktop.home / "config" / "autostart" / "quor Velm.desktop").exists())


class BackgroundStart(BackgroundTest):
    def test_a_background_start_shows_only_the_icon_and_a_second_start_brings_the_window(self):
        program = self.start_program("--background")
        self.wait_for_icon()
        # The window would have been made before the icon could embed, so none comes now.
        self.assertEqual(program.windows(), [])
        self.assertEqual(self.managed_windows_of_ours(), set())

        self.assertEqual(self.second_start(), 0)
        window = program.wait_for_window()
        program.wait_for_page()
        self.assertEqual(window["title"], "quor Velm")
        self.assertEqual(wait_until(self.managed_windows_of_ours, "the window on the screen"), {str(window["xid"])})

        self.choose_from_menu(["Up"])
        self.assertEqual(program.wait(), 0)


class NotificationsOff(BackgroundTest):
    notify = False

    def test_closing_the_window_ends_the_program_and_nothing_stays_behind(self):
        # "--background" only counts while notifications are on: the window comes all the same.
        program = self.start_program("--background")
        program.wait_for_window()
        program.wait_for_page()
        self.assertIsNone(self.icon_geometry())
        self.assertFalse((self.desktop.home / "config" / "autostart").exists())

        self.assertTrue(program.request("close"))
        self.assertEqual(program.wait(), 0)
        self.assertIsNone(self.icon_geometry())


def child_processes(pid):
    """The names of the process's children."""
    names = []
    for children in pathlib.Path(f"/proc/{pid}/task").glob("*/children"):
        for child in children.read_text().split():
            try:
                names.append(pathlib.Path(f"/proc/{child}/comm").read_text().strip())
            except OSError:
                pass  # ended meanwhile
    return sorted(names)


def web_engine_libraries(pid):
    """The web engine's libraries that the process has mapped."""
    maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
    return sorted({name for name in ("libwebkit2gtk-4.1", "libjavascriptcoregtk-4.1") if name in maps})


class LightTray(BackgroundTest):
    def test_the_web_engine_runs_only_while_a_window_needs_it(self):
        program = self.start_program("--background")
        self.wait_for_icon()
        program.windows()  # a round trip through the main loop, well after start-up
        self.assertEqual(child_processes(program.process.pid), [])
        # Not even loaded: the engine's libraries alone cost more memory than the rest of the program.
        self.assertEqual(web_engine_libraries(program.process.pid), [])

        for attempt in range(2):
            with self.subTest(attempt=attempt):
                self.assertEqual(self.second_start(), 0)
                program.wait_for_window()
                program.wait_for_page()
                running = child_processes(program.process.pid)
                self.assertTrue(any(name.startswith("WebKitWebProces") for name in running), running)
                self.assertEqual(web_engine_libraries(program.process.pid),
                                 ["libjavascriptcoregtk-4.1", "libwebkit2gtk-4.1"])
                # Closed while notifications are on: the program stays, the engine's processes go.
                self.close_window(program)
                wait_until(lambda: child_processes(program.process.pid) == [], "the web engine's processes to end")
                self.assertIsNone(program.process.poll())

    def test_a_window_gets_the_engine_of_the_build_that_is_running(self):
        # A package upgrade renames new files over the program's while it waits in the tray.
        folder = pathlib.Path(tempfile.mkdtemp(prefix="velm-upgraded-"))
        self.addCleanup(shutil.rmtree, folder, True)
        program_file = folder / pathlib.Path(OPTIONS.program).name
        shutil.copy2(OPTIONS.program, program_file)
        shutil.copy2(pathlib.Path(OPTIONS.program).parent / WEB_ENGINE_MODULE, folder / WEB_ENGINE_MODULE)
        program = self.desktop.start(program_file, "--background")
        self.addCleanup(lambda: self.print_stderr_on_failure(program))
        self.wait_for_icon()
        replacement = folder / "replacement"
        replacement.write_bytes(b"another build's engine")
        os.rename(replacement, folder / WEB_ENGINE_MODULE)

        self.assertEqual(self.desktop.start(program_file, control=False).wait(), 0)
        program.wait_for_window()
        program.wait_for_page()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

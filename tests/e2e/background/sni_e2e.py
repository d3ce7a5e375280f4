#!/usr/bin/env python3
"""End-to-end tests of the tray icon as a StatusNotifierItem: the real test
build on a virtual display with a window manager and a private session bus,
where a small StatusNotifierWatcher and host (sni_watcher.py, sni_host.py)
plays the desktop's panel: it takes our item, reads its properties and its
menu over com.canonical.dbusmenu, chooses items with "clicked" events and
calls Activate, SecondaryActivate and ContextMenu. And the desktop without
any tray.

  SniItem            the item's properties, its clicks, its menu, quit
  SniHostRestart     a panel that restarts gets the item again
  SniTrayLaunch      } the tray menu's actions, as under the XEmbed tray
  SniUpdateCheck     } (tray_actions_e2e.py), through the exported menu
  SniLaunchFails     }
  SniMenuUpdates     the exported menu is replaced only when the installed apps change
  NoTray             no tray: the start-up line, and the icon once a panel starts
  NoTrayThenXEmbed   no tray, then an XEmbed tray starts: the icon docks there
  WatcherFaults      a watcher that refuses the item, never answers, has no host
                     or goes away, beside an XEmbed tray: the icon stays there
  WatcherFaultsAlone the same without an XEmbed tray: the start-up line
  WatcherWait        while the icon waits for a watcher that never answers, notifications
                     switched off in the page leave no icon behind
  WatcherWaitAlone   the same wait without an XEmbed tray: "Quit" ends the program there
"""

import argparse
import json
import pathlib
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import background_e2e  # noqa: E402
import tray_actions_e2e  # noqa: E402
from background_e2e import BackgroundTest  # noqa: E402
from desktop import wait_until  # noqa: E402
from sni_host import Item, SniHost  # noqa: E402
from tray_actions_e2e import APPS, LaunchFails, TrayActionsTest, TrayLaunch, UpdateCheck, catalogue_text  # noqa: E402

ICON_PNG = HERE.parent.parent.parent / "icons" / "32x32.png"  # the program's built-in window icon
NO_TRAY_LINE = "quor Velm: couldn't create the tray icon: No system tray is running."
WATCHER_ANSWER_LIMIT = 3  # seconds the program gives a watcher to answer before it goes on without it


def argb_of_png(path):
    """The image's pixels as ARGB32 bytes in network order, and its width."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path)).add_alpha(False, 0, 0, 0)
    rgba = bytes(pixbuf.get_pixels())
    argb = bytearray(len(rgba))
    argb[0::4], argb[1::4], argb[2::4], argb[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    return pixbuf.get_width(), bytes(argb)


class SniMenuMixin:
    """Reads and chooses from the exported menu, as a panel does, in place of
    the XEmbed tray's pointer and keyboard."""

    tray = "sni"

    def wait_for_icon(self):
        self.item = self.host.wait_for_item()
        return self.item

    def tooltip(self, program):
        icon_name, pixmaps, title, description = self.item.properties()["ToolTip"]
        return title

    def open_menu(self, program):
        return self.item.menu()

    def close_menu(self, program):
        pass

    def choose(self, program, text):
        self.assertIn(text, self.item.menu())
        self.item.click(text)


class SniItem(SniMenuMixin, BackgroundTest):
    def test_the_item_shows_the_program_and_its_clicks_act_as_on_the_icon(self):
        program = self.start_program("--background")
        item = self.wait_for_icon()
        properties = item.properties()
        self.assertEqual({name: properties[name] for name in ("Id", "Title", "Category", "Status", "ItemIsMenu")}, {
            "Id": "app.quor.velm", "Title": "quor Velm", "Category": "ApplicationStatus", "Status": "Active",
            "ItemIsMenu": False})
        self.assertEqual(properties["ToolTip"], ("", [], "quor Velm", ""))
        self.assertEqual(item.menu(), ["Open quor Velm", "-", "Check for updates now", "Quit"])

        # The built-in icon, in several sizes, ARGB in network byte order.
        pixmaps = properties["IconPixmap"]
        sizes = [(width, height) for width, height, _ in pixmaps]
        self.assertGreaterEqual(len(sizes), 3)
        self.assertIn((16, 16), sizes)
        self.assertIn((32, 32), sizes)
        for width, height, data in pixmaps:
            self.assertEqual(width, height)
            self.assertEqual(len(data), width * height * 4)
        png_width, argb = argb_of_png(ICON_PNG)
        [full_size] = [bytes(data) for width, _, data in pixmaps if width == png_width]
        self.assertEqual(full_size, argb)

        # The middle click does nothing; the left click (twice, quickly, as a double click) opens one window.
        item.secondary_activate()
        self.assertEqual(program.windows(), [])
        item.activate()
        item.activate()
        window = program.wait_for_window()
        program.wait_for_page()
        self.assertEqual([w["label"] for w in program.windows()], ["main"])
        self.assertEqual(wait_until(self.managed_windows_of_ours, "the window on the screen"), {str(window["xid"])})

        # Closed, the program stays in the tray; "Open quor Velm" brings a new window.
        self.close_window(program)
        item.click("Open quor Velm")
        self.assertNotEqual(program.wait_for_window()["xid"], window["xid"])

        # A host that asks the program to show its menu gets the same menu, at the pointer.
        item.context_menu()
        shown = wait_until(lambda: program.request("tray")["menu"], "the menu to open")
        self.assertEqual(shown["items"], ["Open quor Velm", "-", "Check for updates now", "Quit"])
        self.desktop.run_tool("xdotool", "key", "Escape")
        wait_until(lambda: program.request("tray")["menu"] is None, "the menu to close")

        # "Quit" ends the program with 0, and the item leaves the tray with it.
        item.click("Quit")
        self.assertEqual(program.wait(), 0)
        wait_until(lambda: self.host.items() == [], "the item to leave the tray")


class SniHostRestart(SniMenuMixin, BackgroundTest):
    def test_a_panel_that_restarts_gets_the_item_again(self):
        program = self.start_program("--background")
        self.wait_for_icon()
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                self.host.stop()
                self.host.start()
                item = self.wait_for_icon()
                self.assertEqual(item.properties()["Title"], "quor Velm")
                self.assertEqual(item.menu(), ["Open quor Velm", "-", "Check for updates now", "Quit"])
        self.item.activate()
        program.wait_for_window()
        self.assertIsNone(program.process.poll())


class SniTrayLaunch(SniMenuMixin, TrayLaunch):
    pass


class SniUpdateCheck(SniMenuMixin, UpdateCheck):
    def test_the_tooltip_change_is_signalled(self):
        program = self.start_in_background()
        self.choose(program, "Check for updates now")
        self.next_notifications()
        wait_until(lambda: self.host.signals("NewToolTip"), "NewToolTip")
        self.assertEqual(self.tooltip(program), "quor Velm: 1 quor app update available")


class SniLaunchFails(SniMenuMixin, LaunchFails):
    pass


class SniMenuUpdates(SniMenuMixin, TrayActionsTest):
    def test_the_menu_is_replaced_only_when_the_installed_apps_change(self):
        program = self.start_in_background()
        revision, _ = self.item.layout()
        updates_before = len(self.host.signals("LayoutUpdated"))

        # A check with the same apps installed leaves the exported menu alone.
        self.choose(program, "Check for updates now")
        self.next_notifications()
        self.assertEqual(self.item.layout()[0], revision)
        self.assertEqual(len(self.host.signals("LayoutUpdated")), updates_before)

        # An app installed since: the next check replaces the menu, and the host is told.
        draw = self.desktop.home / "apps" / "quor Draw"
        draw.mkdir(parents=True)
        (draw / "draw.exe").write_bytes(b"MZ")
        entries = {f"quor-{app_id}_is1": {"DisplayName": name, "DisplayVersion": installed or published,
                                          "DisplayIcon": f'"{self.desktop.home / "apps" / name / (app_id + ".exe")}",0'}
                   for app_id, name, published, installed, _ in APPS if installed or app_id == "draw"}
        self.write_uninstall_entries(entries)
        self.choose(program, "Check for updates now")
        self.next_notifications()
        wait_until(lambda: len(self.host.signals("LayoutUpdated")) > updates_before, "LayoutUpdated")
        self.assertEqual(self.item.menu(), [
            "Open quor Velm", "-", "Open quor Notes", "Open quor Draw", "Open quor R&D Board", "Open quor Tasks", "-",
            "Check for updates now", "Quit"])
        self.assertNotEqual(self.item.layout()[0], revision)

    def test_menu_texts_show_ampersands_and_underscores_as_written(self):
        apps = [("lab", "quor R&D_Lab", "1.0.0", "1.0.0", True)]
        (self.data_dir / "apps.json").write_text(catalogue_text(apps))
        folder = self.desktop.home / "apps" / "lab"
        folder.mkdir(parents=True)
        (folder / "lab.exe").write_bytes(b"MZ")
        self.write_uninstall_entries({"quor-lab_is1": {"DisplayName": "quor R&D_Lab", "DisplayVersion": "1.0.0",
                                                       "DisplayIcon": f'"{folder / "lab.exe"}",0'}})
        self.start_in_background()
        # dbusmenu's own mnemonic mark "_" is escaped; the name's "&" is a plain "&".
        self.assertEqual(self.item.menu()[2], "Open quor R&D__Lab")


class NoTray(BackgroundTest):
    tray = None

    def test_without_a_tray_the_line_says_so_and_the_icon_comes_with_a_tray(self):
        program = self.start_program("--background")
        wait_until(lambda: NO_TRAY_LINE in program.stderr(), "the line on standard error")
        self.assertEqual([line for line in program.stderr().splitlines() if "tray" in line], [NO_TRAY_LINE])
        self.assertEqual(program.windows(), [])
        self.assertEqual(program.request("tray")["tooltips"], ["quor Velm"])  # an XEmbed icon waits too

        # The rest goes on: a second start brings the window, and closing it leaves the program running.
        self.assertEqual(self.second_start(), 0)
        program.wait_for_window()
        self.close_window(program)
        self.assertIsNone(program.process.poll())

        # The panel starts later (a login where the program came first): the icon appears there and works.
        self.host = SniHost(self.desktop)
        self.host.start()
        item = self.host.wait_for_item()
        self.assertEqual(item.properties()["Title"], "quor Velm")
        self.assertEqual(item.menu(), ["Open quor Velm", "-", "Check for updates now", "Quit"])
        # The XEmbed icon that waited beside the item goes: a panel that hosts both shows one icon.
        wait_until(lambda: program.request("tray")["tooltips"] == [], "the waiting XEmbed icon to go")
        item.activate()
        program.wait_for_window()
        item.click("Quit")
        self.assertEqual(program.wait(), 0)


class NoTrayThenXEmbed(BackgroundTest):
    tray = None

    def test_an_xembed_tray_that_starts_later_gets_the_icon(self):
        program = self.start_program("--background")
        wait_until(lambda: NO_TRAY_LINE in program.stderr(), "the line on standard error")
        self.start_xembed_tray()
        self.wait_for_icon()
        self.click_icon(1)
        self.move_pointer(*background_e2e.AWAY_FROM_TRAY)
        program.wait_for_window()
        self.assertEqual(program.request("tray")["tooltips"], ["quor Velm"])


class WatcherCases:
    """Watchers (sni_watcher.py's modes) that may or may not show the item."""

    def start_watcher(self, mode):
        self.host = SniHost(self.desktop)
        self.host.start(mode)
        return self.host

    def wait_for_xembed_icon_alone(self, program, what):
        """The XEmbed icon docked in trayer, and no other icon of ours."""
        wait_until(lambda: self.icon_geometry() and program.request("tray")["tooltips"] == ["quor Velm"], what)

    def wait_for_item_alone(self, program, what):
        """The item with the watcher, and no XEmbed icon of ours."""
        self.host.wait_for_item()
        wait_until(lambda: program.request("tray")["tooltips"] == [] and self.icon_geometry() is None, what)

    def open_window_from_xembed_icon(self, program):
        self.click_icon(1)
        self.move_pointer(*background_e2e.AWAY_FROM_TRAY)
        program.wait_for_window()
        self.close_window(program)


class WatcherFaults(WatcherCases, BackgroundTest):
    """trayer runs throughout; the watcher is the one that fails."""

    def check_the_xembed_icon_stays(self, mode, watcher_event):
        self.start_watcher(mode)
        program = self.start_program("--background")
        wait_until(lambda: self.host.entries(watcher_event), "the watcher to get the item")
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon")
        self.open_window_from_xembed_icon(program)
        self.assertEqual([line for line in program.stderr().splitlines() if "tray" in line], [])
        return program

    def test_a_watcher_that_refuses_the_item(self):
        self.check_the_xembed_icon_stays("refuse", "refused")

    def test_a_watcher_that_never_answers(self):
        self.check_the_xembed_icon_stays("silent", "unanswered")

    def test_a_watcher_without_a_host_then_a_host_that_comes_and_goes(self):
        program = self.check_the_xembed_icon_stays("no-host", "registered")
        self.host.set_host(True)
        self.wait_for_item_alone(program, "the XEmbed icon to go once a host shows the item")
        self.host.wait_for_item().activate()
        program.wait_for_window()
        self.close_window(program)
        self.host.set_host(False)
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon back when the host goes")
        self.open_window_from_xembed_icon(program)

    def test_a_good_watcher_that_takes_the_item_and_exits(self):
        self.start_watcher("good")
        program = self.start_program("--background")
        self.wait_for_item_alone(program, "the item alone")
        self.host.stop()
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon back when the watcher goes")
        self.open_window_from_xembed_icon(program)
        # The panel comes back: the item is shown there again, and the XEmbed icon goes.
        self.host.start("good")
        self.wait_for_item_alone(program, "the item alone again")
        self.assertEqual([line for line in program.stderr().splitlines() if "tray" in line], [])


class WatcherFaultsAlone(WatcherCases, BackgroundTest):
    """No XEmbed tray at start-up."""

    tray = None

    def check_the_no_tray_line(self, mode, watcher_event):
        self.start_watcher(mode)
        program = self.start_program("--background")
        wait_until(lambda: self.host.entries(watcher_event), "the watcher to get the item")
        wait_until(lambda: NO_TRAY_LINE in program.stderr(), "the line on standard error")
        self.assertEqual([line for line in program.stderr().splitlines() if "tray" in line], [NO_TRAY_LINE])
        # An XEmbed tray that starts later still gets the icon.
        self.start_xembed_tray()
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon in the tray that came later")

    def test_a_watcher_that_refuses_the_item(self):
        self.check_the_no_tray_line("refuse", "refused")

    def test_a_watcher_that_never_answers(self):
        self.check_the_no_tray_line("silent", "unanswered")

    def test_a_watcher_without_a_host(self):
        self.check_the_no_tray_line("no-host", "registered")

    def test_a_docked_icon_stays_when_a_refusing_watcher_starts(self):
        program = self.start_program("--background")
        wait_until(lambda: NO_TRAY_LINE in program.stderr(), "the line on standard error")
        self.start_xembed_tray()
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon")
        self.start_watcher("refuse")
        wait_until(lambda: self.host.entries("refused"), "the watcher to get the item")
        program.windows()  # a round trip through the main loop, after the refusal
        self.wait_for_xembed_icon_alone(program, "the XEmbed icon still there")
        self.open_window_from_xembed_icon(program)


class WatcherWaitCases(WatcherCases):
    """A start in the background beside a watcher that never answers: the icon's
    creation waits for it, and the program serves everything else meanwhile."""

    def start_waiting(self):
        """The program, from the moment its item has asked the watcher: the
        program, the item's bus name and when the wait had begun at the latest."""
        self.start_watcher("silent")
        program = self.start_program("--background")
        [asked] = wait_until(lambda: self.host.entries("unanswered"), "the item to ask the watcher")
        return program, asked["service"], time.monotonic()

    def name_owned(self, name):
        from gi.repository import GLib
        (owned,) = self.host.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "NameHasOwner", GLib.Variant("(s)", (name,)), None, 0, 30000,
                                           None).unpack()
        return owned

    def tray_lines(self, program):
        return [line for line in program.stderr().splitlines() if "tray" in line]


class WatcherWait(WatcherWaitCases, BackgroundTest):
    """trayer runs throughout."""

    def test_notifications_switched_off_in_the_page_meanwhile_leave_no_icon(self):
        program, item_name, asked = self.start_waiting()
        # The page, opened by a second start, switches notifications off while the icon waits.
        self.assertEqual(self.second_start(), 0)
        program.wait_for_window()
        switch = "document.querySelector('label.switch-row input')"
        program.wait_for_page(ready=f"{switch}?.checked === true")
        program.eval(f"{switch}.click(); return true;")
        prefs = self.desktop.home / "localappdata" / "app.quor.velm" / "data" / "prefs.json"
        wait_until(lambda: json.loads(prefs.read_text())["notify"] is False, "notify off in prefs.json")
        entry = self.desktop.home / "config" / "autostart" / "quor Velm.desktop"
        wait_until(lambda: not entry.exists(), "the login entry to go")

        wait_until(lambda: not self.name_owned(item_name), "the item's name to leave the bus")
        # By then a silent watcher has had its time: an icon left behind would be in the tray.
        wait_until(lambda: time.monotonic() > asked + WATCHER_ANSWER_LIMIT + 1, "the watcher's time to pass")
        self.assertEqual(program.request("tray")["tooltips"], [])
        self.assertIsNone(self.icon_geometry())
        self.assertFalse(self.name_owned(item_name))
        self.assertEqual(self.host.items(), [])
        self.assertEqual(self.tray_lines(program), [])

        # Off: closing the window ends the program.
        self.assertTrue(program.request("close"))
        self.assertEqual(program.wait(), 0)


class WatcherWaitAlone(WatcherWaitCases, BackgroundTest):
    """No XEmbed tray: once the wait ends, the program says there is no tray
    (WatcherFaultsAlone)."""

    tray = None

    def test_quit_from_the_menu_meanwhile_ends_the_program_there(self):
        program, item_name, _ = self.start_waiting()
        Item(self.host.bus, item_name, "/StatusNotifierItem").click("Quit")
        self.assertEqual(program.wait(), 0)
        # Ended there and then: the creation never went on to find that there is no tray.
        self.assertEqual(self.tray_lines(program), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    background_e2e.OPTIONS, rest = parser.parse_known_args()
    tray_actions_e2e.background_e2e.OPTIONS = background_e2e.OPTIONS
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

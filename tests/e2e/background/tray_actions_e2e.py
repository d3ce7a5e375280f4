#!/usr/bin/env python3
"""End-to-end tests of the tray menu's actions and the notifications they
bring, in the real test build started in the background with notifications
on: a virtual display with a window manager and an XEmbed tray (trayer), the
real pointer and keyboard (xdotool), a notification daemon (dunst) started on
demand on a private session bus and read and clicked with dunstctl, the
catalogue site https://quor.example played by a loopback HTTPS server that
trusts only a CA made for the test, and a desktop handler for programs that
writes down what it was asked to open.

  TrayLaunch   the menu lists the installed apps and each item opens its program
  UpdateCheck  "Check for updates now": the update's notification, its click, the menu,
               the tooltip, prefs.json, the icon file and the sender's registration;
               with the site down, the notification that says so
  LaunchFails  an app item whose program, or whose app list, is gone
"""

import argparse
import html
import json
import pathlib
import re
import shutil
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent.parent
sys.path.insert(0, str(HERE.parent / "commands"))
sys.path.insert(0, str(HERE))
import background_e2e  # noqa: E402
from background_e2e import AWAY_FROM_TRAY, BackgroundTest  # noqa: E402
from commands_e2e import CatalogueSite, CommandsTest, make_certificates, release  # noqa: E402
from desktop import wait_until  # noqa: E402

DUNSTRC = SOURCE_ROOT / "tests" / "e2e" / "tray" / "dunstrc-markup-full"
TOAST_ICON = SOURCE_ROOT / "icons" / "toast.png"
SENDER_KEY = r"HKEY_CURRENT_USER\Software\Classes\AppUserModelId\app.quor.velm"

# The catalogue, in its order: id, name, published version; then what this
# computer has of it: the installed version (None: no Uninstall entry) and
# whether the program file is there.
APPS = [
    ("notes", "quor Notes", "2.1.0", "2.0.1", True),    # an update
    ("draw", "quor Draw", "1.0.0", None, False),        # not installed
    ("board", "quor R&D Board", "1.0.0", "1.0.0", True),
    ("sketch", "quor Sketch", "1.0.0", "1.0.0", False),  # its program file was deleted
    ("tasks", "quor Tasks", "2.9.0", "3.0.0", True),    # newer than the catalogue's
]


def catalogue_text(apps=APPS):
    entries = [{"id": app_id, "name": name, "summary": f"The {name} app",
                "releases": {"windows": release(f"{app_id}-setup.exe", published, name)}}
               for app_id, name, published, _, _ in apps]
    return json.dumps({"schema": 1, "generated": "2024-05-01", "apps": entries})


def read_reg_file(path):
    """The string values of a registry file, as {key: {name: text}}."""
    keys, current = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
        if match and current is not None:
            name, data = (re.sub(r"\\(.)", r"\1", part) for part in match.groups())
            current[name] = data
    return keys


class TrayActionsTest(BackgroundTest):
    notify = True

    def setUp(self):
        super().setUp()
        self.config = self.desktop.home / "config"
        (self.config / "dunst").mkdir(parents=True)
        shutil.copy(DUNSTRC, self.config / "dunst" / "dunstrc")
        ca, certificate, key = make_certificates(self.desktop.home / "tls")
        self.ca = ca
        self.site = CatalogueSite(certificate, key)
        self.addCleanup(self.site.close)
        self.site.body = catalogue_text().encode()
        self.data_dir = self.desktop.home / "localappdata" / "app.quor.velm" / "data"
        # The list that an earlier run saved: the tray's menu is built from it.
        (self.data_dir / "apps.json").write_text(catalogue_text())
        self.registry_file = self.config / "app.quor.velm" / "registry" / "HKEY_CURRENT_USER.reg"
        self.program_files = self.install_apps()
        self.opened = self.register_recording_handler()

    # Borrowed from the page's commands suite; they need only self.desktop and self.config.
    write_uninstall_entries = CommandsTest.write_uninstall_entries
    register_recording_handler = CommandsTest.register_recording_handler

    def install_apps(self):
        """Program files and Uninstall entries as the apps' installers leave them."""
        entries, program_files = {}, {}
        for app_id, name, _, installed, file_present in APPS:
            if installed is None:
                continue
            folder = self.desktop.home / "apps" / name
            folder.mkdir(parents=True)
            program_file = folder / f"{app_id}.exe"
            if file_present:
                program_file.write_bytes(b"MZ not really a program")
            program_files[app_id] = program_file
            entries[f"quor-{app_id}_is1"] = {"DisplayName": name, "DisplayVersion": installed,
                                             "DisplayIcon": f'"{program_file}",0'}
        self.write_uninstall_entries(entries)
        return program_files

    def opened_paths(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def start_in_background(self):
        """In the background, so that no window is open and the timer's first check is a minute away."""
        program = self.start_program("--background",
                                     VELM_TEST_CONNECT_TO=f"quor.example:443:127.0.0.1:{self.site.port}",
                                     VELM_TEST_CA_FILE=str(self.ca))
        self.wait_for_icon()
        return program

    # ---- the tray, as the program's GTK widgets hold it ----

    @staticmethod
    def tooltip(program):
        [tooltip] = program.request("tray")["tooltips"]
        return tooltip

    def open_menu(self, program):
        """Opens the icon's menu with the right button and answers its items as shown."""
        self.click_icon(3)
        return wait_until(lambda: program.request("tray")["menu"], "the tray menu to open")["items"]

    def close_menu(self, program):
        self.desktop.run_tool("xdotool", "key", "Escape")
        wait_until(lambda: program.request("tray")["menu"] is None, "the menu to close")

    def choose(self, program, text):
        """Opens the menu and picks the item showing `text` with the keyboard."""
        items = self.open_menu(program)
        self.assertIn(text, items)

        def selected():
            menu = program.request("tray")["menu"]
            return None if menu is None or menu["selected"] is None else menu["items"][menu["selected"]]

        for _ in range(len(items)):
            if selected() == text:
                break
            before = selected()
            self.desktop.run_tool("xdotool", "key", "Down")
            wait_until(lambda: selected() != before, "the next item to be selected")
        self.assertEqual(selected(), text)
        self.desktop.run_tool("xdotool", "key", "Return")
        wait_until(lambda: program.request("tray")["menu"] is None, "the menu to close")
        self.move_pointer(*AWAY_FROM_TRAY)

    # ---- the notification daemon ----

    def dunstctl(self, *args):
        return self.desktop.run_tool("dunstctl", *args)

    def displayed_count(self):
        return int(self.dunstctl("count", "displayed").strip() or -1)

    def history(self):
        """The notifications the daemon has closed, newest first."""
        text = self.dunstctl("history")
        if not text.strip():
            return []
        return [{name: field["data"] for name, field in entry.items()} for entry in json.loads(text)["data"][0]]

    def next_notifications(self, click=False):
        """Waits for what the program shows next, optionally clicks it, closes it and answers
        (title, body as the daemon renders it) of every notification that came."""
        seen = len(self.history())
        wait_until(lambda: self.displayed_count() >= 1, "a notification")
        if click:
            self.dunstctl("action", "0")
        self.dunstctl("close-all")
        wait_until(lambda: self.displayed_count() == 0 and len(self.history()) > seen, "the notification to close")
        fresh = self.history()[:len(self.history()) - seen]
        self.last_notifications = fresh
        return [(entry["summary"], html.unescape(entry["body"])) for entry in fresh]

    def prefs(self):
        return json.loads((self.data_dir / "prefs.json").read_text())


class TrayLaunch(TrayActionsTest):
    def test_the_menu_opens_each_installed_app_with_its_program(self):
        program = self.start_in_background()
        # Only apps with an Uninstall entry and their program file are listed, in the catalogue's order.
        self.assertEqual(self.open_menu(program), [
            "Open quor Velm", "-", "Open quor Notes", "Open quor R&D Board", "Open quor Tasks", "-",
            "Check for updates now", "Quit"])
        self.close_menu(program)

        expected = []
        for app_id, text in (("notes", "Open quor Notes"), ("tasks", "Open quor Tasks"),
                             ("board", "Open quor R&D Board")):
            with self.subTest(text):
                self.choose(program, text)
                expected.append(str(self.program_files[app_id]))
                wait_until(lambda: len(self.opened_paths()) == len(expected), f"the handler to open {app_id}")
                self.assertEqual(self.opened_paths(), expected)
        # Opening an app brings no window and no notification.
        self.assertEqual(program.windows(), [])
        self.assertEqual(self.displayed_count(), 0)
        self.assertIsNone(program.process.poll())


class UpdateCheck(TrayActionsTest):
    def test_a_check_announces_the_update_and_its_click_brings_the_window(self):
        # The saved list is older than the served one: it does not have Tasks yet.
        (self.data_dir / "apps.json").write_text(catalogue_text([app for app in APPS if app[0] != "tasks"]))
        program = self.start_in_background()
        self.assertEqual(self.tooltip(program), "quor Velm")
        self.assertNotIn("Open quor Tasks", self.open_menu(program))
        self.close_menu(program)
        self.assertFalse((self.data_dir / "icon.png").exists())

        self.choose(program, "Check for updates now")
        self.assertEqual(self.next_notifications(click=True), [("1 quor app update available", "quor Notes 2.1.0")])
        [shown] = self.last_notifications
        self.assertEqual(shown["appname"], "quor Velm")
        self.assertEqual(shown["icon_path"], str(self.data_dir / "icon.png"))

        # The click brought up the main window, which did not exist before.
        window = program.wait_for_window()
        self.assertEqual(window["title"], "quor Velm")
        self.assertEqual(wait_until(self.managed_windows_of_ours, "the window on the screen"), {str(window["xid"])})

        self.assertEqual(self.tooltip(program), "quor Velm: 1 quor app update available")
        self.assertEqual(self.prefs(), {"notify": True, "announced": ["notes:2.1.0"]})
        self.assertIn(("/apps.json", "quor-Velm-Windows/1.3.0"), self.site.requests)
        # The check saved the served list, and the menu now follows it.
        self.assertEqual(self.open_menu(program)[2:5], ["Open quor Notes", "Open quor R&D Board", "Open quor Tasks"])
        self.close_menu(program)

        # The icon the notification names, and the sender's registration, in place for the next one.
        self.assertEqual((self.data_dir / "icon.png").read_bytes(), TOAST_ICON.read_bytes())
        self.assertEqual(read_reg_file(self.registry_file).get(SENDER_KEY), {
            "DisplayName": "quor Velm",
            "IconUri": str(self.data_dir / "icon.png"),
            "IconBackgroundColor": "FF12172B",
        })

    def test_with_the_site_down_a_check_says_it_cannot_reach_it(self):
        program = self.start_in_background()
        self.site.close()
        prefs_before = self.prefs()

        self.choose(program, "Check for updates now")
        self.assertEqual(self.next_notifications(), [
            ("Couldn't check for updates", "quor Velm can't reach quor.example. Check your connection and try again.")])
        # Nothing was learnt: the tooltip and prefs.json stay as they were, and no window came.
        self.assertEqual(self.tooltip(program), "quor Velm")
        self.assertEqual(self.prefs(), prefs_before)
        self.assertEqual(program.windows(), [])


class LaunchFails(TrayActionsTest):
    def test_an_app_item_whose_program_or_app_list_is_gone_says_why(self):
        program = self.start_in_background()
        notes = self.program_files["notes"]
        saved_list = self.data_dir / "apps.json"
        # Each change comes after the menu was built, which still lists the app.
        cases = [
            ("the program file was deleted", lambda: notes.unlink(),
             "Velm can't find the program to open. Try reinstalling it."),
            ("the app left the saved list", lambda: (notes.write_bytes(b"MZ"),
                                                     saved_list.write_text(catalogue_text(APPS[1:]))),
             "Unknown app."),
            ("the saved list was deleted", lambda: saved_list.unlink(),
             "Velm has no app list yet. Open Velm once while online."),
        ]
        for what, change, body in cases:
            with self.subTest(what):
                change()
                self.choose(program, "Open quor Notes")
                self.assertEqual(self.next_notifications(), [("Couldn't open the app", body)])
        self.assertEqual(self.opened_paths(), [])
        self.assertEqual(program.windows(), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    background_e2e.OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

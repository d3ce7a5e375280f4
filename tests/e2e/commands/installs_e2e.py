#!/usr/bin/env python3
"""End-to-end tests of installing, updating and uninstalling through the real
page: the test build of the real program on a private desktop, the catalogue
and its installers served by a loopback HTTPS server as https://quor.example,
and the desktop's default handler for programs replaced by a script that
writes down every path the program opens.

  InstallAndUninstall  "Install" downloads with progress, opens the verified installer and waits;
                       the Uninstall entry makes the card installed; "Uninstall…" opens the uninstaller
  FailedInstalls       a checksum mismatch and a cancelled download open nothing and leave no file
  SelfUpdate           the update banner opens the new installer of the program, which then ends with 0
"""

import hashlib
import json
import pathlib
import sys

import commands_e2e
from commands_e2e import CommandsTest, ServedFile, wait_until

INSTALLER_SIZE = 100_000
PAUSE_AT = 40_000  # 40 % of INSTALLER_SIZE: where a held-back download stops until the test resumes it

NOTES_URL_PATH = "/releases/quor%20Notes%20Setup%202.0.exe?channel=stable"
NOTES_INSTALLER_NAME = "quor_20Notes_20Setup_202.0.exe"  # the last part of the path, made safe for a file name
TASKS_URL_PATH = "/releases/tasks-setup.exe"
VELM_URL_PATH = "/releases/quor-velm-1.4.0-setup.exe"

CHECKSUM_MISMATCH = "The download doesn't match its published checksum, so it was discarded and not run."
WAITING_FOR_INSTALLER = "The installer is open. Finish it there; Velm updates by itself."
WAITING_FOR_UNINSTALLER = "The uninstaller is open. Finish it there; Velm updates by itself."
NOT_INSTALLED = "Not installed · latest 2.0.1"


def installer_body(seed):
    """Bytes the desktop takes for a Windows program, the same for the same seed."""
    return b"MZ" + hashlib.shake_256(seed.encode()).digest(INSTALLER_SIZE - 2)


def release(url_path, body, version="2.0.1", uninstall_name=None):
    published = {"kind": "setup", "versionName": version, "url": "https://quor.example" + url_path,
                 "sha256": hashlib.sha256(body).hexdigest(), "size": len(body), "date": "2024-05-01"}
    if uninstall_name is not None:
        published["uninstallName"] = uninstall_name
    return published


def catalogue(velm=None):
    apps = [{"id": "notes", "name": "quor Notes", "summary": "The Notes app",
             "releases": {"windows": release(NOTES_URL_PATH, installer_body("notes"), uninstall_name="quor Notes")}},
            {"id": "tasks", "name": "quor Tasks", "summary": "The Tasks app",
             "releases": {"windows": release(TASKS_URL_PATH, installer_body("tasks"), uninstall_name="quor Tasks")}}]
    text = {"schema": 1, "generated": "2024-05-01", "apps": apps}
    if velm is not None:
        text["velm"] = {"windows": velm}
    return json.dumps(text).encode()


CARD_STATE = """
    const card = [...document.querySelectorAll('article.card')]
        .find(c => c.querySelector('.name').textContent === NAME);
    if (!card) return null;
    const primary = card.querySelector('button.primary');
    const bar = card.querySelector('[role=progressbar]');
    return {
        status: card.querySelector('.status').textContent,
        primary: primary.textContent + (primary.disabled ? ' (disabled)' : ''),
        bar: bar ? bar.getAttribute('aria-valuenow') : null,
        error: card.querySelector('p.error')?.textContent ?? null,
        buttons: [...card.querySelectorAll('button.secondary')].map(b => b.textContent),
    };"""


class InstallsTest(CommandsTest):
    def setUp(self):
        super().setUp()
        self.opened = self.register_recording_handler()
        self.site.body = catalogue()

    def start_program(self):
        program = super().start_program()
        wait_until(lambda: self.card_names(program), "the catalogue's cards")
        # Every progress event the page is sent, in the order it arrives.
        program.eval("window.progressSeen = [];"
                     "await window.__VELM__.listen('velm://progress', p => window.progressSeen.push(p));"
                     "return true;")
        return program

    def card(self, program, name):
        return self.page_eval(program, f"const NAME = {json.dumps(name)};" + CARD_STATE)

    def wait_for_card(self, program, name, what, **expected):
        """Waits until the card shows every field given, and answers the whole card."""
        def matches():
            state = self.card(program, name)
            return state if state and all(state[k] == v for k, v in expected.items()) else None
        try:
            return wait_until(matches, f"{name}: {what}")
        except AssertionError:
            print(f"--- the card of {name} at the end: {self.card(program, name)}", file=sys.stderr)
            raise

    def click_card_button(self, program, name, selector, label):
        self.assertEqual(program.eval(f"""
            const card = [...document.querySelectorAll('article.card')]
                .find(c => c.querySelector('.name').textContent === {json.dumps(name)});
            const button = [...card.querySelectorAll({json.dumps(selector)})]
                .find(b => b.textContent === {json.dumps(label)});
            if (!button || button.disabled) return 'no usable button';
            button.click();
            return 'clicked';"""), "clicked")

    def progress_of(self, program, app_id):
        return [event for event in program.eval("return window.progressSeen;") if event["id"] == app_id]

    def opened_paths(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def files_in_downloads(self):
        downloads = self.data_dir / "downloads"
        return sorted(p for p in downloads.rglob("*") if not p.is_dir()) if downloads.exists() else []


class InstallAndUninstall(InstallsTest):
    def test_install_from_the_card_then_uninstall_from_its_menu(self):
        body = installer_body("notes")
        served = ServedFile(body, pause_after=PAUSE_AT)
        self.site.files[NOTES_URL_PATH] = served
        program = self.start_program()
        self.wait_for_card(program, "quor Notes", "not installed", status=NOT_INSTALLED, primary="Install")

        # Install: the download shows its progress while the site holds back the rest.
        self.click_card_button(program, "quor Notes", "button.primary", "Install")
        downloading = self.wait_for_card(program, "quor Notes", "downloading", status="Downloading… 40%")
        self.assertEqual(downloading, {"status": "Downloading… 40%", "primary": "Install (disabled)", "bar": "40",
                                       "error": None, "buttons": ["Cancel"]})
        events = self.progress_of(program, "notes")
        self.assertEqual(events[0], {"id": "notes", "stage": "downloading", "done": 0, "total": INSTALLER_SIZE,
                                     "message": None})
        self.assertEqual(events[-1], {"id": "notes", "stage": "downloading", "done": PAUSE_AT,
                                      "total": INSTALLER_SIZE, "message": None})
        self.assertEqual(self.opened_paths(), [])

        served.resume()
        waiting = self.wait_for_card(program, "quor Notes", "waiting for the installer", status=WAITING_FOR_INSTALLER)
        self.assertEqual(waiting["buttons"], ["Stop waiting"])
        self.assertEqual(self.progress_of(program, "notes")[-3:], [
            {"id": "notes", "stage": "downloading", "done": INSTALLER_SIZE, "total": INSTALLER_SIZE, "message": None},
            {"id": "notes", "stage": "launching", "done": INSTALLER_SIZE, "total": INSTALLER_SIZE, "message": None},
            {"id": "notes", "stage": "waiting", "done": INSTALLER_SIZE, "total": INSTALLER_SIZE, "message": None}])

        # The opener was handed the verified file, under its safe name, in the downloads folder.
        wait_until(self.opened_paths, "the installer to be opened")
        [installer] = map(pathlib.Path, self.opened_paths())
        self.assertEqual(installer.name, NOTES_INSTALLER_NAME)
        self.assertEqual(installer.parent.parent, self.data_dir / "downloads")
        self.assertEqual(installer.read_bytes(), body)
        self.assertEqual(self.files_in_downloads(), [installer])

        # The installer finishes: its Uninstall entry makes the card installed at the next refresh.
        folder = self.desktop.home / "apps" / "quor Notes"
        folder.mkdir(parents=True)
        (folder / "notes.exe").write_bytes(b"MZ the program")
        uninstaller = folder / "unins000.exe"
        uninstaller.write_bytes(b"MZ the uninstaller")
        self.write_uninstall_entries({"quor-notes_is1": {
            "DisplayName": "quor Notes 2", "DisplayVersion": "2.0.1",
            "DisplayIcon": f'"{folder / "notes.exe"}",0', "UninstallString": f'"{uninstaller}" /SILENT'}})
        installed = self.wait_for_card(program, "quor Notes", "installed", status="Installed 2.0.1 · up to date")
        self.assertEqual(installed, {"status": "Installed 2.0.1 · up to date", "primary": "Open", "bar": None,
                                     "error": None, "buttons": []})

        # Uninstall: the card's menu, then the confirmation, open the uninstaller of the entry.
        self.assertEqual(program.eval("""
            const card = [...document.querySelectorAll('article.card')]
                .find(c => c.querySelector('.name').textContent === 'quor Notes');
            const box = card.getBoundingClientRect();
            card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
                clientX: box.left + 20, clientY: box.top + 20}));
            return 'menu opened';"""), "menu opened")
        wait_until(lambda: self.page_eval(program, "return !!document.querySelector('.ctxmenu');"), "the menu")
        self.assertEqual(program.eval("""
            const item = [...document.querySelectorAll('.ctxmenu [role=menuitem]')]
                .find(b => b.textContent === 'Uninstall…');
            if (item.disabled) return 'disabled';
            item.click();
            return 'chosen';"""), "chosen")
        wait_until(lambda: self.page_eval(
            program, "return !!document.querySelector('[role=dialog][aria-label=\"Uninstall quor Notes\"]');"),
            "the confirmation")
        self.assertEqual(self.opened_paths(), [str(installer)])  # nothing is started before the confirmation
        self.assertEqual(program.eval("""
            const dialog = document.querySelector('[role=dialog]');
            const confirm = [...dialog.querySelectorAll('button.primary')]
                .find(b => b.textContent === 'Open uninstaller');
            confirm.click();
            return 'confirmed';"""), "confirmed")

        wait_until(lambda: len(self.opened_paths()) == 2, "the uninstaller to be opened")
        self.assertEqual(self.opened_paths(), [str(installer), str(uninstaller)])
        uninstalling = self.wait_for_card(program, "quor Notes", "waiting for the uninstaller",
                                          status=WAITING_FOR_UNINSTALLER)
        self.assertEqual(uninstalling["buttons"], ["Stop waiting"])
        self.assertIsNone(self.page_eval(program, "return document.querySelector('[role=dialog]');"))
        self.assertEqual(self.progress_of(program, "notes")[-1],
                         {"id": "notes", "stage": "uninstalling", "done": 0, "total": 0, "message": None})

        # The uninstaller finishes: without the entry the card is an install again.
        self.write_uninstall_entries({})
        removed = self.wait_for_card(program, "quor Notes", "not installed again", status=NOT_INSTALLED)
        self.assertEqual(removed, {"status": NOT_INSTALLED, "primary": "Install", "bar": None, "error": None,
                                   "buttons": []})


class FailedInstalls(InstallsTest):
    def test_a_checksum_mismatch_and_a_cancelled_download_open_nothing_and_leave_no_file(self):
        good_notes = installer_body("notes")
        self.site.files[NOTES_URL_PATH] = ServedFile(installer_body("not the published notes"))
        self.assertEqual(len(self.site.files[NOTES_URL_PATH].body), len(good_notes))
        held_back = ServedFile(installer_body("tasks"), pause_after=PAUSE_AT)
        self.site.files[TASKS_URL_PATH] = held_back
        program = self.start_program()

        # Other bytes of the published size: the install job's own text under the card.
        self.click_card_button(program, "quor Notes", "button.primary", "Install")
        failed = self.wait_for_card(program, "quor Notes", "the failure", error=CHECKSUM_MISMATCH)
        self.assertEqual(failed, {"status": NOT_INSTALLED, "primary": "Install", "bar": None,
                                  "error": CHECKSUM_MISMATCH, "buttons": []})
        self.assertEqual(self.progress_of(program, "notes")[-1],
                         {"id": "notes", "stage": "failed", "done": 0, "total": 0, "message": CHECKSUM_MISMATCH})
        self.assertEqual(self.files_in_downloads(), [])

        # Cancel while the site holds the rest back; the next piece to arrive ends the download.
        self.click_card_button(program, "quor Tasks", "button.primary", "Install")
        self.wait_for_card(program, "quor Tasks", "downloading", status="Downloading… 40%", buttons=["Cancel"])
        self.click_card_button(program, "quor Tasks", "button.secondary", "Cancel")
        # Commands reach the program in the order sent: once this answers, the cancel has been taken.
        program.eval("return await window.__VELM__.invoke('get_settings');")
        held_back.resume()
        cancelled = self.wait_for_card(program, "quor Tasks", "the cancelled state", status=NOT_INSTALLED)
        self.assertEqual(cancelled, {"status": NOT_INSTALLED, "primary": "Install", "bar": None, "error": None,
                                     "buttons": []})
        self.assertEqual(self.progress_of(program, "tasks")[-1],
                         {"id": "tasks", "stage": "cancelled", "done": 0, "total": 0, "message": None})
        self.assertEqual(self.files_in_downloads(), [])

        # The same app installs at once afterwards; the opener's record then holds that one installer
        # only, so neither the mismatch nor the cancelled download was handed to it.
        self.site.files[TASKS_URL_PATH] = ServedFile(installer_body("tasks"))
        self.click_card_button(program, "quor Tasks", "button.primary", "Install")
        self.wait_for_card(program, "quor Tasks", "waiting for the installer", status=WAITING_FOR_INSTALLER)
        wait_until(self.opened_paths, "the installer to be opened")
        [installer] = map(pathlib.Path, self.opened_paths())
        self.assertEqual(installer.name, "tasks-setup.exe")
        self.assertEqual(self.files_in_downloads(), [installer])


class SelfUpdate(InstallsTest):
    def test_the_update_banner_opens_the_new_installer_and_the_program_ends(self):
        body = installer_body("velm 1.4.0")
        self.site.body = catalogue(velm=release(VELM_URL_PATH, body, version="1.4.0"))
        self.site.files[VELM_URL_PATH] = ServedFile(body)
        program = self.start_program()

        banner = program.eval("""
            const banner = document.querySelector('section.banner');
            return banner && [banner.querySelector('h2').textContent, banner.querySelector('p.muted').textContent];""")
        self.assertEqual(banner, ["quor Velm 1.4.0 is available",
                                  "You have 1.3.0. Velm will close while the installer runs."])
        self.assertEqual(program.eval("""
            const button = [...document.querySelectorAll('section.banner button.primary')]
                .find(b => b.textContent === 'Update quor Velm');
            button.click();
            return 'clicked';"""), "clicked")

        wait_until(self.opened_paths, "the new installer to be opened")
        [installer] = map(pathlib.Path, self.opened_paths())
        self.assertEqual(installer.name, "quor-velm-1.4.0-setup.exe")
        self.assertEqual(installer.parent.parent, self.data_dir / "downloads")
        self.assertEqual(installer.read_bytes(), body)
        # The program ends by itself, shortly after it started the installer, with success.
        self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    commands_e2e.main()

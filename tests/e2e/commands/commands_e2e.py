#!/usr/bin/env python3
"""End-to-end tests of the page's commands: the test build of the real program
with its real page, on a private desktop (Xvfb, window manager, session bus,
temporary home), reaching https://quor.example/apps.json through a loopback
HTTPS server that trusts only a CA made for the test.

  Catalogue     the page lists the served catalogue; offline it lists the saved one with the notice
  NotifySwitch  the switch writes prefs.json and the autostart entry, and takes them back
  OpenApp       "Open" on an installed app reaches the desktop's default handler for its program
  ExitDuringSwitch  the window closed while the switch is under way: the close waits for it
"""

import argparse
import fcntl
import hashlib
import http.server
import json
import os
import pathlib
import shutil
import stat
import ssl
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "shell"))
from desktop import WAIT_LIMIT, Desktop, ShellError, wait_until  # noqa: E402

OPTIONS = None
PROGRAM_MIME_TYPE = "application/x-ms-dos-executable"  # what the desktop makes of a ".exe" file


def make_certificates(folder):
    """A CA made for this test and a certificate for the catalogue site issued by it."""
    folder.mkdir(parents=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=quor Velm commands test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=quor.example")
    (folder / "server.ext").write_text("subjectAltName=DNS:quor.example\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return folder / "ca.pem", folder / "server.pem", folder / "server.key"


def release(file, version, uninstall_name):
    body = b"installer of " + file.encode()
    return {"kind": "setup", "versionName": version, "url": f"https://quor.example/releases/{file}",
            "sha256": hashlib.sha256(body).hexdigest(), "size": len(body), "date": "2024-05-01",
            "uninstallName": uninstall_name}


def catalogue_text():
    apps = [{"id": app_id, "name": f"quor {name}", "summary": f"The {name} app",
             "releases": {"windows": release(f"{app_id}-setup.exe", "2.0.1", f"quor {name}")}}
            for app_id, name in (("notes", "Notes"), ("tasks", "Tasks"))]
    return json.dumps({"schema": 1, "generated": "2024-05-01", "apps": apps})


class ServedFile:
    """A file the site serves; with pause_after set it sends that many bytes,
    then holds the rest back until the test calls resume()."""

    def __init__(self, body, pause_after=None):
        self.body = body
        self.pause_after = pause_after
        self._resumed = threading.Event()

    def resume(self):
        self._resumed.set()

    def send(self, stream):
        first = len(self.body) if self.pause_after is None else self.pause_after
        stream.write(self.body[:first])
        stream.flush()
        if first < len(self.body):
            self._resumed.wait(WAIT_LIMIT)
            stream.write(self.body[first:])


class CatalogueSite:
    """https://quor.example on 127.0.0.1, answering /apps.json with what the test
    sets and any other path (query included) with the ServedFile in `files`."""

    def __init__(self, certificate, key):
        self.status = 200
        self.body = catalogue_text().encode()
        self.files = {}
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, self.headers.get("User-Agent")))
                served = outer.files.get(self.path)
                if served is not None:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(served.body)))
                    self.end_headers()
                    try:
                        served.send(self.wfile)
                    except OSError:
                        pass  # the program hung up: a cancelled download
                    return
                status, body = (outer.status, outer.body) if self.path == "/apps.json" else (404, b"")
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        for served in self.files.values():
            served.resume()
        self.server.shutdown()
        self.server.server_close()


class CommandsTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        ca, certificate, key = make_certificates(self.desktop.home / "tls")
        self.ca = ca
        self.site = CatalogueSite(certificate, key)
        self.addCleanup(self.site.close)
        self.data_dir = self.desktop.home / "localappdata" / "app.quor.velm" / "data"
        self.config = self.desktop.home / "config"

    def start_program(self, cwd=None):
        program = self.desktop.start(OPTIONS.program, cwd=cwd,
                                     VELM_TEST_CONNECT_TO=f"quor.example:443:127.0.0.1:{self.site.port}",
                                     VELM_TEST_CA_FILE=str(self.ca))
        self.addCleanup(lambda: self.print_stderr_on_failure(program))
        program.wait_for_window()
        program.wait_for_page()
        return program

    def print_stderr_on_failure(self, program):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and (result.failures or result.errors) and program.stderr():
            print(f"--- standard error of the program:\n{program.stderr()}", file=sys.stderr)

    @staticmethod
    def page_eval(program, script):
        try:
            return program.eval(script)
        except ShellError:
            return None

    def card_names(self, program):
        return self.page_eval(program, "return [...document.querySelectorAll('article.card .name')]"
                                       ".map(e => e.textContent);") or []

    def notice(self, program):
        return self.page_eval(program, "return document.querySelector('p.notice')?.textContent ?? null;")

    def write_uninstall_entries(self, entries):
        """Writes HKEY_CURRENT_USER's file of the registry stand-in with these
        Uninstall entries ({key name: {value name: text}}), as an installer
        leaves them; replaced whole at once, so the program never reads half of it."""
        registry = self.config / "app.quor.velm" / "registry"
        registry.mkdir(parents=True, exist_ok=True)
        lines = ["Windows Registry Editor Version 5.00", ""]
        for key, values in entries.items():
            lines.append(f"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{key}]")
            # The .reg escapes of these strings (\" and \\) are those of JSON.
            lines += [f"{json.dumps(name, ensure_ascii=False)}={json.dumps(text, ensure_ascii=False)}"
                      for name, text in values.items()]
            lines.append("")
        staged = registry / "HKEY_CURRENT_USER.reg.new"
        staged.write_text("\n".join(lines))
        staged.replace(registry / "HKEY_CURRENT_USER.reg")

    def autostart_entries(self):
        # The program may remove an entry between the listing and its reading: it is gone then.
        folder = self.config / "autostart"
        texts = []
        for path in folder.glob("*.desktop") if folder.is_dir() else []:
            try:
                texts.append(path.read_text())
            except FileNotFoundError:
                pass
        return sorted(texts)

    def prefs(self):
        path = self.data_dir / "prefs.json"
        try:
            if stat.S_ISFIFO(path.stat().st_mode):
                return None  # a test's stand-in, not read here
            return json.loads(path.read_text())
        except (OSError, ValueError):
            return None

    def switch(self, program, on):
        self.assertEqual(program.eval(f"""
            const box = document.querySelector('label.switch-row input');
            if (box.checked !== {json.dumps(not on)}) return 'switch already ' + box.checked;
            box.click();
            return 'clicked';"""), "clicked")

    def register_recording_handler(self):
        """The desktop's default handler for programs: a script that writes down what it was given."""
        opened = self.desktop.home / "opened.txt"
        script = self.desktop.home / "record-open.sh"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
        script.chmod(0o755)
        applications = self.desktop.home / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / "velm-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
            f"Exec={script} %f\nMimeType={PROGRAM_MIME_TYPE};\n")
        self.config.mkdir(parents=True, exist_ok=True)
        (self.config / "mimeapps.list").write_text(
            f"[Default Applications]\n{PROGRAM_MIME_TYPE}=velm-test-recorder.desktop\n")
        return opened


class Catalogue(CommandsTest):
    def test_the_page_lists_the_served_catalogue(self):
        program = self.start_program()
        wait_until(lambda: self.card_names(program) == ["quor Notes", "quor Tasks"], "the catalogue's cards")
        self.assertIsNone(self.notice(program))
        self.assertIn(("/apps.json", "quor-Velm-Windows/1.3.0"), self.site.requests)
        # The fetched list was saved for the next offline start.
        self.assertEqual(json.loads((self.data_dir / "apps.json").read_text())["apps"][0]["id"], "notes")

    def test_offline_the_saved_list_shows_with_the_notice(self):
        self.data_dir.mkdir(parents=True)
        (self.data_dir / "apps.json").write_text(catalogue_text())
        self.site.status, self.site.body = 503, b"down for maintenance"
        program = self.start_program()
        wait_until(lambda: self.notice(program), "the notice")
        self.assertEqual(self.notice(program), "Can’t reach quor.example. Showing the last list that was saved.")
        self.assertEqual(self.card_names(program), ["quor Notes", "quor Tasks"])
        self.assertTrue(any(path == "/apps.json" for path, _ in self.site.requests))


class NotifySwitch(CommandsTest):
    def test_the_switch_writes_prefs_and_the_autostart_entry_and_takes_them_back(self):
        # Switching on makes the tray icon, which needs a tray: a StatusNotifierWatcher on the bus.
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "background"))
        from sni_host import SniHost
        host = SniHost(self.desktop)
        host.start()
        program = self.start_program()
        wait_until(lambda: self.card_names(program), "the catalogue's cards")
        self.switch(program, True)
        wait_until(lambda: (self.prefs() or {}).get("notify") is True, "notify on in prefs.json")
        wait_until(lambda: self.autostart_entries(), "the autostart entry")
        [entry] = self.autostart_entries()
        self.assertIn(f'\nExec="{pathlib.Path(OPTIONS.program).resolve()}" "--background"\n', entry)
        self.assertEqual(self.prefs(), {"notify": True, "announced": []})
        self.assertIsNone(self.page_eval(program, "return document.querySelector('p.error')?.textContent ?? null;"))

        self.switch(program, False)
        wait_until(lambda: (self.prefs() or {}).get("notify") is False, "notify off in prefs.json")
        wait_until(lambda: not self.autostart_entries(), "the autostart entry to go")
        # With notifications off again, what the page reads back is off too.
        self.assertEqual(program.eval("return await window.__VELM__.invoke('get_settings');"), {"notify": False})

    def test_without_any_tray_switching_on_is_refused_with_the_reason(self):
        program = self.start_program()
        wait_until(lambda: self.card_names(program), "the catalogue's cards")
        self.switch(program, True)
        error = wait_until(lambda: self.page_eval(
            program, "return document.querySelector('p.error')?.textContent ?? null;"), "the error in the page")
        self.assertIn("No system tray is running.", error)
        self.assertNotEqual((self.prefs() or {}).get("notify"), True)
        self.assertEqual(self.autostart_entries(), [])
        # Nothing waits for a tray: a panel that starts now gets no icon.
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "background"))
        from sni_host import SniHost
        host = SniHost(self.desktop)
        host.start()
        self.assertEqual(program.eval("return await window.__VELM__.invoke('get_settings');"), {"notify": False})
        self.assertEqual(host.items(), [])


    def test_a_watcher_that_refuses_the_item_is_no_tray(self):
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "background"))
        from sni_host import SniHost
        host = SniHost(self.desktop)
        host.start("refuse")
        program = self.start_program()
        wait_until(lambda: self.card_names(program), "the catalogue's cards")
        self.switch(program, True)
        error = wait_until(lambda: self.page_eval(
            program, "return document.querySelector('p.error')?.textContent ?? null;"), "the error in the page")
        self.assertIn("No system tray is running.", error)
        self.assertTrue(host.entries("refused"))
        self.assertNotEqual((self.prefs() or {}).get("notify"), True)
        self.assertEqual(self.autostart_entries(), [])

class ExitDuringSwitch(CommandsTest):
    """The window is closed while a set_notify job is under way. The test holds
    the lock of prefs.json meanwhile (as another copy of the program would), so
    the job waits on it until the test lets go, within the few seconds that a
    writer waits for a lock: the close comes at a known step of the job."""

    def setUp(self):
        super().setUp()
        # No live catalogue: the update check then never touches prefs.json.
        self.site.status, self.site.body = 503, b"down"
        if shutil.which("trayer"):
            self.desktop.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                               "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
                               control=False)

    def start_with_prefs(self, notify):
        if notify is not None:
            self.data_dir.mkdir(parents=True, exist_ok=True)
            (self.data_dir / "prefs.json").write_text(json.dumps({"notify": notify, "announced": []}))
        program = self.start_program()
        wait_until(lambda: self.page_eval(program, "return !!document.querySelector('label.switch-row input');"),
                   "the switch")
        # Answered in order on the main thread: once this is, the page's own read is done too.
        self.assertEqual(program.eval("return await window.__VELM__.invoke('get_settings');"),
                         {"notify": bool(notify)})
        return program

    def hold_prefs_lock(self):
        """Takes the lock that every write of prefs.json takes; answers its descriptor."""
        self.data_dir.mkdir(parents=True, exist_ok=True)
        held = os.open(self.data_dir / "prefs.json.lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(held, fcntl.LOCK_EX)
        return held

    def waits_for_a_lock(self, pid):
        """Whether that process has the lock file open while the test holds the
        lock: only a writer waiting for it does (a wait of a few seconds at most)."""
        lock_file = str(self.data_dir / "prefs.json.lock")
        fds = pathlib.Path(f"/proc/{pid}/fd")
        for fd in fds.iterdir():
            try:
                if os.readlink(fd) == lock_file:
                    return True
            except OSError:
                continue
        return False

    def close_during_switch(self, program, on):
        held = self.hold_prefs_lock()
        self.switch(program, on)
        wait_until(lambda: self.waits_for_a_lock(program.process.pid), "the job to wait for the lock of prefs.json")
        program.request("close")
        wait_until(lambda: program.windows() == [], "the window to close")
        os.close(held)

    def test_closing_right_after_switching_on_keeps_the_program_in_the_tray(self):
        program = self.start_with_prefs(None)
        self.close_during_switch(program, True)
        wait_until(lambda: self.prefs() == {"notify": True, "announced": []}, "notify on in prefs.json")
        self.assertEqual(len(self.autostart_entries()), 1)
        # Still running without a window: a second start hands over and brings a fresh one.
        second = self.desktop.start(OPTIONS.program, control=False)
        self.assertEqual(second.wait(), 0)
        program.wait_for_window()
        self.assertIsNone(program.process.poll())
        self.assertEqual(self.prefs(), {"notify": True, "announced": []})

    def test_closing_right_after_switching_off_ends_the_program(self):
        program = self.start_with_prefs(True)
        wait_until(lambda: self.autostart_entries(), "the autostart entry of the start")
        self.close_during_switch(program, False)
        self.assertEqual(program.wait(), 0)
        self.assertEqual(self.prefs(), {"notify": False, "announced": []})
        self.assertEqual(self.autostart_entries(), [])


class OpenApp(CommandsTest):
    def install_notes(self):
        """An installed app as its installer leaves it: the program file and its Uninstall entry."""
        folder = self.desktop.home / "apps" / "quor Notes"
        folder.mkdir(parents=True)
        program_file = folder / "notes.exe"
        program_file.write_bytes(b"MZ not really a program")
        (folder / "unins000.exe").write_bytes(b"MZ")
        self.write_uninstall_entries({"quor-notes_is1": {"DisplayName": "quor Notes 2", "DisplayVersion": "2.0.1",
                                                         "DisplayIcon": f'"{program_file}",0'}})
        return program_file

    def test_open_starts_the_installed_program_with_its_default_handler(self):
        program_file = self.install_notes()
        opened = self.register_recording_handler()
        program = self.start_program()
        wait_until(lambda: self.card_names(program), "the catalogue's cards")
        labels = program.eval("return [...document.querySelectorAll('article.card button.primary')]"
                              ".map(b => b.textContent);")
        self.assertEqual(labels, ["Open", "Install"])
        program.eval("document.querySelector('article.card button.primary').click(); return true;")
        wait_until(lambda: opened.exists() and opened.read_text(), "the handler to be started")
        self.assertEqual(opened.read_text(), f"{program_file}\n")

    def test_a_relative_path_that_reads_like_an_address_opens_that_very_file(self):
        # The entry's paths are taken in the program's working folder; their first
        # component reads like an address ("file:", "javascript:"), which they are not.
        opened = self.register_recording_handler()
        work = self.desktop.home / "work"
        (work / "real" / "inner").mkdir(parents=True)
        (work / "linked").symlink_to(work / "real" / "inner")
        # (the entry's program, its uninstaller, the files the kernel finds there)
        cases = [("file:/etc/notes.exe", "file:/etc/unins000.exe",
                  work / "file:/etc/notes.exe", work / "file:/etc/unins000.exe"),
                 ("javascript:alert(1)/notes.exe", "javascript:alert(1)/unins000.exe",
                  work / "javascript:alert(1)/notes.exe", work / "javascript:alert(1)/unins000.exe"),
                 # ".." after a linked folder leaves the folder it links to, not the link's own.
                 ("linked/../notes.exe", "linked/../unins000.exe",
                  work / "real" / "notes.exe", work / "real" / "unins000.exe")]
        for *_, program_file, uninstaller_file in cases:
            for file in (program_file, uninstaller_file):
                file.parent.mkdir(parents=True, exist_ok=True)
                file.write_bytes(b"MZ")
        program = None
        for program_path, uninstaller_path, program_file, uninstaller_file in cases:
            with self.subTest(uninstaller_path):
                self.write_uninstall_entries({"quor-notes_is1": {
                    "DisplayName": "quor Notes 2", "DisplayVersion": "2.0.1",
                    "DisplayIcon": f'"{program_path}",0', "UninstallString": f'"{uninstaller_path}" /SILENT'}})
                if program is None:
                    program = self.start_program(cwd=work)
                    wait_until(lambda: self.card_names(program), "the catalogue's cards")
                opened.unlink(missing_ok=True)
                for command, file in (("open_app", program_file), ("uninstall_app", uninstaller_file)):
                    answer = program.eval(f"return await window.__VELM__.invoke('{command}', {{id: 'notes'}})"
                                          ".then(value => ({ok: value}), error => ({error}));")
                    self.assertEqual(answer, {"ok": None}, command)
                    wait_until(lambda: opened.exists() and opened.read_text().endswith("\n"), "the handler to be started")
                    self.assertEqual(opened.read_text(), f"{file}\n", command)
                    opened.unlink()

def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""End-to-end tests of the Linux desktop shell: the real GTK window and
WebKitGTK page under Xvfb with a window manager, on a private session bus.

  PageServing   the embedded page files and their serving
  PageSecurity  the page's content security policy and what the page can reach
  Bridge        calls from the page and events to every page
  TrayAndNotifications  the App's tray, menu and notification calls reach their desktop hosts
  WindowRule    show_main_window, second starts, exit requests (shell probe)
  Program       the real program's window, single instance and start-up failures
"""

import argparse
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from desktop import WEB_ENGINE_MODULE, Desktop, ShellError, wait_until  # noqa: E402
from web_processes import kill_web_processes_as_they_start, web_processes_of  # noqa: E402
from webdriver import WebDriver  # noqa: E402

OPTIONS = None


class CountingServer:
    """A loopback HTTP server that only counts what reaches it."""

    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def start_probe(self, *args, **env):
        probe = self.desktop.start(OPTIONS.probe, *args, **env)
        self.addCleanup(lambda: print_stderr_on_failure(self, probe))
        return probe

    def start_program(self, *args, **env):
        program = self.desktop.start(OPTIONS.program, *args, **env)
        self.addCleanup(lambda: print_stderr_on_failure(self, program))
        return program

    def second_start(self, binary, *args):
        second = self.desktop.start(binary, *args, control=False)
        return second.wait(), second.stderr()

    def window_state(self, xid):
        text = self.desktop.xprop("-id", str(xid), "WM_STATE")
        match = re.search(r"window state: (\w+)", text)
        return match.group(1) if match else None

    def active_window(self):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.desktop.xprop("-root", "_NET_ACTIVE_WINDOW"))
        return int(match.group(1), 16) if match else None

    def top_level_windows_of_ours(self):
        listing = self.desktop.run_tool("xdotool", "search", "--classname", "app.quor.velm")
        ids = set()
        for line in listing.split():
            if self.window_state(int(line)):  # only managed top-level windows carry WM_STATE
                ids.add(int(line))
        return ids

    def files_in_home(self):
        """Every file in the folders where the program keeps its data, settings and startup entries.
        (Caches are left out: the running copy's renderer writes there at any time.)"""
        return sorted(str(p.relative_to(self.desktop.home)) for folder in ("config", "data", "localappdata")
                      for p in (self.desktop.home / folder).rglob("*"))

    def minimize(self, xid):
        self.desktop.run_tool("xdotool", "windowminimize", str(xid))
        wait_until(lambda: self.window_state(xid) == "Iconic", "the window to be minimised")


def print_stderr_on_failure(test, program):
    outcome = getattr(test, "_outcome", None)
    result = getattr(outcome, "result", None)
    if result is not None and (result.failures or result.errors):
        text = program.stderr()
        if text:
            print(f"--- standard error of {program.process.args[0]}:\n{text}", file=sys.stderr)


def invoke_script(command, args=None, raw_args=False):
    """The page-side script that calls one command and reports how it settled."""
    import json
    arguments = "" if args is None else ", " + (args if raw_args else json.dumps(args))
    return (f"return await window.__VELM__.invoke({json.dumps(command)}{arguments})"
            ".then(value => ({ok: value === undefined ? '(undefined)' : value}), error => ({error}));")


def window_picture(desktop, xid):
    """The window's pixels as (width, height, rgb bytes), or None while it cannot be captured."""
    done = subprocess.run(["import", "-display", desktop.display, "-window", str(xid), "-depth", "8", "ppm:-"],
                          capture_output=True, env=desktop.env(), timeout=60)
    if done.returncode != 0 or not done.stdout.startswith(b"P6"):
        return None
    fields = done.stdout.split(maxsplit=3)
    width, height = int(fields[1]), int(fields[2])
    pixels = done.stdout[-width * height * 3:]
    if not fields[3].startswith(b"255"):
        raise AssertionError("the picture is not in 8-bit colour")
    return width, height, pixels


def colours_of(picture):
    width, height, pixels = picture
    return {tuple(pixels[i:i + 3]) for i in range(0, width * height * 3, 3)}


class PageServing(DesktopTest):
    def test_the_page_comes_from_the_embedded_files(self):
        probe = self.start_probe()
        probe.wait_for_window()
        probe.wait_for_page(ready="window.probeReady === true")
        facts = probe.eval("""
            const img = new Image();
            img.src = '/assets/dot.png';
            await img.decode();
            return {
              href: location.href,
              title: document.title,
              scriptRan: document.getElementById('app').dataset.ready,
              styled: getComputedStyle(document.getElementById('app')).color,
              imageWidth: img.naturalWidth,
            };""")
        self.assertEqual(facts, {"href": "velm://localhost/index.html", "title": "shell probe", "scriptRan": "yes",
                                 "styled": "rgb(1, 2, 3)", "imageWidth": 4})

    def test_files_that_are_not_embedded_fail_to_load(self):
        probe = self.start_probe()
        probe.wait_for_window()
        probe.wait_for_page()
        cases = [
            ("script", "/assets/missing.js", "error"),
            ("script", "/assets/probe.js?again", "load"),
            ("img", "/assets/missing.png", "error"),
            ("img", "/assets/dot.png", "load"),
            ("img", "velm://elsewhere/assets/dot.png", "error"),  # another host of the scheme serves nothing
            ("link", "/assets/missing.css", "error"),
            ("link", "/assets/probe.css", "load"),
            ("img", "/assets/../assets/dot.png", "load"),  # normalised by the web view, still embedded
            ("img", "/ASSETS/DOT.PNG", "error"),
        ]
        for tag, address, expected in cases:
            with self.subTest(tag=tag, address=address):
                outcome = probe.eval(f"""
                    const element = document.createElement('{tag}');
                    if ('{tag}' === 'script') element.type = 'module';
                    if ('{tag}' === 'link') element.rel = 'stylesheet';
                    return await new Promise(resolve => {{
                      element.onload = () => resolve('load');
                      element.onerror = () => resolve('error');
                      element['{'href' if tag == 'link' else 'src'}'] = '{address}';
                      document.head.append(element);
                    }});""")
                self.assertEqual(outcome, expected)

    def lone_copy(self, *beside):
        """A copy of the executable in an empty folder, with only `beside` from its build folder."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="velm-lone-"))
        self.addCleanup(shutil.rmtree, folder, True)
        lone = folder / "probe-copy"
        shutil.copy2(OPTIONS.probe, lone)
        for name in beside:
            shutil.copy2(pathlib.Path(OPTIONS.probe).parent / name, folder / name)
        return folder, lone

    def test_the_program_needs_no_page_files_beside_it(self):
        # Started from its folder, with only its web engine there, it still shows its page.
        folder, lone = self.lone_copy(WEB_ENGINE_MODULE)
        probe = self.desktop.start(lone, cwd=folder)
        probe.wait_for_window()
        probe.wait_for_page(ready="window.probeReady === true")
        self.assertEqual(probe.eval("return document.title;"), "shell probe")

    def test_without_its_web_engine_the_window_fails_with_the_reason(self):
        folder, lone = self.lone_copy()
        probe = self.desktop.start(lone, cwd=folder, control=False)
        line = (f"quor Velm: couldn't open the window: The web view engine could not be loaded: "
                f"{folder / WEB_ENGINE_MODULE}: No such file or directory (os error 2)\n")
        wait_until(lambda: line in probe.stderr(), "the window's failure")


class PageSecurity(DesktopTest):
    def setUp(self):
        super().setUp()
        self.server = CountingServer()
        self.addCleanup(self.server.close)
        self.probe = self.start_probe()
        self.probe.wait_for_window()
        self.probe.wait_for_page(ready="window.probeReady === true")

    def outcome(self, script):
        return self.probe.eval(script)

    def test_the_page_reaches_no_network(self):
        url = self.server.url
        cases = [
            ("fetch to a loopback server", f"return await fetch('{url}/fetch').then(() => 'reached', () => 'blocked');"),
            ("fetch to the catalogue host", "return await fetch('https://quor.example/apps.json')"
                                            ".then(() => 'reached', () => 'blocked');"),
            ("fetch of its own file", "return await fetch('/assets/notes.txt').then(() => 'reached', () => 'blocked');"),
            ("XMLHttpRequest", f"""return await new Promise(resolve => {{
                 const request = new XMLHttpRequest();
                 try {{ request.open('GET', '{url}/xhr'); }} catch (e) {{ resolve('blocked'); return; }}
                 request.onload = () => resolve('reached');
                 request.onerror = () => resolve('blocked');
                 try {{ request.send(); }} catch (e) {{ resolve('blocked'); }}
               }});"""),
            ("WebSocket", f"""return await new Promise(resolve => {{
                 let socket;
                 try {{ socket = new WebSocket('{url.replace('http', 'ws')}/socket'); }}
                 catch (e) {{ resolve('blocked'); return; }}
                 socket.onopen = () => resolve('reached');
                 socket.onerror = () => resolve('blocked');
               }});"""),
            ("remote image", f"""return await new Promise(resolve => {{
                 const img = new Image();
                 img.onload = () => resolve('reached');
                 img.onerror = () => resolve('blocked');
                 img.src = '{url}/image.png';
               }});"""),
            ("remote stylesheet", f"""return await new Promise(resolve => {{
                 const link = document.createElement('link');
                 link.rel = 'stylesheet';
                 link.onload = () => resolve('reached');
                 link.onerror = () => resolve('blocked');
                 link.href = '{url}/style.css';
                 document.head.append(link);
               }});"""),
            ("remote script", f"""return await new Promise(resolve => {{
                 const script = document.createElement('script');
                 script.onload = () => resolve('reached');
                 script.onerror = () => resolve('blocked');
                 script.src = '{url}/script.js';
                 document.head.append(script);
               }});"""),
        ]
        for name, script, in cases:
            with self.subTest(name):
                self.assertEqual(self.outcome(script), "blocked")
        # A beacon only says it was queued; the server tells whether it went out.
        self.probe.eval(f"try {{ navigator.sendBeacon('{url}/beacon', 'x'); }} catch (e) {{}} return true;")
        self.probe.eval("await new Promise(r => setTimeout(r, 300)); return true;")
        self.assertEqual(self.server.requests, [])

    def test_inline_scripts_never_run(self):
        cases = [
            ("script element", """
                const script = document.createElement('script');
                script.textContent = 'window.inlineRan = true;';
                document.body.append(script);
                await new Promise(r => setTimeout(r, 50));
                return window.inlineRan === true ? 'ran' : 'blocked';"""),
            ("event handler attribute", """
                const div = document.createElement('div');
                div.setAttribute('onclick', 'window.handlerRan = true;');
                document.body.append(div);
                div.click();
                return window.handlerRan === true ? 'ran' : 'blocked';"""),
            ("javascript: address", """
                const a = document.createElement('a');
                a.href = 'javascript:window.linkRan = true';
                document.body.append(a);
                a.click();
                await new Promise(r => setTimeout(r, 50));
                return window.linkRan === true ? 'ran' : 'blocked';"""),
            ("eval", "try { eval('1'); return 'ran'; } catch (e) { return 'blocked'; }"),
            ("Function", "try { new Function('return 1')(); return 'ran'; } catch (e) { return 'blocked'; }"),
        ]
        for name, script in cases:
            with self.subTest(name):
                self.assertEqual(self.outcome(script), "blocked")

    def test_inline_styles_and_data_images_work(self):
        cases = [
            ("style element", """
                const style = document.createElement('style');
                style.textContent = '#app { background-color: rgb(4, 5, 6); }';
                document.head.append(style);
                return getComputedStyle(document.getElementById('app')).backgroundColor;""", "rgb(4, 5, 6)"),
            ("style attribute", """
                const div = document.createElement('div');
                div.setAttribute('style', 'color: rgb(7, 8, 9)');
                document.body.append(div);
                return getComputedStyle(div).color;""", "rgb(7, 8, 9)"),
            ("data: image", """
                const img = new Image();
                img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
                await img.decode();
                return img.naturalWidth;""", 1),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.outcome(script), expected)

    def test_the_page_cannot_leave_or_open_windows(self):
        url = self.server.url
        self.assertIsNone(self.outcome(f"return window.open('{url}/popup');"))
        self.outcome(f"location.href = '{url}/navigate'; return true;")
        self.outcome("await new Promise(r => setTimeout(r, 300)); return true;")
        self.assertEqual(self.outcome("return location.href;"), "velm://localhost/index.html")
        self.assertEqual([w["label"] for w in self.probe.windows()], ["main"])
        self.assertEqual(self.server.requests, [])


class Bridge(DesktopTest):
    def setUp(self):
        super().setUp()
        self.probe = self.start_probe()
        self.probe.wait_for_window()
        self.probe.wait_for_page()

    def test_calls_are_answered_with_a_value_or_an_error(self):
        unicode_text = "Velm can\u2019t find this app\u2019s uninstaller \u2014 \u00dc\u2713"
        cases = [
            ("a value", "echo", {"value": {"rows": [1, "x", None], "notice": None}},
             {"ok": {"rows": [1, "x", None], "notice": None}}),
            ("null for an empty success", "echo", {"value": None}, {"ok": None}),
            ("an error text, verbatim", "fail", {"text": unicode_text}, {"error": unicode_text}),
            ("a value from a worker thread", "echo_later", {"value": [True, 2.5]}, {"ok": [True, 2.5]}),
            ("an error from a worker thread", "fail_later", {"text": "That install is already in progress."},
             {"error": "That install is already in progress."}),
            ("the first of two answers", "answer_twice", {}, {"ok": 1}),
            ("a call the program never answers", "forget", {},
             {"error": 'The command "forget" ended without an answer.'}),
            ("typed arguments", "typed", {"id": "notes", "on": True, "extra": [1]}, {"ok": {"id": "notes", "on": True}}),
            ("a missing argument", "typed", {"on": True},
             {"error": 'The command "typed" needs the argument "id".'}),
            ("a number where text belongs", "typed", {"id": 5, "on": True},
             {"error": 'The argument "id" of the command "typed" must be a string.'}),
            ("text where a boolean belongs", "typed", {"id": "a", "on": "yes"},
             {"error": 'The argument "on" of the command "typed" must be true or false.'}),
            ("no arguments at all", "typed", None, {"error": 'The command "typed" needs the argument "id".'}),
            ("an unknown command", "install_everything", {}, {"error": 'Unknown command "install_everything".'}),
            ("a name in another case", "Echo", {}, {"error": 'Unknown command "Echo".'}),
            ("a name with extra characters", "echo ", {}, {"error": 'Unknown command "echo ".'}),
            ("the running version", "version", {}, {"ok": "1.3.0"}),
        ]
        for name, command, args, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.probe.eval(invoke_script(command, args)), expected)

    def test_calls_the_shell_cannot_read_get_its_error(self):
        malformed = {"error": "The page sent a call the shell can't read."}
        cases = [
            ("arguments that are not an object", invoke_script("echo", "5", raw_args=True)),
            ("arguments that are a list", invoke_script("echo", "[1, 2]", raw_args=True)),
            ("a command name that is not text", "return await window.__VELM__.invoke(42)"
                                                ".then(value => ({ok: value}), error => ({error}));"),
            ("a raw message that is not JSON", "return await window.webkit.messageHandlers.velm.postMessage('{nope')"
                                               ".then(reply => JSON.parse(reply)).then(a => a.ok ? {ok: a.value} "
                                               ": {error: a.error});"),
            ("a raw message that is not text", "return await window.webkit.messageHandlers.velm.postMessage({cmd: 'echo'})"
                                               ".then(reply => JSON.parse(reply)).then(a => a.ok ? {ok: a.value} "
                                               ": {error: a.error});"),
        ]
        for name, script in cases:
            with self.subTest(name):
                self.assertEqual(self.probe.eval(script), malformed)
        # Arguments the page cannot even encode fail in the page, with a text.
        self.assertIsInstance(self.probe.eval(invoke_script("echo", "{value: 1n}", raw_args=True)).get("error"), str)

    def test_many_overlapping_calls_each_get_their_own_answer(self):
        answers = self.probe.eval("""
            const calls = [];
            for (let i = 0; i < 50; i++) {
              const command = i % 2 ? 'echo_later' : 'echo';
              calls.push(window.__VELM__.invoke(command, {value: i}));
            }
            return await Promise.all(calls);""")
        self.assertEqual(answers, list(range(50)))

    def test_only_invoke_and_listen_are_reachable(self):
        facts = self.probe.eval("""
            const bridge = window.__VELM__;
            let replaced = true;
            try { window.__VELM__ = {}; } catch (e) {}
            replaced = window.__VELM__ !== bridge;
            let extended = true;
            try { bridge.other = () => 1; } catch (e) {}
            extended = 'other' in bridge;
            return {
              keys: Object.getOwnPropertyNames(bridge).sort(),
              frozen: Object.isFrozen(bridge),
              replaced, extended,
              otherChannels: ['tray', 'window', 'shell', 'ipc'].filter(n => window.webkit.messageHandlers[n]),
            };""")
        self.assertEqual(facts, {"keys": ["invoke", "listen"], "frozen": True, "replaced": False, "extended": False,
                                 "otherChannels": []})

    def test_events_reach_every_page(self):
        self.probe.request("open_window", label="second")
        self.probe.wait_for_page(window="second")
        listen = """
            window.received = [];
            window.stopListening = await window.__VELM__.listen('velm://progress', p => window.received.push(p));
            await window.__VELM__.listen('velm://other', p => window.received.push({other: p}));
            return true;"""
        for window in ("main", "second"):
            self.probe.eval(listen, window)

        payload = {"id": "notes", "stage": "downloading", "done": 5, "total": 10, "message": None}
        self.assertEqual(self.probe.eval(invoke_script("emit", {"event": "velm://progress", "payload": payload})),
                         {"ok": None})
        self.probe.request("emit", event="velm://progress", payload='{"id":"x","stage":"waiting"}')
        self.probe.request("emit", event="velm://nobody-listens", payload="{}")
        for window in ("main", "second"):
            with self.subTest(window=window):
                received = wait_until(lambda: (lambda r: r if len(r) >= 2 else None)(
                    self.probe.eval("return window.received;", window)), f"two events in {window}")
                self.assertEqual(received, [payload, {"id": "x", "stage": "waiting"}])

        # After unlisten only the other window hears the next one.
        self.probe.eval("window.stopListening(); return true;", "main")
        self.probe.request("emit", event="velm://progress", payload='{"n":3}')
        wait_until(lambda: len(self.probe.eval("return window.received;", "second")) == 3, "the third event")
        self.assertEqual(len(self.probe.eval("return window.received;", "main")), 2)


    def test_an_event_sent_before_an_answer_reaches_the_page_first(self):
        # Whether the answer is given on the main thread or on another one.
        for command in ("emit_then_answer", "emit"):
            with self.subTest(command=command):
                payload = {"id": "notes", "stage": "uninstalling", "done": 0, "total": 0, "message": None}
                heard_at_answer = self.probe.eval(f"""
                    const heard = [];
                    const stop = await window.__VELM__.listen('velm://progress', p => heard.push(p));
                    await window.__VELM__.invoke({json.dumps(command)},
                                                 {{event: 'velm://progress', payload: {json.dumps(payload)}}});
                    const seen = heard.slice();
                    stop();
                    return seen;""")
                self.assertEqual(heard_at_answer, [payload])


    def test_a_fault_in_a_command_ends_the_process_with_one_line(self):
        cases = [
            ("throw", "quor Velm: internal fault in the page bridge: the probe's command broke"),
            ("throw_later", "quor Velm: internal fault in a thread: the probe's job broke"),
        ]
        probe = self.probe
        for command, line in cases:
            with self.subTest(command=command):
                if probe.process.poll() is not None:
                    probe = self.start_probe()
                    probe.wait_for_window()
                    probe.wait_for_page()
                # The page's call gets no answer at all: neither "Unknown command" nor "ended without an answer".
                with self.assertRaises(ConnectionError):
                    probe.eval(invoke_script(command, {}))
                self.assertEqual(probe.wait(), -signal.SIGABRT)
                reports = [text for text in probe.stderr().splitlines()
                           if text.startswith("quor Velm:") or "terminate" in text or "what()" in text]
                self.assertEqual(reports, [line])


class TrayAndNotifications(DesktopTest):
    def start_page(self):
        probe = self.start_probe()
        probe.wait_for_window()
        probe.wait_for_page()
        return probe

    def test_tray_calls_from_a_worker_thread_reach_the_tray_host(self):
        # The tray host: a StatusNotifierWatcher on the bus, as today's panels are.
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "background"))
        from sni_host import SniHost
        SniHost(self.desktop).start()
        steps = self.start_page().eval(invoke_script("tray_round_trip", {}))["ok"]
        self.assertEqual(steps, {
            "menu": "ok", "items": "ok", "append": "ok", "append separator": "ok",
            "append again": steps["append again"],  # refused by the host, in its own words
            "icon": "ok", "second icon": "refused", "found": "velm", "not found": "none",
            "tooltip": "ok", "set menu": "ok", "after removal": "none",
        })
        self.assertTrue(steps["append again"].startswith("error: "))

    @unittest.skipUnless(shutil.which("dunst"), "needs the dunst notification daemon")
    def test_a_notification_is_shown_by_the_desktop_service(self):
        # The session bus starts dunst on demand, as a desktop's bus starts its notification service.
        answer = self.start_page().eval(invoke_script("notify", {"title": "quor Velm", "body": "Notes 2.1 is out"}))
        self.assertEqual(answer, {"ok": None})

    def test_a_notification_without_a_service_answers_the_services_error(self):
        self.desktop.close()
        self.desktop = Desktop(bus_services=False)
        self.addCleanup(self.desktop.close)
        answer = self.start_page().eval(invoke_script("notify", {"title": "quor Velm", "body": "Notes 2.1 is out"}))
        self.assertIn("org.freedesktop.Notifications", answer.get("error", ""))


class WindowRule(DesktopTest):
    def test_a_second_start_brings_the_window_forward_with_its_page(self):
        probe = self.start_probe()
        window = probe.wait_for_window()
        probe.wait_for_page(ready="window.probeReady === true")
        probe.eval("window.keepMe = 'still here'; return true;")
        for args in ([], ["--background"], ["first", "--background", "last"]):
            with self.subTest(args=args):
                self.minimize(window["xid"])
                code, _ = self.second_start(OPTIONS.probe, *args)
                self.assertEqual(code, 0)
                wait_until(lambda: self.window_state(window["xid"]) == "Normal", "the window to be restored")
                wait_until(lambda: self.active_window() == window["xid"], "the window to have the focus")
                self.assertEqual([w["xid"] for w in probe.windows()], [window["xid"]])
                self.assertEqual(probe.eval("return window.keepMe;"), "still here")
                self.assertEqual(self.top_level_windows_of_ours(), {window["xid"]})

    def test_after_the_window_closed_a_second_start_opens_a_fresh_page(self):
        probe = self.start_probe()
        first = probe.wait_for_window()
        probe.wait_for_page(ready="window.probeReady === true")
        probe.eval("window.keepMe = 'old page'; return true;")
        probe.request("close")
        wait_until(lambda: probe.windows() == [], "the window to close")
        # The exit request without a code was refused, so the process lives on without a window.
        wait_until(lambda: "refused an exit request without a code" in probe.stderr(), "the refused exit")
        self.assertIsNone(probe.process.poll())

        code, _ = self.second_start(OPTIONS.probe, "--background")
        self.assertEqual(code, 0)
        second = probe.wait_for_window()
        self.assertNotEqual(second["xid"], first["xid"])
        probe.wait_for_page(ready="window.probeReady === true")
        self.assertIsNone(probe.eval("return window.keepMe;"))

    def test_a_failed_window_writes_one_line_per_attempt(self):
        probe = self.start_probe(VELM_TEST_FAILING_WINDOWS="2")
        line = "quor Velm: couldn't open the window: The test build was told to fail this window.\n"
        wait_until(lambda: probe.stderr().count(line) == 1, "the first failure line")
        self.assertEqual(probe.windows(), [])
        self.assertEqual(self.second_start(OPTIONS.probe)[0], 0)
        wait_until(lambda: probe.stderr().count(line) == 2, "the second failure line")
        self.assertEqual(probe.windows(), [])
        self.assertEqual(self.second_start(OPTIONS.probe)[0], 0)
        probe.wait_for_window()
        probe.wait_for_page()
        self.assertEqual(probe.stderr().count("quor Velm: couldn't open the window: "), 2)
        self.assertIsNone(probe.process.poll())

    def test_exit_requests(self):
        probe = self.start_probe()
        probe.wait_for_window()
        probe.wait_for_page()
        # A request without a code stands for "the last window closed": while a window is open it is dropped.
        self.assertEqual(probe.eval(invoke_script("exit", {})), {"ok": None})
        self.assertEqual(probe.eval(invoke_script("echo", {"value": "alive"})), {"ok": "alive"})
        self.assertNotIn("refused an exit request", probe.stderr())
        self.assertIsNone(probe.process.poll())
        # A request with a code goes through; the process ends with that code.
        probe.eval("setTimeout(() => window.__VELM__.invoke('exit', {code: 7}), 100); return true;")
        self.assertEqual(probe.wait(), 7)


class Program(DesktopTest):
    def test_the_main_window(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        xid = str(window["xid"])
        self.assertEqual(window["title"], "quor Velm")
        self.assertEqual(window["uri"], "velm://localhost/index.html")
        self.assertEqual(program.eval("return [innerWidth, innerHeight, document.title];"), [560, 760, "quor Velm"])
        info = self.desktop.run_tool("xwininfo", "-id", xid)
        self.assertIn("Width: 560", info)
        self.assertIn("Height: 760", info)
        self.assertIn("program specified minimum size: 420 by 480", self.desktop.xprop("-id", xid, "WM_NORMAL_HINTS"))
        self.assertIn("Icon (32 x 32)", self.desktop.xprop("-id", xid, "_NET_WM_ICON"))
        self.assertIn('"app.quor.velm"', self.desktop.xprop("-id", xid, "WM_CLASS"))

        # The window manager keeps the minimum when asked for less.
        self.desktop.run_tool("xdotool", "windowsize", xid, "200", "200")
        wait_until(lambda: "Width: 420" in self.desktop.run_tool("xwininfo", "-id", xid), "the minimum width")
        self.assertIn("Height: 480", self.desktop.run_tool("xwininfo", "-id", xid))
        self.desktop.run_tool("xdotool", "windowsize", xid, "560", "760")
        wait_until(lambda: program.eval("return innerWidth;") == 560, "the first size again")

        shot = pathlib.Path(OPTIONS.artifacts) / "main-window.png"
        program.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;")
        self.desktop.screenshot(shot)
        print(f"\nscreenshot of the main window: {shot}", file=sys.stderr)

    def test_a_second_start_ends_and_brings_the_window_forward(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        program.eval("window.keepMe = 1; return true;")
        self.minimize(window["xid"])
        files_before = self.files_in_home()
        code, _ = self.second_start(OPTIONS.program, "--background")
        self.assertEqual(code, 0)
        self.assertEqual(self.files_in_home(), files_before)  # the second start left nothing behind
        wait_until(lambda: self.window_state(window["xid"]) == "Normal", "the window to be restored")
        wait_until(lambda: self.active_window() == window["xid"], "the window to have the focus")
        self.assertEqual(self.top_level_windows_of_ours(), {window["xid"]})
        self.assertEqual(program.eval("return window.keepMe;"), 1)

    def test_without_a_window_a_second_start_creates_it(self):
        program = self.start_program(VELM_TEST_FAILING_WINDOWS="1")
        wait_until(lambda: "couldn't open the window" in program.stderr(), "the failure line")
        self.assertEqual(program.stderr(),
                         "quor Velm: couldn't open the window: The test build was told to fail this window.\n")
        self.assertEqual(self.second_start(OPTIONS.program)[0], 0)
        program.wait_for_window()
        program.wait_for_page()
        self.assertEqual(program.eval("return document.title;"), "quor Velm")

    def activate_over_dbus(self):
        """What a desktop does to bring a running application forward: its Activate method on the session bus."""
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "app.quor.velm", "--object-path",
                               "/app/quor/velm", "--method", "org.freedesktop.Application.Activate", "{}"],
                              env=self.desktop.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_activate_over_dbus_does_what_a_second_start_does(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        program.eval("window.keepMe = 1; return true;")
        self.minimize(window["xid"])
        self.activate_over_dbus()
        wait_until(lambda: self.window_state(window["xid"]) == "Normal", "the window to be restored")
        wait_until(lambda: self.active_window() == window["xid"], "the window to have the focus")
        self.assertEqual(self.top_level_windows_of_ours(), {window["xid"]})
        self.assertEqual(program.eval("return window.keepMe;"), 1)

    def test_without_a_window_activate_over_dbus_creates_it(self):
        program = self.start_program(VELM_TEST_FAILING_WINDOWS="1")
        wait_until(lambda: "couldn't open the window" in program.stderr(), "the failure line")
        self.activate_over_dbus()
        program.wait_for_window()
        program.wait_for_page()
        self.assertEqual(program.eval("return document.title;"), "quor Velm")
        self.assertIsNone(program.process.poll())

    def test_the_first_frame_is_already_in_the_pages_colour(self):
        program = self.start_program()
        # Held before it can paint, the page shows nothing: the window shows what the shell paints.
        renderer = wait_until(lambda: web_processes_of(program), "the web process")[0]
        os.kill(renderer, signal.SIGSTOP)
        try:
            window = program.wait_for_window()
            wait_until(lambda: "IsViewable" in self.desktop.run_tool("xwininfo", "-id", str(window["xid"])),
                       "the window on the screen")
            picture = wait_until(lambda: window_picture(self.desktop, window["xid"]), "a picture of the window")
        finally:
            os.kill(renderer, signal.SIGCONT)
        program.wait_for_page()
        background = program.eval("return getComputedStyle(document.body).backgroundColor;")
        page_colour = tuple(int(part) for part in re.findall(r"\d+", background))
        self.assertEqual(page_colour, (0x12, 0x17, 0x2b))
        self.assertEqual(colours_of(picture), {page_colour})

    def test_a_dead_page_process_gives_the_window_a_fresh_page(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        program.eval("window.keepMe = 'old page'; return true;")
        for renderer in web_processes_of(program):
            os.kill(renderer, signal.SIGKILL)
        program.wait_for_page(ready="window.keepMe === undefined")
        self.assertEqual(program.windows()[0]["xid"], window["xid"])
        self.assertEqual(program.windows()[0]["uri"], "velm://localhost/index.html")
        # The new page is live: its calls are answered and it shows the catalogue's screen again.
        self.assertEqual(program.eval(invoke_script("get_settings", {})), {"ok": {"notify": False}})
        wait_until(lambda: program.eval("return document.title;") == "quor Velm", "the page's title")
        self.assertIsNone(program.process.poll())
        # A second start still brings this window forward rather than a dead one.
        self.assertEqual(self.second_start(OPTIONS.program)[0], 0)
        self.assertEqual([w["xid"] for w in program.windows()], [window["xid"]])

    def test_messages_nested_too_deep_are_refused_and_the_program_lives_on(self):
        program = self.start_program()
        program.wait_for_window()
        program.wait_for_page()
        malformed = {"error": "The page sent a call the shell can't read."}

        def post(*parts):
            """Posts the concatenation of these parts (JS expressions) as one raw message."""
            return (f"return await window.webkit.messageHandlers.velm.postMessage({' + '.join(parts)})"
                    ".then(reply => JSON.parse(reply)).then(a => a.ok ? {ok: a.value} : {error: a.error});")

        def text(literal):
            return json.dumps(literal)

        def repeated(literal, times):
            return f"{text(literal)}.repeat({times})"

        def nested_lists(levels):
            return [repeated("[", levels), text("0"), repeated("]", levels)]

        def nested_objects(levels):
            return [repeated('{"a":', levels), text("0"), repeated("}", levels)]

        call_with_args = text('{"cmd":"get_settings","args":')
        call_with_member = text('{"cmd":"get_settings","args":{"d":')
        cases = [
            ("arguments of objects 30,000 levels deep", [call_with_args, *nested_objects(30_000), text("}")]),
            ("arguments of objects 300,000 levels deep", [call_with_args, *nested_objects(300_000), text("}")]),
            ("a member of the arguments 30,000 levels deep", [call_with_member, *nested_lists(30_000), text("}}")]),
            ("a member of the arguments 300,000 levels deep", [call_with_member, *nested_lists(300_000), text("}}")]),
            ("an unknown command with a member 30,000 levels deep",
             [text('{"cmd":"no_such","args":{"d":'), *nested_lists(30_000), text("}}")]),
            ("a top-level list 300,000 levels deep", nested_lists(300_000)),
            ("a text far longer than any call", [call_with_member, text('"'), repeated("x", 8 * 1024 * 1024),
                                                 text('"}}')]),
        ]
        for name, parts in cases:
            with self.subTest(name):
                self.assertEqual(program.eval(post(*parts)), malformed)
                self.assertIsNone(program.process.poll())
        # Real calls, a little nested, are still read and answered.
        self.assertEqual(program.eval(post(call_with_member, *nested_lists(100), text("}}"))),
                         {"ok": {"notify": False}})
        self.assertEqual(program.stderr(), "")

    def test_a_page_process_that_dies_again_and_again_never_ends_the_program(self):
        program = self.start_program()
        window = program.wait_for_window()
        program.wait_for_page()
        given_up = ("quor Velm: the page's web process ended 5 times within a minute; "
                    "the page is loaded again when its window is next opened.\n")

        # Each replacement dies as soon as it appears, two times in a row: the page still comes back.
        program.eval("window.keepMe = 'old page'; return true;")
        self.assertEqual(len(kill_web_processes_as_they_start(program, deaths=3)), 3)
        program.wait_for_page(ready="window.keepMe === undefined")
        self.assertIsNone(program.process.poll())
        self.assertEqual(program.eval(invoke_script("get_settings", {})), {"ok": {"notify": False}})
        self.assertNotIn(given_up, program.stderr())

        # Two more deaths within the minute: the window stops reloading, says so once, and lives on.
        self.assertEqual(len(kill_web_processes_as_they_start(program, deaths=2)), 2)
        wait_until(lambda: given_up in program.stderr(), "the line that the page was given up")
        time.sleep(3)  # long past the longest reload delay: nothing more is started or written
        self.assertEqual(web_processes_of(program), [])
        self.assertEqual(program.stderr().count("quor Velm:"), 1)
        self.assertIsNone(program.process.poll())
        self.assertEqual([w["xid"] for w in program.windows()], [window["xid"]])

        # The next open of the window gives it a fresh, working page.
        self.assertEqual(self.second_start(OPTIONS.program)[0], 0)
        program.wait_for_page(ready="document.title === 'quor Velm'")
        self.assertEqual(program.eval(invoke_script("get_settings", {})), {"ok": {"notify": False}})
        self.assertEqual([w["xid"] for w in program.windows()], [window["xid"]])
        # And it has its restarts back: one more death is reloaded again.
        program.eval("window.keepMe = 'second page'; return true;")
        self.assertEqual(len(kill_web_processes_as_they_start(program, deaths=1)), 1)
        program.wait_for_page(ready="window.keepMe === undefined")
        self.assertEqual(program.stderr().count(given_up), 1)

    def test_webdriver_drives_the_real_page(self):
        driver = WebDriver(self.desktop, OPTIONS.program)
        wait_until(lambda: driver.execute("return document.readyState;") == "complete"
                   and driver.in_session("GET", "/url").startswith("velm://"), "the page under WebDriver")
        self.assertEqual(driver.in_session("GET", "/url"), "velm://localhost/index.html")
        self.assertEqual(driver.in_session("GET", "/title"), "quor Velm")
        self.assertEqual(driver.execute("return Object.keys(window.__VELM__);"), ["invoke", "listen"])
        answer = driver.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__VELM__.invoke('no_such_command').then(v => done(['ok', v]), e => done(['error', e]));""")
        self.assertEqual(answer, ["error", 'Unknown command "no_such_command".'])
        driver.quit()

    def test_a_failed_build_stops_with_its_report(self):
        failed = self.desktop.start(OPTIONS.program, control=False, DISPLAY=":59999")
        self.assertEqual(failed.wait(), 1)
        self.assertIn("error while building quor Velm: cannot open the display :59999", failed.stderr())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--page-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""scripts/demo without a display, as a new user without one would run it.

  DemoScript  the script itself: it shows the sample list on a virtual display,
              saves a screenshot of the program's window, ends cleanly and leaves
              no private home behind
  DemoRoad    the demo's desktop driven through the test build's control channel:
              every sample app in its state, "Install" on the app that is not
              installed opens its sample installer, which leaves it installed, and
              "Open" on an installed one shows a notification that it was opened
"""

import argparse
import importlib.machinery
import importlib.util
import json
import pathlib
import subprocess
import sys
import unittest

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]
OPTIONS = None


def load_demo():
    loader = importlib.machinery.SourceFileLoader("velm_demo", str(SOURCE_ROOT / "scripts" / "demo"))
    spec = importlib.util.spec_from_loader("velm_demo", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


demo_module = load_demo()
wait_until = demo_module.wait_until


class DemoScript(unittest.TestCase):
    def test_without_a_display_it_saves_a_screenshot_of_the_list_and_ends(self):
        folder = pathlib.Path(OPTIONS.folder)
        screenshot = folder / "screenshot.png"
        screenshot.unlink(missing_ok=True)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(folder)}  # no DISPLAY
        done = subprocess.run([sys.executable, str(SOURCE_ROOT / "scripts" / "demo"), "--program", OPTIONS.program,
                               "--folder", str(folder)], env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"the list on a virtual display: {screenshot}", done.stdout)
        # The program's window (560 wide), not the whole virtual display (1280 by 1024).
        width, height = map(int, subprocess.run(["identify", "-format", "%w %h", str(screenshot)],
                                                capture_output=True, text=True).stdout.split())
        self.assertLess(width, 1280)
        self.assertLess(height, 1024)
        self.assertEqual([p.name for p in folder.iterdir() if p.name.startswith("home-")], [])


class DemoRoad(unittest.TestCase):
    def setUp(self):
        self.demo = demo_module.Demo(program=OPTIONS.program, folder=OPTIONS.folder, virtual=True, control=True)
        self.addCleanup(self.demo.close)
        self.demo.wait_for_list()

    def cards(self):
        try:
            return self.demo.program.eval("""
                return [...document.querySelectorAll('article.card')].map(card => ({
                    name: card.querySelector('.name').textContent,
                    primary: card.querySelector('button.primary').textContent,
                }));""")
        except Exception:  # the page is still loading
            return None

    def test_every_sample_shows_and_a_sample_install_ends_installed(self):
        expected = {"quor Notes": "Open", "quor Tasks": "Update", "quor Sketch": "Install", "quor Mail": "Install"}
        wait_until(lambda: {c["name"]: c["primary"] for c in self.cards() or []} == expected,
                   f"the sample apps in their states: {expected}")
        banner = self.demo.program.eval("return document.body.textContent;")
        self.assertIn(demo_module.VELM_UPDATE, banner)

        self.assertEqual(self.demo.program.eval("""
            const card = [...document.querySelectorAll('article.card')]
                .find(c => c.querySelector('.name').textContent === 'quor Sketch');
            card.querySelector('button.primary').click();
            return 'clicked';"""), "clicked")
        wait_until(lambda: {c["name"]: c["primary"] for c in self.cards() or []}.get("quor Sketch") == "Open",
                   "quor Sketch installed")
        screenshot = self.demo.screenshot()
        xid = self.demo.program.wait_for_window()["xid"]
        geometry = self.demo.desktop.run_tool("xwininfo", "-id", str(xid))
        size = {line.split(":")[0].strip(): line.split(":")[1].strip() for line in geometry.splitlines() if ":" in line}
        self.assertEqual(subprocess.run(["identify", "-format", "%wx%h", str(screenshot)], capture_output=True,
                                        text=True).stdout, f"{size['Width']}x{size['Height']}")
        registry = self.demo.home / "config" / "app.quor.velm" / "registry" / "HKEY_CURRENT_USER.reg"
        self.assertIn("Uninstall\\quor-sketch_is1]", registry.read_text())
        self.assertIn(json.dumps("1.2.0"), registry.read_text())

    def notifications(self):
        """(summary, body) of every notification the demo's notification service showed (closed now)."""
        self.demo.desktop.run_tool("dunstctl", "close-all")
        text = self.demo.desktop.run_tool("dunstctl", "history")
        if not text.strip():
            return []
        return [(entry["summary"]["data"], entry["body"]["data"]) for entry in json.loads(text)["data"][0]]

    def test_opening_a_sample_app_shows_that_it_was_opened(self):
        wait_until(lambda: {c["name"]: c["primary"] for c in self.cards() or []}.get("quor Notes") == "Open",
                   "quor Notes installed")
        self.assertEqual(self.demo.program.eval("""
            const card = [...document.querySelectorAll('article.card')]
                .find(c => c.querySelector('.name').textContent === 'quor Notes');
            card.querySelector('button.primary').click();
            return 'clicked';"""), "clicked")
        wait_until(lambda: any(summary == "quor Notes was opened" for summary, _ in self.notifications()),
                   "the notification that quor Notes was opened")
        self.assertIn("quor Notes was opened", self.demo.new_log_lines())

    def test_closing_the_demo_ends_the_program_and_removes_the_private_home(self):
        process = self.demo.program.process
        self.demo.close()
        self.assertIsNotNone(process.poll())
        self.assertFalse(self.demo.home.exists())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""scripts/demo without a display, as a new user without one would run it.

  DemoScript  the script itself: it shows the sample list on a virtual display,
              saves its screenshot, ends cleanly and leaves no private home behind
  DemoRoad    the demo's desktop driven through the test build's control channel:
              every sample app in its state, and "Install" on the app that is not
              installed opens its sample installer, which leaves it installed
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
        self.assertEqual(subprocess.run(["identify", "-format", "%w", str(screenshot)], capture_output=True,
                                        text=True).stdout, "1280")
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
        self.assertTrue(self.demo.screenshot().is_file())
        registry = self.demo.home / "config" / "app.quor.velm" / "registry" / "HKEY_CURRENT_USER.reg"
        self.assertIn("Uninstall\\quor-sketch_is1]", registry.read_text())
        self.assertIn(json.dumps("1.2.0"), registry.read_text())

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

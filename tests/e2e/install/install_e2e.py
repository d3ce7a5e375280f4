#!/usr/bin/env python3
"""The program as a package installs it: `cmake --install` of the build into a
temporary DESTDIR (with the usual prefix and with another), its desktop entry
and AppStream metadata checked by the distribution's own tools, every icon they
name present, and the installed program started once on a private desktop,
where its window must show the same finished page as the test build's.

  Installed     what the install puts where, and what the tools say of it
  InstalledRuns the installed program's window, next to the test build's
"""

import argparse
import configparser
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "shell"))
from desktop import WAIT_LIMIT, Desktop, wait_until  # noqa: E402

OPTIONS = None
APP_ID = "app.quor.velm"
SAVED_CATALOGUE = {"schema": 1, "generated": "2024-05-01", "apps": [
    {"id": "notes", "name": "quor Notes", "summary": "The Notes app",
     "releases": {"windows": {"kind": "setup", "versionName": "2.0.1",
                              "url": "https://quor.example/releases/notes-setup.exe",
                              "sha256": "0" * 64, "size": 1000, "date": "2024-05-01",
                              "uninstallName": "quor Notes"}}}]}


def install(prefix, destdir):
    env = dict(os.environ, DESTDIR=str(destdir))
    subprocess.run(["cmake", "--install", OPTIONS.build_dir, "--prefix", prefix], env=env, check=True,
                   capture_output=True, text=True)
    return destdir / prefix.lstrip("/")


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG file"
    return struct.unpack(">II", header[16:24])


def ppm_pixels(data):
    """The size and the RGB bytes of a binary PPM image (as `import ppm:-` writes it)."""
    fields, position = [], 0
    while len(fields) < 4:  # P6, width, height, largest value; then one blank, then the pixels
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return (int(fields[1]), int(fields[2])), data[position + 1:]


def differing_share(first, second):
    """The share of pixels that differ between two PPM images of one size (1.0 for other sizes)."""
    (size, ours), (other_size, theirs) = ppm_pixels(first), ppm_pixels(second)
    if size != other_size:
        return 1.0
    differing = sum(1 for i in range(0, len(ours), 3) if ours[i:i + 3] != theirs[i:i + 3])
    return differing / (size[0] * size[1])


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


class Installed(unittest.TestCase):
    def setUp(self):
        self.destdir = pathlib.Path(tempfile.mkdtemp(prefix="velm-install-"))
        self.addCleanup(shutil.rmtree, self.destdir, True)

    def check_tree(self, root):
        program = root / "bin" / "quor-velm"
        self.assertTrue(os.access(program, os.X_OK), f"{program} is not an executable")
        # The command is a link into the program's own folder, where its web engine lies beside it.
        self.assertTrue(program.is_symlink(), f"{program} is no link")
        self.assertTrue(program.resolve().is_relative_to(root.resolve()), program.resolve())
        # Only the shipped web engine; the test build's module, which WebDriver can drive, stays in the build.
        self.assertEqual(sorted(path.name for path in program.resolve().parent.iterdir()),
                         ["quor-velm", "quor-velm-web-view.so"])
        entry_file = root / "share" / "applications" / f"{APP_ID}.desktop"
        metainfo_file = root / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
        for tool in (["desktop-file-validate", entry_file], ["appstreamcli", "validate", "--no-net", metainfo_file]):
            with self.subTest(tool=tool[0]):
                done = subprocess.run([str(part) for part in tool], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        entry = desktop_entry(entry_file)
        self.assertEqual((root / "bin" / entry["Exec"].split()[0]), program)
        # Every icon the entry and the metadata name, in every size the theme gets.
        metadata = ElementTree.parse(metainfo_file).getroot()
        icon_names = {entry["Icon"]} | {icon.text for icon in metadata.iter("icon") if icon.get("type") == "stock"}
        for name in icon_names:
            for size in (32, 128, 256):
                icon = root / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{name}.png"
                with self.subTest(icon=str(icon)):
                    self.assertTrue(icon.is_file(), f"{icon} is missing")
                    if icon.is_file():
                        self.assertEqual(png_size(icon), (size, size))
        for launchable in metadata.iter("launchable"):
            self.assertTrue((root / "share" / "applications" / launchable.text).is_file(), launchable.text)
        for binary in metadata.iter("binary"):
            self.assertTrue((root / "bin" / binary.text).is_file(), binary.text)
        releases = [release.get("version") for release in metadata.iter("release")]
        self.assertEqual(releases[:1], [OPTIONS.version])

    def test_the_usual_prefix(self):
        self.check_tree(install("/usr", self.destdir))

    def test_another_prefix(self):
        self.check_tree(install("/opt/quor-velm", self.destdir))
        self.assertEqual([p.name for p in self.destdir.iterdir()], ["opt"])  # nothing outside DESTDIR/prefix


class InstalledRuns(unittest.TestCase):
    """The installed program has no test hooks, so its window is compared with the
    test build's, started the same way: both try the unreachable catalogue site
    and show the list saved in the data folder."""

    def setUp(self):
        self.destdir = pathlib.Path(tempfile.mkdtemp(prefix="velm-install-"))
        self.addCleanup(shutil.rmtree, self.destdir, True)
        self.root = install("/usr", self.destdir)

    def start_on_desktop(self, binary, control):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        data_dir = desktop.home / "localappdata" / APP_ID / "data"
        data_dir.mkdir(parents=True)
        (data_dir / "apps.json").write_text(json.dumps(SAVED_CATALOGUE))
        program = desktop.start(binary, control=control)
        return desktop, program

    @staticmethod
    def visible_window(desktop):
        listing = desktop.run_tool("xdotool", "search", "--onlyvisible", "--classname", APP_ID).split()
        return listing[0] if len(listing) == 1 else None

    @staticmethod
    def window_pixels(desktop, xid):
        try:
            done = subprocess.run(["import", "-display", desktop.display, "-window", xid, "-depth", "8", "ppm:-"],
                                  capture_output=True, env=desktop.env(), timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout if done.returncode == 0 else None

    def test_the_installed_program_shows_the_finished_page(self):
        reference_desktop, reference = self.start_on_desktop(OPTIONS.testbuild, control=True)
        reference.wait_for_window()
        reference.wait_for_page(ready="document.querySelector('p.notice') !== null && "
                                      "document.querySelectorAll('article.card').length === 1")
        reference_xid = wait_until(lambda: self.visible_window(reference_desktop), "the test build's window")

        desktop, installed = self.start_on_desktop(self.root / "bin" / "quor-velm", control=False)
        xid = wait_until(lambda: self.visible_window(desktop), "the installed program's window")
        title = desktop.xprop("-id", xid, "_NET_WM_NAME")
        self.assertIn('"quor Velm"', title)

        # Same page, same saved list, same failure: the same picture once both have settled, but
        # for a few pixels of anti-aliasing at rounded edges, which differ from run to run.
        def same_picture():
            ours, theirs = self.window_pixels(desktop, xid), self.window_pixels(reference_desktop, reference_xid)
            return ours is not None and theirs is not None and differing_share(ours, theirs) < 0.01
        try:
            wait_until(same_picture, "the installed program's window to show what the test build's shows")
        finally:
            artifacts = pathlib.Path(OPTIONS.artifacts)
            artifacts.mkdir(parents=True, exist_ok=True)
            (artifacts / "installed.ppm").write_bytes(self.window_pixels(desktop, xid) or b"")
            (artifacts / "testbuild.ppm").write_bytes(self.window_pixels(reference_desktop, reference_xid) or b"")
        self.assertIsNone(installed.process.poll(), installed.stderr())
        self.assertIsNone(reference.process.poll(), reference.stderr())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--testbuild", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--artifacts", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

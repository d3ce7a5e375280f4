#!/usr/bin/env python3
"""The shipped program and the web engine module that it loads hold none of
the shell's test hooks (the tests' control channel with its "eval", forced
window failures); the test build holds all of them, so the check cannot pass
by looking for the wrong names."""

import argparse
import pathlib
import subprocess
import sys
import unittest

# Texts and functions that exist only in the shell's test-build target.
TEXTS = [
    b"The test build was told to fail this window.",
    b"VELM_TEST_CONTROL_FD",
    b"VELM_TEST_FAILING_WINDOWS",
    b"unknown op ",
    b"\0eval\0",
]
FUNCTIONS = ["start_test_control", "host_test_hooks_from_environment"]

OPTIONS = None


def texts_in(binary):
    data = pathlib.Path(binary).read_bytes()
    return [text for text in TEXTS if text in data]


def functions_in(binary):
    listing = subprocess.run(["nm", "--demangle", "--defined-only", str(binary)], capture_output=True, text=True,
                             check=True).stdout
    return [name for name in FUNCTIONS if name in listing]


class TestHooks(unittest.TestCase):
    def test_the_shipped_program_holds_none_of_them(self):
        self.assertEqual(texts_in(OPTIONS.shipped), [])
        self.assertEqual(functions_in(OPTIONS.shipped), [])

    def test_the_web_engine_module_holds_none_of_them(self):
        self.assertEqual(texts_in(OPTIONS.web_engine_module), [])
        self.assertEqual(functions_in(OPTIONS.web_engine_module), [])

    def test_the_test_build_holds_all_of_them(self):
        self.assertEqual(texts_in(OPTIONS.test_build), TEXTS)
        self.assertEqual(functions_in(OPTIONS.test_build), FUNCTIONS)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--test-build", required=True)
    parser.add_argument("--web-engine-module", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

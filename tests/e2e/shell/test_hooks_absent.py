#!/usr/bin/env python3
"""The shipped program and the web engine module that it loads hold none of
the test build's hooks (the tests' control channel with its "eval", forced
window failures, WebDriver sessions, scripts run in the page); the test build
and its own module hold all of them, so the check cannot pass by looking for
the wrong names."""

import argparse
import pathlib
import subprocess
import sys
import unittest

# Texts and functions that exist only in the program's test-build target.
PROGRAM_TEXTS = [
    b"The test build was told to fail this window.",
    b"VELM_TEST_CONTROL_FD",
    b"VELM_TEST_FAILING_WINDOWS",
    b"VELM_TEST_AUTOMATION",
    b"VELM_TEST_NON_UNIQUE",
    b"unknown op ",
    b"\0eval\0",
]
PROGRAM_FUNCTIONS = ["start_test_control", "host_test_hooks_from_environment", "view_for_automation"]

# Texts and functions that exist only in the test build's web engine module:
# WebKit's automation calls, the session's signals, the view's property and the script runner.
MODULE_TEXTS = [
    b"webkit_web_context_set_automation_allowed",
    b"webkit_automation_session_set_application_info",
    b"automation-started",
    b"create-web-view",
    b"is-controlled-by-automation",
    b"jsc_value_to_json",
]
MODULE_FUNCTIONS = ["on_script_done", "on_automation_started"]

OPTIONS = None


def texts_in(binary, texts):
    data = pathlib.Path(binary).read_bytes()
    return [text for text in texts if text in data]


def functions_in(binary, functions):
    listing = subprocess.run(["nm", "--demangle", "--defined-only", str(binary)], capture_output=True, text=True,
                             check=True).stdout
    return [name for name in functions if name in listing]


class TestHooks(unittest.TestCase):
    def test_the_shipped_program_holds_none_of_them(self):
        self.assertEqual(texts_in(OPTIONS.shipped, PROGRAM_TEXTS + MODULE_TEXTS), [])
        self.assertEqual(functions_in(OPTIONS.shipped, PROGRAM_FUNCTIONS + MODULE_FUNCTIONS), [])

    def test_the_web_engine_module_holds_none_of_them(self):
        self.assertEqual(texts_in(OPTIONS.web_engine_module, PROGRAM_TEXTS + MODULE_TEXTS), [])
        self.assertEqual(functions_in(OPTIONS.web_engine_module, PROGRAM_FUNCTIONS + MODULE_FUNCTIONS), [])

    def test_the_test_build_holds_all_of_them(self):
        self.assertEqual(texts_in(OPTIONS.test_build, PROGRAM_TEXTS), PROGRAM_TEXTS)
        self.assertEqual(functions_in(OPTIONS.test_build, PROGRAM_FUNCTIONS), PROGRAM_FUNCTIONS)

    def test_the_test_build_module_holds_all_of_them(self):
        self.assertEqual(texts_in(OPTIONS.test_build_web_engine_module, MODULE_TEXTS), MODULE_TEXTS)
        self.assertEqual(functions_in(OPTIONS.test_build_web_engine_module, MODULE_FUNCTIONS), MODULE_FUNCTIONS)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--test-build", required=True)
    parser.add_argument("--web-engine-module", required=True)
    parser.add_argument("--test-build-web-engine-module", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

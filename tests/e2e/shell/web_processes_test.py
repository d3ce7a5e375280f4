#!/usr/bin/env python3
"""The web-process killer's judgement of whether a replacement has told WebKit its id, against real
processes: a stand-in launcher that, as WebKit's does, hands its child one end of a socket pair by
number on the command line and holds the other end until the child has sent its id on it; and a
stand-in web process (named as WebKit's) that sends its id and then gives that number to whatever
it opens next."""

import ctypes
import os
import pathlib
import signal
import socket
import subprocess
import sys
import types
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from web_processes import kill_web_processes_as_they_start, web_processes_of  # noqa: E402

THIS_FILE = str(pathlib.Path(__file__).resolve())
NEVER_SENDS = "never sends its id"
PR_SET_NAME = 15


def launcher(then):
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    child = subprocess.Popen([sys.executable, THIS_FILE, "--web-process", then, str(theirs.fileno())],
                             pass_fds=[theirs.fileno()])
    theirs.close()
    if then != NEVER_SENDS:
        ours.recv(64)  # its id
        ours.close()
    child.wait()


def web_process(then, number):
    ctypes.CDLL(None).prctl(PR_SET_NAME, b"WebKitWebProcess", 0, 0, 0)
    kept = []
    if then != NEVER_SENDS:
        id_socket = socket.socket(fileno=number)
        id_socket.send(str(os.getpid()).encode())
        id_socket.close()
        # The kernel hands out the lowest free number; dup2 makes that certain here.
        if then == "gives the number to a socket":
            kept.extend(socket.socketpair())
            os.dup2(kept[0].fileno(), number)
        elif then == "gives the number to a file":
            kept.append(open(os.devnull))
            os.dup2(kept[0].fileno(), number)
    print("ready", flush=True)
    signal.pause()


class KillerTest(unittest.TestCase):
    def start(self, then):
        process = subprocess.Popen([sys.executable, THIS_FILE, "--launcher", then], stdout=subprocess.PIPE, text=True)
        program = types.SimpleNamespace(process=process)
        self.addCleanup(self.stop, program)
        self.assertEqual(process.stdout.readline(), "ready\n")
        return program

    @staticmethod
    def stop(program):
        for renderer in web_processes_of(program):
            os.kill(renderer, signal.SIGKILL)
        program.process.kill()
        program.process.wait()
        program.process.stdout.close()

    def test_a_replacement_that_has_sent_its_id_is_struck_whatever_now_holds_its_number(self):
        for then in ("leaves the number free", "gives the number to a socket", "gives the number to a file"):
            with self.subTest(then):
                program = self.start(then)
                renderers = web_processes_of(program)
                self.assertEqual(len(renderers), 1)
                self.assertEqual(kill_web_processes_as_they_start(program, deaths=1), renderers)

    def test_a_replacement_that_has_not_sent_its_id_is_spared(self):
        program = self.start(NEVER_SENDS)
        renderers = web_processes_of(program)
        self.assertEqual(len(renderers), 1)
        self.assertEqual(kill_web_processes_as_they_start(program, deaths=1, limit=3), [])
        self.assertEqual(web_processes_of(program), renderers)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--launcher"]:
        launcher(sys.argv[2])
    elif sys.argv[1:2] == ["--web-process"]:
        web_process(sys.argv[2], int(sys.argv[3]))
    else:
        unittest.main(verbosity=2)

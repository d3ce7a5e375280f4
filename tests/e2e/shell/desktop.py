"""A private desktop for one test: Xvfb on a display it picks itself, an
optional window manager (openbox), a private D-Bus session bus and temporary
home folders, plus a way to start the programs under test with a control
socket to their shell."""

import json
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

WAIT_LIMIT = 60.0  # generous: only a hang or a broken program reaches it
# The test build's web engine module, which the shell loads from its program's folder with the first window.
WEB_ENGINE_MODULE = "quor-velm-web-view-testbuild.so"


NO_SERVICES_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class WaitTimeout(AssertionError):
    pass


def wait_until(condition, what, limit=WAIT_LIMIT):
    """Polls until condition() is truthy and returns its value."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WaitTimeout(f"gave up waiting for {what}")
        time.sleep(0.05)


class Desktop:
    def __init__(self, window_manager=True, bus_services=True):
        self.bus_services = bus_services
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="velm-shell-e2e-"))
        self.processes = []
        self.programs = []
        self._start_display()
        self._start_bus()
        if window_manager:
            self._start_window_manager()

    def _start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def _start_bus(self):
        config = ["--session"]
        if not self.bus_services:
            # A session bus that can start no service at all (no notification daemon, for example).
            config_file = self.home / "bus.conf"
            config_file.write_text(NO_SERVICES_BUS)
            config = [f"--config-file={config_file}"]
        bus = subprocess.Popen(["dbus-daemon", *config, "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env())
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start")

    def _start_window_manager(self):
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(manager)
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"),
                   "the window manager")

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "XDG_RUNTIME_DIR": str(self.home / "runtime"),
            "LOCALAPPDATA": str(self.home / "localappdata"),
            "DISPLAY": getattr(self, "display", ""),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # The desktop's libraries translate their texts: one fixed language for the suites.
            "LC_ALL": "C.UTF-8",
        }
        (self.home / "runtime").mkdir(mode=0o700, exist_ok=True)
        if hasattr(self, "bus_address"):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    def run_tool(self, *command):
        done = subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=WAIT_LIMIT)
        return done.stdout

    def xprop(self, *args):
        return self.run_tool("xprop", *args)

    def screenshot(self, path):
        path = pathlib.Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)], check=True,
                       env=self.env(), timeout=WAIT_LIMIT)
        return path

    def start(self, binary, *args, control=True, cwd=None, **extra_env):
        program = Program(self, binary, args, control, cwd, extra_env)
        self.processes.append(program.process)
        self.programs.append(program)
        return program

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for program in self.programs:
            if program.control:
                program.control.close()
        for process in self.processes:
            if process.stdout:
                process.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)


class Program:
    """One started process; with control=True it gets a socket to its shell."""

    def __init__(self, desktop, binary, args, control, cwd, extra_env):
        self.desktop = desktop
        self.next_id = 0
        self.buffer = b""
        env = desktop.env(**extra_env)
        pass_fds = ()
        self.control = None
        if control:
            ours, theirs = socket.socketpair()
            env["VELM_TEST_CONTROL_FD"] = str(theirs.fileno())
            pass_fds = (theirs.fileno(),)
            self.control = ours
        self.stderr_path = desktop.home / f"stderr-{time.monotonic_ns()}.txt"
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([str(binary), *args], env=env, pass_fds=pass_fds, cwd=cwd,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr)
        self._stderr.close()  # the child has its own copy
        if control:
            theirs.close()
            self.control.settimeout(WAIT_LIMIT)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def wait(self, limit=WAIT_LIMIT):
        return self.process.wait(timeout=limit)

    def request(self, op, **fields):
        self.next_id += 1
        message = {"id": self.next_id, "op": op, **fields}
        self.control.sendall((json.dumps(message) + "\n").encode())
        while True:
            newline = self.buffer.find(b"\n")
            if newline >= 0:
                line, self.buffer = self.buffer[:newline], self.buffer[newline + 1:]
                answer = json.loads(line)
                if answer.get("id") != self.next_id:
                    continue
                if not answer["ok"]:
                    raise ShellError(answer["error"])
                return answer["value"]
            chunk = self.control.recv(65536)
            if not chunk:
                raise ConnectionError("the program closed its control channel")
            self.buffer += chunk

    def eval(self, script, window="main"):
        """Runs the body of an async function in the window's page and answers its result."""
        return self.request("eval", script=script, window=window)

    def windows(self):
        return self.request("windows")

    def wait_for_window(self, label="main"):
        return wait_until(lambda: next((w for w in self.windows() if w["label"] == label and w["xid"]), None),
                          f"the window {label}")

    def wait_for_page(self, window="main", ready="true"):
        """Waits until the window shows the embedded page, fully loaded, and `ready` holds there."""
        def ready_now():
            try:
                return self.eval("return location.protocol === 'velm:' && document.readyState === 'complete' && "
                                 f"({ready});", window)
            except ShellError:
                return False
        wait_until(ready_now, f"the page in {window}")


class ShellError(Exception):
    pass

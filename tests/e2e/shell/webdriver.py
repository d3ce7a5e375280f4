"""A small WebDriver client for WebKitWebDriver, enough for tests that drive the
real program's page (the program's test build, started by the driver)."""

import json
import socket
import subprocess
import urllib.error
import urllib.request

from desktop import wait_until


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    def __init__(self, desktop, program, *args):
        self.port = free_port()
        env = desktop.env(VELM_TEST_AUTOMATION="1")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.processes.append(self.driver)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, "WebKitWebDriver")
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(program), "args": list(args)}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def _ready(self):
        try:
            return self.call("GET", "/status").get("ready")
        except (urllib.error.URLError, ConnectionError):
            return False

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST" else None)
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None

    def in_session(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def execute(self, script, *args):
        return self.in_session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.in_session("POST", "/execute/async", {"script": script, "args": list(args)})

    def quit(self):
        self.call("DELETE", f"/session/{self.session}")

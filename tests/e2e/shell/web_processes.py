"""The web processes that a program under test started, and a killer of them that strikes again
as soon as a replacement has started, as memory pressure or an OOM killer can."""

import os
import pathlib
import signal
import time

from desktop import WAIT_LIMIT


def web_processes_of(program):
    """The WebKit web processes that the program started (its page's renderers)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == program.process.pid and name.startswith("WebKitWebProces"):
            found.append(int(entry.name))
    return found


def pid_socket_of(renderer):
    """What the web process holds at the number of the socket on which it tells WebKit its id
    (the last number on its command line); the process closes that socket once it has."""
    try:
        arguments = [a for a in pathlib.Path(f"/proc/{renderer}/cmdline").read_bytes().split(b"\0") if a]
        return os.readlink(f"/proc/{renderer}/fd/{int(arguments[-1])}")
    except (OSError, ValueError, IndexError):
        return None


# WebKit's launcher reads a new web process's id a moment after the process has sent it; a process
# that dies before that read aborts the program inside WebKit, which no program on it can prevent.
# A replacement is struck once it has sent its id and lived this long, well before its page is up.
SETTLED_AGE = 1.0


def age_of(renderer):
    """Seconds since the process started, or None once it is gone."""
    try:
        stat = pathlib.Path(f"/proc/{renderer}/stat").read_text()
        started = int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")
        return float(pathlib.Path("/proc/uptime").read_text().split()[0]) - started
    except (OSError, ValueError, IndexError):
        return None


def kill_web_processes_as_they_start(program, deaths, limit=WAIT_LIMIT):
    """Kills the program's web process, then each replacement as soon as it has started (told
    WebKit its id and lived SETTLED_AGE), until `deaths` have been killed; answers the killed ids.
    Looks every 10 ms, as an OOM killer that strikes again at once would."""
    killed = []
    first_socket = {}
    deadline = time.monotonic() + limit
    while len(killed) < deaths and program.process.poll() is None and time.monotonic() < deadline:
        for renderer in web_processes_of(program):
            if renderer in killed:
                continue
            held = pid_socket_of(renderer)
            first_socket.setdefault(renderer, held)
            sent_its_id = held is None or not held.startswith("socket:") or held != first_socket[renderer]
            age = age_of(renderer)
            if sent_its_id and (age is None or age >= SETTLED_AGE):
                try:
                    os.kill(renderer, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it died of itself: a death all the same
                killed.append(renderer)
        time.sleep(0.01)
    return killed

"""The web processes that a program under test started, and a killer of them that strikes again
as soon as a replacement has started, as memory pressure or an OOM killer can."""

import os
import pathlib
import signal
import socket
import struct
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


def socket_inode_at(pid, fd):
    """The inode of the socket that the process holds at that number, or None (no socket there)."""
    try:
        link = os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return None
    return int(link[len("socket:["):-1]) if link.startswith("socket:[") else None


def sockets_of(pid):
    """The inodes of every socket the process holds."""
    try:
        numbers = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return set()
    return {inode for inode in (socket_inode_at(pid, fd) for fd in numbers) if inode is not None}


# The kernel's socket diagnostics (linux/sock_diag.h, linux/unix_diag.h): the peer of one local socket.
NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
UDIAG_SHOW_PEER = 0x4
UNIX_DIAG_PEER = 2
NO_COOKIE = 0xFFFFFFFF


def peer_of(inode):
    """The inode of the socket at the other end of a local socket, or None once that end is closed
    (or the socket itself is gone)."""
    request = struct.pack("=BBHIIIII", socket.AF_UNIX, 0, 0, 0xFFFFFFFF, inode, UDIAG_SHOW_PEER, NO_COOKIE, NO_COOKIE)
    header = struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, 0x1, 1, 0)  # NLM_F_REQUEST
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG) as diagnostics:
        diagnostics.send(header + request)
        answer = diagnostics.recv(65536)
    length, kind = struct.unpack_from("=IH", answer)
    if kind != SOCK_DIAG_BY_FAMILY:
        return None  # an error: no such socket
    offset = 16 + 16  # the header, then struct unix_diag_msg; its attributes follow
    while offset + 4 <= length:
        size, attribute = struct.unpack_from("=HH", answer, offset)
        if size < 4:
            break
        if attribute == UNIX_DIAG_PEER:
            peer = struct.unpack_from("=I", answer, offset + 4)[0]
            return peer or None
        offset += (size + 3) & ~3
    return None


def has_sent_its_id(program, renderer):
    """Whether the web process has told WebKit its id. WebKit names on the command line (its last
    number) the socket on which the process sends it, and holds the other end until it has read it;
    the process closes its own end once it has sent. Either close ends the pair. The number alone
    proves nothing: the process reuses it for whatever it opens next, sockets included, so the
    question is whether the socket held there still leads to the program."""
    try:
        arguments = [a for a in pathlib.Path(f"/proc/{renderer}/cmdline").read_bytes().split(b"\0") if a]
        number = int(arguments[-1])
    except (OSError, ValueError, IndexError):
        return True  # gone, or a zombie: nothing of it is left to wait for
    held = socket_inode_at(renderer, number)
    if held is None:
        return True
    peer = peer_of(held)
    return peer is None or peer not in sockets_of(program.process.pid)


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
    deadline = time.monotonic() + limit
    while len(killed) < deaths and program.process.poll() is None and time.monotonic() < deadline:
        for renderer in web_processes_of(program):
            if renderer in killed:
                continue
            age = age_of(renderer)
            if has_sent_its_id(program, renderer) and (age is None or age >= SETTLED_AGE):
                try:
                    os.kill(renderer, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it died of itself: a death all the same
                killed.append(renderer)
        time.sleep(0.01)
    return killed

"""One writer at a time in a job directory: an advisory lock (flock(2)) on
the file .ionmbe.lock in it. The kernel releases the lock when the process
that holds it ends, however it ends (SIGKILL too), so that a lock is never
left stale and no process id needs to be guessed at.

A command that writes into a directory holds it whole (`hold`); the tasks
of a batch system, several of which run jobs of one directory at once, hold
it together (`share`). A second holder is refused at once, with one line
naming the command and the process that holds the directory.

The file also keeps what its last whole holder noted (its command, its
process and host, the scratch directory it used), so that the next holder
can clean up after one that was killed (`Held.previous`).

The same lock tells a live scratch directory from a dead one: a run locks
a file in its scratch for as long as it lives (`Held` of `hold(scratch)`),
and a scratch whose lock can be taken belongs to no live run (`is_dead`).
"""
from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import socket
from collections.abc import Iterator
from dataclasses import dataclass

from .console import Refused

LOCK_FILE = ".ionmbe.lock"
# What a whole holder writes into the lock file: "COMMAND PID HOST", then
# lines "key=value" of what it notes.
_LIMIT = 1 << 16


@dataclass
class Held:
    """A directory held: what its former holder left in the lock file, and
    a way to note what this one does (kept there for the next holder)."""

    directory: str
    fd: int
    previous: dict[str, str]
    shared: bool = False

    def note(self, **values: str) -> None:
        """Writes this holder's line and values into the lock file (a whole
        holder only: shared holders leave it as it is)."""
        if self.shared:
            return
        lines = [f"{values.pop('command', '?')} {os.getpid()} {socket.gethostname()}"]
        lines += [f"{key}={value}" for key, value in values.items() if "\n" not in value]
        with contextlib.suppress(OSError):
            os.ftruncate(self.fd, 0)
            os.pwrite(self.fd, ("\n".join(lines) + "\n").encode(errors="replace"), 0)


def _read(fd: int) -> dict[str, str]:
    """The holder's line (as "holder") and its values."""
    try:
        text = os.pread(fd, _LIMIT, 0).decode(errors="replace")
    except OSError:
        return {}
    lines = text.splitlines()
    found = {"holder": lines[0]} if lines else {}
    found.update(line.split("=", 1) for line in lines[1:] if "=" in line)
    return found


def _open(directory: str) -> int:
    path = os.path.join(directory, LOCK_FILE)
    try:
        return os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise Refused(f"{path}: a symbolic link, not the lock file of the directory")
        raise Refused(f"{path}: cannot open the lock of the directory ({e.strerror or e})")


def _holder_text(fd: int) -> str:
    """Who holds the lock, as one phrase: the whole holder named by its line,
    else the tasks that share it."""
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except OSError:
        words = _read(fd).get("holder", "").split()
        if len(words) >= 2 and words[1].isdigit():
            where = f" on {words[2]}" if len(words) > 2 and words[2] != socket.gethostname() else ""
            return f"{words[0]} (process {words[1]}{where})"
        return "another command of ionmbe's tools"
    fcntl.flock(fd, fcntl.LOCK_UN)
    return "the tasks of a batch job (ionmbe-psi4 --only)"


def _take(directory: str, command: str, shared: bool) -> Held:
    fd = _open(directory)
    try:
        fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = _holder_text(fd)
        os.close(fd)
        raise Refused(f"{directory}: {holder} is working in this directory: wait for it to end")
    except OSError as e:
        os.close(fd)
        raise Refused(f"{os.path.join(directory, LOCK_FILE)}: cannot lock the directory ({e.strerror or e})")
    held = Held(directory, fd, {} if shared else _read(fd), shared)
    held.note(command=command)
    return held


@contextlib.contextmanager
def hold(directory: str, command: str) -> Iterator[Held]:
    """Holds directory whole while it lasts, for command (named to whoever
    is refused meanwhile); Refused at once when another process holds it."""
    held = _take(directory, command, shared=False)
    try:
        yield held
    finally:
        os.close(held.fd)


@contextlib.contextmanager
def share(directory: str, command: str) -> Iterator[Held]:
    """Holds directory together with other sharers (the tasks of one batch
    job); Refused at once while a whole holder has it."""
    held = _take(directory, command, shared=True)
    try:
        yield held
    finally:
        os.close(held.fd)


def held_all(directories: list[str], command: str, stack: contextlib.ExitStack, shared: bool = False) -> list[Held]:
    """Holds every directory of the list (whole, or shared), on stack."""
    take = share if shared else hold
    return [stack.enter_context(take(d, command)) for d in directories]


def is_dead(directory: str) -> bool:
    """Whether no live process holds directory (a scratch directory whose
    run has ended). A directory without a lock file counts as held: it may
    be one being made."""
    try:
        fd = os.open(os.path.join(directory, LOCK_FILE), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)

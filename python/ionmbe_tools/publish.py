"""The atomic publication of a cluster's set of files (ionmbe-prepare -o).

The three inputs of ionmbe, selection.tsv and ionmbe.cfg when the cut has
one are one set: a topology beside the coordinates of another cut, or the
settings of another cut, would be computed without complaint. The output
directory holds the former set or the new one, never a mix:

- A directory that is new, or holds nothing but the set, is replaced
  whole: the new set is written into a directory beside it, and the two are
  exchanged in one rename (renameat2 RENAME_EXCHANGE).
- A directory that holds other files (the simulation the cluster is cut
  from, the user's notes), or that is the working directory, a mount
  point or in a directory the user cannot write, keeps them and is not
  replaced. The new set is written into a hidden directory in it;
  the former set is moved aside there, the topology first, and the new
  one moved in, the topology last. Renames take no room on the disk, so
  only a kill can stop it between two of them, and then the directory has
  no ionic.prmtop, which ionmbe refuses; the next run of ionmbe-prepare
  finishes the change or undoes it.

Every directory the command makes is named after its process and host,
and the next run removes those whose process is gone (a killed run's).
"""
from __future__ import annotations

import contextlib
import ctypes
import errno
import os
import re
import shutil
import signal
import socket
import stat
import tempfile
from collections.abc import Iterator
from typing import Optional

from . import lock, program
from .console import Failed, Refused
from .lock import LOCK_FILE

# The cluster's table of its residues, traced back to the simulation.
SELECTION = "selection.tsv"
OUTPUTS = (program.TOPOLOGY, program.COORDINATES, program.STRUCTURE, SELECTION)

# A directory with these holds the jobs of a cluster already: a new cluster
# there would be reported with the old cluster's job outputs.
JOB_OUTPUTS = re.compile(rf"{re.escape(program.JOB_LIST)}|{re.escape(program.REPORT)}|(?:{program.TAG.pattern})\.log")

# Where the tests stop a run: IONMBE_PREPARE_SIGNAL=POINT:SIGNAL (KILL,
# TERM, INT) sends SIGNAL to this process at POINT.
SIGNAL_HOOK = "IONMBE_PREPARE_SIGNAL"


def checkpoint(point: str) -> None:
    wanted, _, name = os.environ.get(SIGNAL_HOOK, "").rpartition(":")
    if wanted == point:
        os.kill(os.getpid(), signal.Signals["SIG" + name])


HOST = socket.gethostname()
THE_SET = OUTPUTS + (program.SETTINGS,)  # ionmbe.cfg where the cut has one


def set_in(directory: str) -> list[str]:
    """The files of the set that directory holds, in the order of THE_SET."""
    return [name for name in THE_SET if os.path.lexists(os.path.join(directory, name))]


OWNED = re.compile(r"ionmbe-prepare-(?P<role>[a-z]+)-(?P<pid>[0-9]+)@(?P<host>.+)-[a-z0-9_]+")
RENAME_NOREPLACE, RENAME_EXCHANGE, AT_FDCWD = 1, 2, -100


def owned_prefix(role: str) -> str:
    return f"ionmbe-prepare-{role}-{os.getpid()}@{HOST}-"


@contextlib.contextmanager
def owned(role: str, parent: Optional[str] = None, prefix: str = "") -> Iterator[str]:
    """A new directory of this run in parent ($TMPDIR by default), named
    after the run and its role, held by the run (its lock) while it lasts,
    and removed after, whatever ends it."""
    with held_until_removed(tempfile.mkdtemp(prefix=prefix + owned_prefix(role), dir=parent)) as path:
        yield path


@contextlib.contextmanager
def held_until_removed(path: str) -> Iterator[str]:
    """A directory this run made, held by it while it lasts, then removed."""
    try:
        with lock.hold(path, "ionmbe-prepare"):
            yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def left_by_a_killed_run(path: str, prefix: str) -> Optional[str]:
    """The role of a directory that a run of this host made and that no
    live run holds (its lock is free: the kernel freed it when the run
    died, whatever process has its number now), or None."""
    name = os.path.basename(path)
    found = OWNED.fullmatch(name[len(prefix) :]) if name.startswith(prefix) else None
    if not found or found["host"] != HOST or os.path.islink(path) or not os.path.isdir(path):
        return None
    return found["role"] if lock.is_dead(path) else None


def killed_runs(directory: str, prefix: str) -> list[tuple[str, str]]:
    """[(path, role)] of the directories in directory that killed runs left."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    found = [(path, left_by_a_killed_run(path, prefix)) for path in (os.path.join(directory, n) for n in sorted(names))]
    return [(path, role) for path, role in found if role]


def finish_staged(stage: str, target: str) -> None:
    """Ends what a killed run left of a change in place: with the former set
    all moved aside (old/) the new one is completed, else the former set is
    put back."""
    new, aside, old = (os.path.join(stage, n) for n in ("new", "aside", "old"))
    if os.path.isdir(old):
        for name in reversed(THE_SET):
            if os.path.lexists(os.path.join(new, name)):
                os.replace(os.path.join(new, name), os.path.join(target, name))
    elif os.path.isdir(aside):
        for name in THE_SET:
            if os.path.lexists(os.path.join(aside, name)) and not os.path.lexists(os.path.join(target, name)):
                os.rename(os.path.join(aside, name), os.path.join(target, name))


def sweep(directory: str) -> None:
    """Removes what killed runs left: scratch directories in $TMPDIR, and
    the new or former sets beside or in the output directory, putting the
    former set back where a run died between its renames."""
    target = os.path.realpath(directory)
    parent, base = os.path.split(target)
    for path, _ in killed_runs(tempfile.gettempdir(), ""):
        shutil.rmtree(path, ignore_errors=True)
    with contextlib.suppress(OSError):
        for path, role in killed_runs(target, "."):
            finish_staged(path, target)
            shutil.rmtree(path, ignore_errors=True)
        for path, role in killed_runs(parent, f".{base}."):
            if role == "old" and not os.path.lexists(target):
                os.rename(path, target)
            else:
                shutil.rmtree(path, ignore_errors=True)


def stage_set(scratch: str, stage: str, target: str) -> None:
    """Copies the set into stage, each file on the disk before it counts."""
    for name in set_in(scratch):
        path = os.path.join(stage, name)
        try:
            shutil.copyfile(os.path.join(scratch, name), path)
            with open(path, "rb") as f:
                os.fsync(f.fileno())
        except OSError as e:
            why = e.strerror or e
            raise Failed(f"{os.path.join(target, name)}: cannot write ({why}); the files of {target} are as they were")
        checkpoint(f"staged {name}")


def renameat2(one: str, other: str, flags: int) -> bool:
    """renameat2(2) of one to other; False where the system has none."""
    call = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if call is None:
        return False
    call.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    if call(AT_FDCWD, os.fsencode(one), AT_FDCWD, os.fsencode(other), flags) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
        return False
    raise OSError(code, os.strerror(code), other)


def made_meanwhile(target: str) -> Refused:
    return Refused(
        f"{target}: made by another command while this one cut the cluster (a second ionmbe-prepare "
        "into it?); nothing was written"
    )


def rename_new(new: str, target: str) -> None:
    """new renamed to target, which did not exist: a target that another
    command made meanwhile (a second ionmbe-prepare -o into it) is never
    replaced, and nothing is written."""
    try:
        if not renameat2(new, target, RENAME_NOREPLACE):
            os.rename(new, target)
    except OSError as e:
        if e.errno in (errno.EEXIST, errno.ENOTEMPTY):
            raise made_meanwhile(target) from None
        raise


def exchange(one: str, other: str) -> bool:
    """Swaps two directories in one rename; False where the system cannot."""
    return renameat2(one, other, RENAME_EXCHANGE)


def replace_directory(scratch: str, target: str) -> None:
    """The new set in a directory beside target, put in its place whole."""
    parent, base = os.path.split(target)
    os.makedirs(parent, exist_ok=True)
    with owned("new", parent, f".{base}.") as new:
        if os.path.isdir(target):
            os.chmod(new, stat.S_IMODE(os.stat(target).st_mode))
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(new, 0o777 & ~umask)
        stage_set(scratch, new, target)
        if not os.path.isdir(target):
            rename_new(new, target)
        elif exchange(new, target):
            checkpoint("exchanged")  # new holds the former set now
        else:
            aside = tempfile.mkdtemp(prefix=f".{base}." + owned_prefix("old"), dir=parent)
            os.rename(target, aside)
            try:
                os.rename(new, target)
            except BaseException:
                os.rename(aside, target)
                raise
            shutil.rmtree(aside, ignore_errors=True)


def replace_in_place(scratch: str, target: str) -> None:
    """The former set moved aside, the topology first, and the new one moved
    in, the topology last, all within target (see above)."""
    stage = tempfile.mkdtemp(prefix="." + owned_prefix("stage"), dir=target)
    try:
        with lock.hold(stage, "ionmbe-prepare"):
            move_sets(scratch, target, stage)
    except Failed as e:
        if "cannot put its former files back" not in str(e):
            shutil.rmtree(stage, ignore_errors=True)
        raise
    except BaseException:
        shutil.rmtree(stage, ignore_errors=True)
        raise
    shutil.rmtree(stage, ignore_errors=True)


def move_sets(scratch: str, target: str, stage: str) -> None:
    new, aside, old = (os.path.join(stage, n) for n in ("new", "aside", "old"))
    os.mkdir(new)
    stage_set(scratch, new, target)
    os.mkdir(aside)
    holder, moved, placed = aside, [], []
    try:
        for name in THE_SET:
            if os.path.lexists(os.path.join(target, name)):
                os.rename(os.path.join(target, name), os.path.join(aside, name))
                moved.append(name)
                checkpoint(f"moved aside {name}")
        os.rename(aside, old)
        holder = old
        for name in reversed(set_in(new)):
            os.rename(os.path.join(new, name), os.path.join(target, name))
            placed.append(name)
            checkpoint(f"moved in {name}")
    except BaseException:
        try:
            for name in placed:
                os.rename(os.path.join(target, name), os.path.join(new, name))
            for name in moved:
                os.rename(os.path.join(holder, name), os.path.join(target, name))
        except OSError as e:
            raise Failed(f"{target}: cannot put its former files back ({e.strerror}); they are in {holder}")
        raise


def replaceable(target: str) -> bool:
    """Whether target can be replaced whole: it does not exist yet, or it
    holds nothing but the set (and the lock of the directory), is not the working directory (the user's
    shell is in it) and its parent takes a directory on the same disk."""
    if not os.path.isdir(target):
        return True
    parent = os.path.dirname(target)
    with contextlib.suppress(OSError):
        if os.path.samefile(target, os.getcwd()):
            return False
        if os.stat(target).st_dev != os.stat(parent).st_dev or not os.access(parent, os.W_OK | os.X_OK):
            return False
    return set(os.listdir(target)) <= set(THE_SET) | {LOCK_FILE}


def publish(scratch: str, directory: str, fresh: bool = False) -> None:
    """The four files (and ionmbe.cfg) as one set, in place of the former
    set (see above). fresh: the directory did not exist when the run began,
    and one that another command made since is not replaced."""
    target = os.path.realpath(directory)
    if fresh and os.path.lexists(target):
        raise made_meanwhile(directory)
    try:
        if replaceable(target):
            replace_directory(scratch, target)
        else:
            replace_in_place(scratch, target)
    except OSError as e:
        raise Failed(f"{e.filename or target}: {e.strerror or e}; the files of {target} are as they were")


def check_output(directory: str) -> None:
    """The directory, or the nearest one above it that exists, takes new
    files and holds no jobs of a cluster."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise Refused(f"{directory}: not a directory")
    existing = os.path.abspath(directory)
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing)
    if not os.access(existing, os.W_OK | os.X_OK):
        raise Refused(f"{existing}: cannot write into the directory")
    if os.path.isdir(directory):
        found = sorted(n for n in os.listdir(directory) if JOB_OUTPUTS.fullmatch(n))
        if found:
            raise Refused(
                f"{directory}: holds the jobs of a cluster already ({found[0]}); "
                "write the new cluster into another directory"
            )

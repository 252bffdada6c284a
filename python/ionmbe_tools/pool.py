"""The worker processes that run the jobs, and the scratch they run in.

A pool of worker processes runs one item at a time each, handed out in
order, and yields each result as it comes. The workers end with the run,
however it ends (the kernel sends them SIGKILL when their parent dies);
a worker that dies fails only the item it ran, and a new one takes the
items left.

Each run keeps its scratch in a directory of $TMPDIR (or of the directory
given) named ionmbe-psi4-HOST-PID-..., which it locks for as long as it
lives (ionmbe_tools.lock): removed when it ends (also on Ctrl-C and
SIGTERM); a run killed outright leaves it, and the next run removes every
scratch whose lock no live process holds.
"""
from __future__ import annotations

import atexit
import collections
import contextlib
import ctypes
import multiprocessing
import multiprocessing.connection
import os
import re
import shutil
import signal
import socket
import tempfile
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any, Generic, TypeVar

from . import lock

Item = TypeVar("Item")
Result = TypeVar("Result")


@dataclass
class Work(Generic[Item, Result]):
    """What the workers do, given to them as they are forked: start(scratch)
    once in each (its own directory, which is also its working directory),
    run(item) for each item, and failed(item, why) for the result of an item
    that could not run (its worker did not start, or died)."""

    start: Callable[[str], None]
    run: Callable[[Item], Result]
    failed: Callable[[Item, str], Result]


PR_SET_PDEATHSIG = 1  # prctl(2)
INTERRUPTED = "interrupted"  # what a worker sends back for an interrupted item


def _die_with_parent(parent: int) -> None:
    """Has the kernel kill this process when its parent ends, however it
    ends (kill -9 too), so that no worker outlives its run."""
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # it ended before the signal was set
        os._exit(1)


def start_in(scratch_root: str, work: Work[Any, Any]) -> None:
    """Starts work in a new directory of scratch_root, which becomes the
    working directory (Psi4 leaves files such as timer.dat there)."""
    scratch = tempfile.mkdtemp(dir=scratch_root)
    os.chdir(scratch)
    work.start(scratch)


def _worker_main(conn: multiprocessing.connection.Connection, scratch_root: str, parent: int, work: Work) -> None:
    """A worker: runs the items it is given one at a time and sends back
    their results, until it is given None. Interrupts and SIGTERM are the
    main process's to handle; it stops the workers itself."""
    _die_with_parent(parent)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    try:
        start_in(scratch_root, work)
        failed_start = None
    except Exception as e:  # every item it is given fails so
        failed_start = f"{type(e).__name__}: {e}"
    while (given := conn.recv()) is not None:
        key, item = given
        if failed_start is not None:
            conn.send((key, work.failed(item, failed_start)))
            continue
        try:
            conn.send((key, work.run(item)))
        except KeyboardInterrupt:  # the engine was interrupted: so is the run
            conn.send(INTERRUPTED)
        except BaseException as e:  # SystemExit of an engine: the item's failure
            conn.send((key, work.failed(item, f"{type(e).__name__}: {e}")))


class _Worker:
    """A worker process, its end of the pipe and the item it runs."""

    def __init__(self, scratch_root: str, work: Work) -> None:
        context = multiprocessing.get_context("fork")
        self.conn, theirs = context.Pipe()
        self.work = work
        self.process = context.Process(target=_worker_main, args=(theirs, scratch_root, os.getpid(), work), daemon=True)
        self.process.start()
        theirs.close()
        self.given: tuple[int, Any] | None = None

    def give(self, given: tuple[int, Any] | None) -> None:
        self.given = given
        with contextlib.suppress(OSError):
            self.conn.send(given)

    def result(self) -> tuple[int, Any]:
        """The key and result of its item, or its failure when the worker died."""
        given, self.given = self.given, None
        assert given is not None
        key, item = given
        try:
            result = self.conn.recv()
        except (EOFError, OSError):
            result = None
        if result == INTERRUPTED:
            raise KeyboardInterrupt
        if result is not None:
            return result
        self.process.join()
        code = self.process.exitcode or 0
        if code < 0:
            how = f"was killed by {signal.Signals(-code).name}"
            how += " (the kernel's out-of-memory killer, or kill -9)" if -code == signal.SIGKILL else ""
        else:
            how = f"ended with exit status {code}"
        return key, self.work.failed(item, f"WorkerDied: the worker process running the job {how}")

    def stop(self) -> None:
        self.process.kill()
        self.process.join()
        self.conn.close()


def results(
    items: list[tuple[int, Item]], workers: int, scratch_root: str, work: Work[Item, Result]
) -> Iterator[tuple[int, Result]]:
    """Yields the key and result of every item as it completes, run in up to
    workers worker processes (so that the engine never loads into this one),
    one item at a time each, handed out in order. A worker that dies fails
    its item alone; another takes its place for the items left."""
    queue = collections.deque(items)
    pool: list[_Worker] = []
    try:
        while queue or pool:
            while queue and len(pool) < workers:
                pool.append(_Worker(scratch_root, work))
            for worker in pool:
                if worker.given is None:
                    worker.give(queue.popleft() if queue else None)
            for worker in [w for w in pool if w.given is None]:  # nothing left to give it
                pool.remove(worker)
                worker.process.join()
                worker.conn.close()
            if not pool:
                break
            ends = {w.conn: w for w in pool} | {w.process.sentinel: w for w in pool}
            finished = {ends[e] for e in multiprocessing.connection.wait(list(ends))}
            for worker in finished:
                result = worker.result()
                if not worker.process.is_alive():
                    pool.remove(worker)
                    worker.stop()
                yield result
    finally:  # also interrupted: the running items stop now
        for worker in pool:
            worker.stop()


# ---------------------------------------------------------------- scratch


SCRATCH_PREFIX = "ionmbe-psi4-"
_SCRATCH_NAME = re.compile(re.escape(SCRATCH_PREFIX) + r".+-[0-9]+-[A-Za-z0-9_]+")
COMMAND = "ionmbe-psi4"


def _host() -> str:
    return re.sub(r"[^A-Za-z0-9.]", "_", socket.gethostname()) or "host"


@contextlib.contextmanager
def scratch(where: str | None = None, until_exit: bool = False) -> Iterator[str]:
    """A new scratch directory of this run in where (default $TMPDIR), named
    after this host and process and locked while the run lives; removed when
    it ends, or with until_exit when this process exits (after the exit
    handlers registered before: Psi4 removes its files and writes timer.dat
    into its working directory as the process exits)."""
    path = tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{_host()}-{os.getpid()}-", dir=where)
    held = contextlib.ExitStack()
    held.enter_context(lock.hold(path, COMMAND))
    if until_exit:  # exit handlers run last registered first: the lock goes last
        atexit.register(held.close)
        atexit.register(shutil.rmtree, path, True)
        yield path
        return
    with held:
        try:
            yield path
        finally:
            shutil.rmtree(path, ignore_errors=True)


def remove_if_dead(path: str) -> bool:
    """Removes path when it is a scratch directory of this user that no live
    run holds; returns whether it did."""
    if not _SCRATCH_NAME.fullmatch(os.path.basename(path)):
        return False
    try:
        info = os.lstat(path)
    except OSError:
        return False
    if not os.path.isdir(path) or os.path.islink(path) or info.st_uid != os.getuid() or not lock.is_dead(path):
        return False
    shutil.rmtree(path, ignore_errors=True)
    return True


def sweep(root: str | None = None) -> list[str]:
    """Removes the scratch directories in root (default $TMPDIR) that runs
    killed outright left (no live run holds them); returns their paths."""
    root = root or tempfile.gettempdir()
    try:
        names = os.listdir(root)
    except OSError:
        return []
    paths = [os.path.join(root, name) for name in names if name.startswith(SCRATCH_PREFIX)]
    return [path for path in paths if remove_if_dead(path)]

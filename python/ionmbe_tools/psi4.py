"""ionmbe-psi4: runs the energy jobs that ionmbe lists in filename.dat with
Psi4 instead of Gaussian 09, and leaves for each job TAG.gjf a TAG.log that
ionmbe's second run reads.

Each job is computed at the level its route asks for, HF/6-31G* (Cartesian
d functions, as in Gaussian), in the job's point charges, without
reorientation or centre-of-mass shift, in c1 symmetry, with tight SCF
convergence, one thread per job and the jobs spread over worker processes,
the costliest first (ionmbe_tools.cost), so that no core waits at the end
for a large job started last. The fragments' integrals are computed once
and kept (PK). The whole cluster (--supersystem) runs after them on every
core with the memory given, PK when its integrals fit into that memory and
integral-direct otherwise, so that it never writes them to disk.

Psi4's total energy holds the interaction of the charges with the electrons
and nuclei but not the charges' energy among themselves, which Gaussian's
"SCF Done" energy includes and reports as "Self energy of the charges".
The log carries both the way Gaussian writes them, so ionmbe sees the same
numbers either program would give.

The jobs run in worker processes that end with this one (a parent-death
signal); a worker that dies (the kernel's out-of-memory killer, kill -9)
fails the one job it ran, and a new worker takes the jobs left. Each run
keeps its scratch in a directory of $TMPDIR named after the host and its
process id: removed when it ends (also on Ctrl-C and SIGTERM), and swept at
the next start when its process is gone (a run killed outright).

Run it with Debian's /usr/bin/python3: Debian's psi4 package is built for
that interpreter only.
"""
import argparse
import atexit
import collections
import contextlib
import ctypes
import functools
import math
import multiprocessing
import multiprocessing.connection
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any, Protocol, TextIO

import numpy as np

from . import console, cost, jobs, outdata, program
from .console import Refused
from .jobs import Job, PointCharge

PROG = "ionmbe-psi4"

PSI4_PATH = "/usr/lib/x86_64-linux-gnu"  # holds Debian's psi4 package
PSI4_BASIS = "/usr/share/psi4/basis/6-31gs.gbs"  # Psi4's 6-31G*
BOHR_IN_ANGSTROM = 0.52917721067  # Psi4 1.3's value (CODATA 2014)
MIN_MEMORY = 250 * 1024**2  # the least Psi4 takes
# The share of its memory that Psi4 gives the integrals (75%), less a margin.
PK_SHARE = 0.6


def pk_bytes(functions: int) -> int:
    """The memory of the integrals that PK keeps, the J and K supermatrices
    over the pairs of basis functions, as Psi4 1.3 counts them."""
    pairs = functions * (functions + 1) // 2
    return 2 * 8 * (pairs * (pairs + 1) // 2)


# ---------------------------------------------------------------- job files


def supersystem_job(monomers_and_more: list[Job]) -> Job:
    """The whole cluster: the atoms of every monomer job, no point charges
    (its log marked with their fingerprint)."""
    monomers = [j for j in monomers_and_more if "-" not in j.tag]
    atoms = [a for j in monomers for a in j.atoms]
    problems = [p for j in monomers for p in j.problems]
    fingerprint = next((j.fingerprint for j in monomers), None)
    return Job(
        program.SUPERSYSTEM, sum(j.charge for j in monomers), 1, atoms, problems=problems, fingerprint=fingerprint
    )


# ---------------------------------------------------------------- self energy
#
# Psi4's energy lacks the Coulomb energy of the point charges among
# themselves (in hartree: the sum of q_a q_b / r_ab over the pairs, with r in
# angstrom, times BOHR_IN_ANGSTROM). The point charges of a job are every
# atom of the cluster outside its fragment, so the run computes the sum for
# the whole cluster once, with the potential of all the others at each
# charge, and a job subtracts the terms of the charges it lacks.


def _potentials(xyz: np.ndarray, q: np.ndarray, rows: int = 128) -> np.ndarray:
    """The potential at each charge of all the others (e / angstrom)."""
    potential = np.empty(len(q))
    for start in range(0, len(q), rows):
        stop = min(start + rows, len(q))
        squared = sum((xyz[start:stop, None, k] - xyz[None, :, k]) ** 2 for k in range(3))
        squared[np.arange(stop - start), np.arange(start, stop)] = np.inf  # a charge and itself
        potential[start:stop] = (q[None, :] / np.sqrt(squared)).sum(axis=1)
    return potential


def _arrays(charges: list[PointCharge]) -> tuple[np.ndarray, np.ndarray]:
    xyz = np.array([(c.x, c.y, c.z) for c in charges], dtype=float).reshape(-1, 3)
    return xyz, np.array([c.q for c in charges], dtype=float)


def _pair_sum(xyz: np.ndarray, q: np.ndarray) -> float:
    """The sum of q_a q_b / r_ab over the pairs (e^2 / angstrom)."""
    return math.fsum(q * _potentials(xyz, q)) / 2 if len(q) > 1 else 0.0


def self_energy(charges: list[PointCharge]) -> float:
    """Coulomb energy of the point charges among themselves, in hartree."""
    return _pair_sum(*_arrays(charges)) * BOHR_IN_ANGSTROM


class Background:
    """The point charges of a cluster (those of two monomer jobs together:
    every atom), with the potential of all the others at each of them, for
    the self energy of any job's charges in O(N n) rather than O(N^2)."""

    def __init__(self, charges: list[PointCharge]) -> None:
        self.index = {c: i for i, c in enumerate(dict.fromkeys(charges))}
        self.xyz, self.q = _arrays(list(self.index))
        self.potential = _potentials(self.xyz, self.q)
        self.total = math.fsum(self.q * self.potential) / 2

    def self_energy(self, charges: list[PointCharge]) -> float:
        """As self_energy(charges): the whole sum less the terms of the
        charges that the job lacks, or directly when they are not all among
        these (or would be most of them)."""
        held = np.fromiter((self.index.get(c, -1) for c in charges), dtype=np.int64, count=len(charges))
        lacking = len(self.q) - len(charges)
        if (held < 0).any() or len(np.unique(held)) != len(charges) or lacking > len(charges):
            return self_energy(charges)
        mask = np.ones(len(self.q), dtype=bool)
        mask[held] = False
        xyz, q = self.xyz[mask], self.q[mask]
        # The whole sum holds the pairs of the job's charges, those between
        # them and the lacking ones, and the pairs among the lacking ones.
        pairs = self.total - math.fsum(q * self.potential[mask]) + _pair_sum(xyz, q)
        return pairs * BOHR_IN_ANGSTROM


class Backgrounds:
    """The backgrounds of several clusters (the directories of one run):
    each job's charges are among those of one of them, found by its first
    charge. Exact whichever holds them all: Background.self_energy is, for
    any set of charges that holds the job's."""

    def __init__(self, backgrounds: list[Background]) -> None:
        self.backgrounds = backgrounds

    def self_energy(self, charges: list[PointCharge]) -> float:
        for background in self.backgrounds:
            if not charges or charges[0] in background.index:
                return background.self_energy(charges)
        return self_energy(charges)


def background_of(directory: str, tags: list[str], loaded: list[Job]) -> Background:
    """The background of the cluster of directory: the point charges of its
    first two monomer jobs with atoms (each holds the atoms of the other),
    taken from loaded where they are there. A job that cannot be read is
    passed over: a job's self energy is then summed directly."""
    by_tag = {j.tag: j for j in loaded}
    charges: list[PointCharge] = []
    taken = 0
    for tag in (t for t in tags if "-" not in t):
        path = os.path.join(directory, tag + ".gjf")
        try:
            job = by_tag.get(tag) or jobs.read_job(path)
        except Refused:  # not to be run: its charges are only a shortcut
            continue
        if job.atoms:
            charges += job.charges
            taken += 1
            if taken == 2:
                break
    return Background(charges)


# ---------------------------------------------------------------- engine


class Engine(Protocol):
    """What the runner needs of an engine (Psi4Engine; the tests' stubs)."""

    name: str

    def start(self, scratch: str, threads: int = 1, memory: int | None = None) -> None:
        ...

    def run(self, job: Job) -> tuple[float, int]:
        ...

    def output(self, job: Job) -> str:
        ...


def basis_elements(path: str) -> set[str]:
    """The element symbols of a basis set file of Psi4's library: each
    element's block opens with a line "SYMBOL 0"."""
    with open(path) as f:
        return {m.group(1).capitalize() for m in re.finditer(r"^([A-Za-z]{1,2})\s+0\s*$", f.read(), re.MULTILINE)}


class Psi4Engine:
    """Runs one job with Psi4 in the worker's process."""

    def __init__(self) -> None:
        self.name = "Psi4"
        self._psi4: Any = None
        self._scratch = ""
        self._elements: set[str] | None = None

    def check(self) -> None:
        """Refuses to start when Psi4 cannot be found, before any job runs."""
        import importlib.machinery

        if importlib.machinery.PathFinder.find_spec("psi4", [PSI4_PATH]) is None:
            raise Refused(
                f"Psi4 is not installed in {PSI4_PATH} (apt-get install psi4); "
                "run ionmbe-psi4 with Debian's /usr/bin/python3"
            )
        try:
            self._elements = basis_elements(PSI4_BASIS)
        except OSError as e:
            raise Refused(f"{PSI4_BASIS}: cannot read Psi4's basis set 6-31G* ({e.strerror})")

    def problems(self, job: Job) -> list[str]:
        """The elements of job that the basis set lacks, one message each."""
        if self._elements is None:
            return []
        lacking = sorted({a.symbol.capitalize() for a in job.atoms} - self._elements - {""})
        return [
            f"{job.tag}.gjf: the basis set 6-31G* has no functions for the element {e} "
            f"(it has {', '.join(e for e in program.ELEMENTS if e in self._elements)})"
            for e in lacking
        ]

    def start(self, scratch: str, threads: int = 1, memory: int | None = None) -> None:
        """Loads Psi4 into this process, to run with threads threads and
        memory bytes (None: Psi4's default, 500 MiB), its files in scratch."""
        n = str(threads)
        os.environ.update(OMP_NUM_THREADS=n, MKL_NUM_THREADS=n, OPENBLAS_NUM_THREADS=n)
        # Debian installs Psi4 outside Python's module path; its own
        # /usr/bin/psi4 adds the directory the same way.
        if PSI4_PATH not in sys.path:
            sys.path.insert(0, PSI4_PATH)
        import psi4

        self._psi4 = psi4
        self.name = f"Psi4 {psi4.__version__}"
        self._scratch = scratch
        psi4.core.set_output_file(os.path.join(scratch, "start.out"), False)  # not stdout
        psi4.core.set_num_threads(threads)
        if memory is not None:
            psi4.core.set_memory_bytes(memory)
        psi4.core.IOManager.shared_object().set_default_path(scratch)

    def _molecule(self, job: Job) -> Any:
        atoms = "\n".join(f"{a.symbol} {a.x:.8f} {a.y:.8f} {a.z:.8f}" for a in job.atoms)
        return self._psi4.geometry(
            f"{job.charge} {job.multiplicity}\n{atoms}\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n",
            name="job",
        )

    def _embed(self, job: Job) -> None:
        """Puts the job's point charges in place, or clears the last job's."""
        psi4 = self._psi4
        if job.charges:
            ext = psi4.core.ExternalPotential()
            for c in job.charges:
                ext.addCharge(c.q, c.x, c.y, c.z)
            psi4.core.set_global_option_python("EXTERN", ext)
        elif hasattr(psi4.core, "EXTERN"):
            del psi4.core.EXTERN

    def scf_type(self, job: Job) -> str:
        """How the SCF gets its two-electron integrals, both ways exact: PK
        computes them once and keeps them, the fastest way and that of every
        fragment; integral-direct computes them anew in each cycle. The whole
        cluster is PK only when its integrals fit into the memory given:
        else PK would write them to disk, growing with the fourth power of
        the basis (36 GB for 366 basis functions), and it runs direct."""
        if job.tag != program.SUPERSYSTEM:
            return "pk"
        functions = cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)
        return "pk" if pk_bytes(functions) <= PK_SHARE * self._psi4.core.get_memory() else "direct"

    def run(self, job: Job) -> tuple[float, int]:
        """(Psi4's total energy, SCF cycles); raises on failure."""
        psi4 = self._psi4
        psi4.core.set_output_file(os.path.join(self._scratch, job.tag + ".out"), False)
        scf_type = self.scf_type(job)
        try:
            psi4.core.clean_options()
            psi4.set_options(
                {
                    "basis": "6-31G*",
                    "reference": "rhf",
                    "scf_type": scf_type,
                    "e_convergence": 1e-10,
                    "d_convergence": 1e-8,
                    # Psi4 converges a direct SCF with density fitting first:
                    # that took longer than it saved, 22 to 53 atoms.
                    "df_scf_guess": scf_type != "direct",
                }
            )
            molecule = self._molecule(job)
            self._embed(job)
            energy = psi4.energy("scf", molecule=molecule)
            return energy, int(psi4.core.variable("SCF ITERATIONS"))
        finally:
            if hasattr(psi4.core, "EXTERN"):
                del psi4.core.EXTERN
            psi4.core.clean()
            psi4.core.clean_variables()
            psi4.core.close_outfile()

    def output(self, job: Job) -> str:
        try:
            with open(os.path.join(self._scratch, job.tag + ".out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


@dataclass
class JobResult:
    """What a worker leaves of one job: the energy and SCF cycles, or the
    error. The self energy of the job's point charges is computed there too,
    since it grows with the square of their number."""

    tag: str
    engine: str
    energy: float | None
    cycles: int
    output: str
    error: str | None
    self_energy: float = 0.0
    seconds: float = 0.0  # the job's wall time in the worker


# The engine of this process, the background of the run's jobs and the
# scratch directory of this process (workers inherit the first two by fork).
_engine: Engine
_background: Background | Backgrounds | None = None
_scratch = ""


def _start_worker(scratch_root: str, threads: int = 1, memory: int | None = None) -> None:
    global _scratch
    _scratch = tempfile.mkdtemp(dir=scratch_root)
    os.chdir(_scratch)  # Psi4 leaves files such as timer.dat in its working directory
    if memory is None:
        _engine.start(_scratch, threads)
    else:
        _engine.start(_scratch, threads, memory)


@contextlib.contextmanager
def _stdout_to(path: str) -> Iterator[None]:
    """Standard output (the file descriptor, so also the engine's own
    prints, such as Psi4's dump of a molecule it rejects) into path."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(path, "w") as f:
            os.dup2(f.fileno(), 1)
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def _job_self_energy(job: Job) -> float:
    return _background.self_energy(job.charges) if _background is not None else self_energy(job.charges)


def _run_one(job: Job) -> JobResult:
    """Runs job in a worker (or in this process with --only)."""
    printed = os.path.join(_scratch or tempfile.gettempdir(), job.tag + ".stdout")
    start = time.monotonic()
    try:
        with _stdout_to(printed):
            energy, cycles = _engine.run(job)
        charges = _job_self_energy(job)
        seconds = time.monotonic() - start
        return JobResult(job.tag, _engine.name, energy, cycles, _engine.output(job), None, charges, seconds)
    except Exception as e:  # any failure of the engine is the job's failure
        output = _engine.output(job) + _read_quietly(printed)
        error = f"{type(e).__name__}: {e}"
        return JobResult(job.tag, _engine.name, None, 0, output, error, 0.0, time.monotonic() - start)
    finally:
        with contextlib.suppress(OSError):
            os.remove(printed)


def _read_quietly(path: str) -> str:
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# ---------------------------------------------------------------- workers


PR_SET_PDEATHSIG = 1  # prctl(2)


def _die_with_parent(parent: int) -> None:
    """Has the kernel kill this process when its parent ends, however it
    ends (kill -9 too), so that no worker outlives its run."""
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # it ended before the signal was set
        os._exit(1)


def _worker_main(
    conn: multiprocessing.connection.Connection,
    scratch_root: str,
    parent: int,
    threads: int = 1,
    memory: int | None = None,
) -> None:
    """A worker: runs the jobs it is given one at a time and sends back
    their results, until it is given None. Interrupts and SIGTERM are the
    main process's to handle; it stops the workers itself."""
    _die_with_parent(parent)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    try:
        _start_worker(scratch_root, threads, memory)
        failed_start = None
    except Exception as e:  # every job it is given fails so
        failed_start = f"{type(e).__name__}: {e}"
    while (item := conn.recv()) is not None:
        key, job = item
        if failed_start is not None:
            conn.send((key, JobResult(job.tag, _engine.name, None, 0, "", failed_start)))
            continue
        try:
            conn.send((key, _run_one(job)))
        except KeyboardInterrupt:  # the engine was interrupted: so is the run
            conn.send(INTERRUPTED)
        except BaseException as e:  # SystemExit of an engine: the job's failure
            conn.send((key, JobResult(job.tag, _engine.name, None, 0, "", f"{type(e).__name__}: {e}")))


INTERRUPTED = "interrupted"  # what a worker sends back for an interrupted job


Work = tuple[int, Job]  # a job and the key its result comes back with


class _Worker:
    """A worker process, its end of the pipe and the job it runs."""

    def __init__(self, scratch_root: str, threads: int = 1, memory: int | None = None) -> None:
        context = multiprocessing.get_context("fork")
        self.conn, theirs = context.Pipe()
        arguments = (theirs, scratch_root, os.getpid(), threads, memory)
        self.process = context.Process(target=_worker_main, args=arguments, daemon=True)
        self.process.start()
        theirs.close()
        self.job: Work | None = None

    def give(self, item: Work | None) -> None:
        self.job = item
        with contextlib.suppress(OSError):
            self.conn.send(item)

    def result(self) -> tuple[int, JobResult]:
        """The key and result of its job, or its failure when the worker died."""
        item, self.job = self.job, None
        assert item is not None
        key, job = item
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
        return key, JobResult(
            job.tag, _engine.name, None, 0, "", f"WorkerDied: the worker process running the job {how}"
        )

    def stop(self) -> None:
        self.process.kill()
        self.process.join()
        self.conn.close()


def pool_results(
    work: list[Work], workers: int, scratch_root: str, threads: int = 1, memory: int | None = None
) -> Iterator[tuple[int, JobResult]]:
    """Yields the key and result of every job of work as it completes, run
    in up to workers worker processes (so that Psi4 never loads into this
    one) of threads threads (and memory bytes) each, one job at a time each,
    handed out in order. A worker that dies fails its job alone; another
    takes its place for the jobs left."""
    queue = collections.deque(work)
    pool: list[_Worker] = []
    try:
        while queue or pool:
            while queue and len(pool) < workers:
                pool.append(_Worker(scratch_root, threads, memory))
            for worker in pool:
                if worker.job is None:
                    worker.give(queue.popleft() if queue else None)
            for worker in [w for w in pool if w.job is None]:  # nothing left to give it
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
    finally:  # also interrupted: the running jobs stop now
        for worker in pool:
            worker.stop()


def _results(
    order: list[Job], workers: int, scratch_root: str, threads: int = 1, memory: int | None = None
) -> Iterator[JobResult]:
    """The result of every job as it completes (see pool_results)."""
    results = pool_results(list(enumerate(order)), workers, scratch_root, threads, memory)
    try:
        for _, result in results:
            yield result
    finally:
        results.close()


# ---------------------------------------------------------------- progress


def _clock(seconds: float) -> str:
    whole = int(seconds + 0.5)
    return f"{whole // 60}:{whole % 60:02d}"


class Progress(console.StatusLine):
    """Jobs done, failures, elapsed time and the time left, on stderr: in
    place on a terminal, one line per finished job otherwise."""

    def __init__(self, total: int, stream: TextIO | None = None) -> None:
        super().__init__(stream)
        self.total, self.done, self.failed = total, 0, 0
        self.start = time.monotonic()

    def line(self) -> str:
        elapsed = time.monotonic() - self.start
        text = f"ionmbe-psi4: {self.done}/{self.total} jobs done, {self.failed} failed, {_clock(elapsed)} elapsed"
        if 0 < self.done < self.total:
            text += f", about {_clock(elapsed / self.done * (self.total - self.done))} left"
        return text

    def update(self, failed: bool = False) -> None:
        self.done += 1
        self.failed += failed
        self.show(self.line())

    def note(self, message: str) -> None:
        if self.done:
            self.last = self.line()  # shown again below the note, with the time as of now
        super().note(message)


# ---------------------------------------------------------------- driver


def _results_here(
    order: list[Job], threads: int, scratch_root: str, to_run: Callable[[Job], bool]
) -> Iterator[JobResult]:
    """The results of the jobs run one after the other in this process, with
    threads threads each, as a task of a batch system runs its jobs: Psi4
    loads once. A job for which to_run() is false when its turn comes is
    left out. The process stays in its scratch directory (see run_jobs)."""
    _start_worker(scratch_root, threads)
    for job in order:
        if to_run(job):
            yield _run_one(job)


def _write_log(directory: str, job: Job, producer: str, render: Callable[[str], str], progress: Progress) -> bool:
    """Writes the log that render(producer) gives; a value that does not fit
    its columns leaves a log with the error instead, by the same producer.
    Returns whether the log holds the job's result."""
    path = os.path.join(directory, job.log)
    try:
        try:
            console.write_atomically(path, render(producer))
            return True
        except ValueError as e:
            progress.note(f"ionmbe-psi4: {path}: {e}")
            console.write_atomically(path, jobs.render_failed_log(producer, job, f"ValueError: {e}"))
    except OSError as e:
        progress.note(f"ionmbe-psi4: {path}: cannot write the log ({e.strerror or e})")
    return False


def _producer(engine_name: str | None = None) -> str:
    return f"ionmbe-psi4 with {engine_name or _engine.name}"


def _render_result(job: Job, result: JobResult, producer: str) -> str:
    if result.error is not None or result.energy is None:
        return jobs.render_failed_log(producer, job, result.error or "no energy", result.output)
    self_e = result.self_energy
    return jobs.render_log(producer, job, result.energy + self_e, result.cycles, self_e, result.output)


def _problems(job: Job) -> list[str]:
    """Why job cannot be computed, before the engine sees it."""
    return job.problems + getattr(_engine, "problems", lambda job: [])(job)


class _Run:
    """The jobs of one run, their logs and the tally of the failed ones."""

    def __init__(self, directory: str, progress: Progress) -> None:
        self.directory, self.progress = directory, progress
        self.failed: list[str] = []

    def log(self, job: Job, producer: str, render: Callable[[str], str], ok: bool = True) -> None:
        ok = _write_log(self.directory, job, producer, render, self.progress) and ok
        self.failed += [] if ok else [job.tag]
        self.progress.update(failed=not ok)

    def without_engine(self, todo: list[Job]) -> list[Job]:
        """Writes the logs of the jobs that no engine is given (those without
        atoms, those that cannot be computed); returns the others."""
        work = []
        for job in todo:
            if not job.atoms:
                self.log(job, _producer(), lambda producer: jobs.render_empty_log(producer, job))
            elif problems := _problems(job):
                for p in problems:
                    self.progress.note(f"ionmbe-psi4: {p}")
                error = "\n".join(problems)
                self.log(job, _producer(), lambda producer: jobs.render_failed_log(producer, job, error), ok=False)
            else:
                work.append(job)
        return work


# ---------------------------------------------------------------- scratch


SCRATCH_PREFIX = "ionmbe-psi4-"
_SCRATCH_NAME = re.compile(re.escape(SCRATCH_PREFIX) + r"(.+)-([0-9]+)-[A-Za-z0-9_]+")


def _host() -> str:
    return re.sub(r"[^A-Za-z0-9.]", "_", socket.gethostname()) or "host"


def make_scratch_root(where: str | None = None) -> str:
    """A new scratch directory of this run in where (default $TMPDIR), named
    after this host and process, so that a later run can tell when it is
    left over."""
    return tempfile.mkdtemp(prefix=f"{SCRATCH_PREFIX}{_host()}-{os.getpid()}-", dir=where)


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:  # another user's process
        return True
    return True


def sweep_scratch(root: str | None = None) -> list[str]:
    """Removes the scratch directories of runs of this host, by this user,
    whose process is gone (killed outright, so that they could not clean
    up); returns their paths."""
    root = root or tempfile.gettempdir()
    try:
        names = os.listdir(root)
    except OSError:
        return []
    swept = []
    for name in names:
        found = _SCRATCH_NAME.fullmatch(name)
        if not found or found.group(1) != _host() or _alive(int(found.group(2))):
            continue
        path = os.path.join(root, name)
        try:
            info = os.lstat(path)
        except OSError:
            continue
        if os.path.isdir(path) and not os.path.islink(path) and info.st_uid == os.getuid():
            shutil.rmtree(path, ignore_errors=True)
            swept.append(path)
    return swept


def job_cost(job: Job) -> float:
    """The estimated seconds of job on one core."""
    functions = cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)
    return cost.job_seconds(functions, len(job.charges))


def costliest_first(work: list[Job]) -> list[Job]:
    """The jobs by their estimated cost, the costliest first (jobs of equal
    cost in their order): the last jobs to start are the shortest."""
    return sorted(work, key=job_cost, reverse=True)


def run_jobs(
    todo: list[Job],
    directory: str,
    workers: int,
    engine: Engine,
    progress: Progress,
    in_process: bool = False,
    recheck: bool = False,
    background: Background | None = None,
    memory: int | None = None,
    scratch: str | None = None,
    seconds: dict[str, float] | None = None,
) -> list[str]:
    """Writes the log of every job that needs no engine, then runs the
    others, costliest first, and writes each log as it completes: in a pool
    of workers processes, or in_process with workers threads. The whole
    cluster runs after the other jobs, in one process of workers threads
    with memory bytes. With recheck (in process), a job whose log another
    run has finished by the time its turn comes is skipped. background: the
    cluster's point charges, for the self energy of each job's. The
    engines' files go into a directory made in scratch (default: $TMPDIR),
    removed after. Fills seconds with the wall time of each job run.
    Returns the tags of the failed jobs."""
    global _engine, _background
    _engine, _background = engine, background
    run = _Run(directory, progress)
    scratch_root = make_scratch_root(scratch)
    if in_process:
        # Psi4 removes its scratch files and writes timer.dat into the working
        # directory when the process exits. Exit handlers run last registered
        # first, and Psi4 registers its own when it loads: the scratch
        # directory goes after them.
        atexit.register(shutil.rmtree, scratch_root, True)
    try:
        work = costliest_first(run.without_engine(todo))
        by_tag = {j.tag: j for j in work}
        if not work:
            results: Iterator[JobResult] = (result for result in ())
        elif in_process:
            results = _results_here(work, workers, scratch_root, lambda job: not (recheck and _done(directory, job)))
        else:
            results = _fragments_then_whole(work, workers, scratch_root, memory)
        with contextlib.closing(results):  # type: ignore[type-var]  # on an interrupt, the workers stop here
            for result in results:
                if seconds is not None:
                    seconds[result.tag] = result.seconds
                job = by_tag.pop(result.tag)
                if result.error is not None:
                    progress.note(f"ionmbe-psi4: {job.tag}.gjf failed: {console.first_line_of(result.error)}")
                render = functools.partial(_render_result, job, result)
                run.log(job, _producer(result.engine), render, result.error is None)
        for tag in by_tag:  # skipped: done meanwhile
            progress.note(f"ionmbe-psi4: {tag}: done meanwhile by another run, skipped")
            progress.update()
    finally:
        if not in_process:
            shutil.rmtree(scratch_root, ignore_errors=True)
        progress.finish()
    return run.failed


def _fragments_then_whole(work: list[Job], workers: int, scratch_root: str, memory: int | None) -> Iterator[JobResult]:
    """The results of the fragments' jobs, run in the pool, then that of the
    whole cluster, alone with every thread and the memory given."""
    fragments = [j for j in work if j.tag != program.SUPERSYSTEM]
    whole = [j for j in work if j.tag == program.SUPERSYSTEM]
    if fragments:
        yield from _results(fragments, min(workers, len(fragments)), scratch_root)
    if whole:
        yield from _results(whole, 1, scratch_root, workers, memory)


# ---------------------------------------------------------------- supersystem


def read_zone_energy(path: str) -> float | None:
    """The energy of the quantum zone of the last report in out.data, or None
    when there is no complete report to read."""
    try:
        return outdata.read_last_report(path).summary.qm_zone
    except Refused:
        return None


def comparison(supersystem: float, zone: float | None) -> str:
    lines = [f"supersystem energy (Psi4, HF/6-31G*, no point charges): {supersystem:18.10f} au"]
    if zone is None:
        lines.append(f"no report in {program.REPORT} yet: run ionmbe again for the many-body energy")
    else:
        diff = zone - supersystem
        lines.append(f"many-body energy of the QM zone ({program.REPORT}):            {zone:18.10f} au")
        lines.append(
            f"difference (many-body - supersystem):                  {diff:18.10f} au"
            f" = {diff * outdata.KCAL_PER_HARTREE:.4f} kcal/mol"
        )
    return "\n".join(lines)


def show_supersystem(directory: str, took: str = "") -> None:
    energy = jobs.read_scf_energy(os.path.join(directory, program.SUPERSYSTEM + ".log"))
    if energy is None:
        print("the cluster has no atoms: no supersystem energy to compare")
    else:
        print(comparison(energy, read_zone_energy(os.path.join(directory, program.REPORT))))
        if took:
            print(took)


def supersystem_took(job: Job, seconds: float, threads: int, memory: int | None) -> str:
    """How long the whole cluster took, and with what."""
    functions = cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)
    given = f"{memory / 1024**3:.1f} GiB" if memory is not None else "Psi4's default memory"
    return (
        f"the supersystem ({len(job.atoms)} atoms, {functions} basis functions) took {_clock(seconds)} "
        f"({seconds:.1f} s) on {threads} threads with {given}"
    )


# ---------------------------------------------------------------- resources

SIZE = re.compile(r"\s*([0-9]+(?:\.[0-9]*)?)\s*(?:([kmgt])(ib|b)?|b)?\s*", re.IGNORECASE)


def parse_memory(text: str) -> int:
    """Bytes from a size such as 8G, 8GiB, 8000MB or 2.5g: K, M, G, T and
    KiB ... TiB count in powers of 1024, kB ... TB in powers of 1000, a plain
    number in bytes."""
    found = SIZE.fullmatch(text)
    if not found:
        raise ValueError(f"expected a size such as 8G, 8GiB or 8000MB, found '{text}'")
    prefix, suffix = (found.group(2) or "").lower(), (found.group(3) or "").lower()
    power = "kmgt".index(prefix) + 1 if prefix else 0
    return int(float(found.group(1)) * (1000 if suffix == "b" else 1024) ** power)


def default_memory(meminfo: str = "/proc/meminfo") -> int | None:
    """Half of the memory available now (MemAvailable), at least Psi4's
    least; None when the system does not tell (Psi4's default then)."""
    try:
        with open(meminfo) as f:
            found = re.search(r"^MemAvailable:\s+([0-9]+) kB", f.read(), re.MULTILINE)
    except OSError:
        return None
    return max(MIN_MEMORY, int(found.group(1)) * 1024 // 2) if found else None


# ---------------------------------------------------------------- command


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog=PROG,
        description=(
            f"Run the energy jobs of {program.JOB_LIST} with Psi4 (HF/6-31G*) and write "
            "TAG.log files that ionmbe reads in its second run."
        ),
        epilog=console.docs_line("docs/running-jobs.md"),
    )
    console.add_version(p)
    p.add_argument(
        "directories",
        nargs="*",
        metavar="DIRECTORY",
        help=f"the directory of {program.JOB_LIST} (default: .); with several, their jobs run in one pool, "
        "with ionmbe's first run where there is no job list yet and its second where all jobs are done",
    )
    p.add_argument(
        "-j",
        "--jobs",
        type=int,
        default=len(os.sched_getaffinity(0)),
        metavar="N",
        help="worker processes, one thread each (default: all cores); the threads of the supersystem, which "
        "runs after the other jobs; with --only, the threads of each job",
    )
    p.add_argument("--force", action="store_true", help="rerun jobs whose log already holds an SCF Done record")
    p.add_argument(
        "--supersystem",
        action="store_true",
        help=f"also compute the whole cluster ({program.SUPERSYSTEM}.log) and compare it with the last report in "
        f"{program.REPORT}",
    )
    p.add_argument(
        "--memory",
        metavar="SIZE",
        help="memory of the supersystem's Psi4, such as 8G or 8000MB (default: half of the memory available)",
    )
    p.add_argument(
        "--scratch",
        metavar="DIR",
        help="where Psi4 writes its files, removed after the run (default: $TMPDIR, else /tmp)",
    )
    p.add_argument(
        "--only",
        metavar="TAG[,TAG...]",
        help=f"run only the jobs TAG.gjf of {program.JOB_LIST}, one after the other in this process (as a task "
        "of a batch system runs them), skipping those done meanwhile",
    )
    p.add_argument(
        "--isolated",
        action="store_true",
        help="also compute each residue alone, without point charges (isolated_ionNNN.log), for the binding "
        "energy of ionmbe-report; runs as with several directories",
    )
    args = p.parse_args(argv)
    if args.jobs < 1:
        p.error("-j needs at least one worker")
    if args.only is not None and args.supersystem:
        p.error("--only and --supersystem cannot be combined")
    if args.only is not None and (len(args.directories) > 1 or args.isolated):
        p.error("--only runs jobs of one directory, without --isolated")
    if args.memory is not None:
        try:
            args.memory = parse_memory(args.memory)
        except ValueError as e:
            p.error(f"--memory: {e}")
        if args.memory < MIN_MEMORY:
            p.error(f"--memory: Psi4 needs at least 250 MiB, found {args.memory} bytes")
    if args.scratch is not None:
        if not os.path.isdir(args.scratch) or not os.access(args.scratch, os.W_OK | os.X_OK):
            p.error(f"--scratch: expected a directory this user can write to, found '{args.scratch}'")
        args.scratch = os.path.abspath(args.scratch)
    # The workers change directory.
    args.directories = [os.path.abspath(d) for d in args.directories or ["."]]
    args.directory = args.directories[0]
    return args


def chosen_tags(directory: str, only: str | None) -> tuple[list[str], list[str]]:
    """(the tags of filename.dat, those of the jobs to run: all of them, or
    those of the tags of only, TAG,TAG,..., in the order of the list)."""
    tags = jobs.read_job_list(directory)
    if only is None:
        return tags, tags
    wanted = only.split(",")
    for n, tag in enumerate(wanted):
        if tag in wanted[:n]:
            raise Refused(f"--only names the job {tag} twice")
        # an isolated job (isolated_ionNNN.gjf of ionmbe-submit --isolated) goes with its listed monomer
        listed = tag.removeprefix("isolated_") if jobs.ISOLATED_TAG.fullmatch(tag) else tag
        if listed not in tags:
            raise Refused(
                f"{os.path.join(directory, program.JOB_LIST)}: expected a line 'g09 {listed}.gjf', found none"
            )
    chosen = set(wanted)
    return tags, [t for t in tags if t in chosen] + [t for t in wanted if t not in tags]


def pending_jobs(directory: str, tags: list[str], supersystem: bool, force: bool, fingerprint: str | None) -> list[Job]:
    """The jobs of tags that are not done (all of them with force) and, with
    supersystem, the whole cluster when it is not done. Which are done is
    told by their logs (a job file is read only when its log does not tell):
    only the job files of the jobs that will run are read whole."""

    def path(tag: str) -> str:
        return os.path.join(directory, tag + ".gjf")

    todo = [jobs.read_job(path(t), fingerprint) for t in tags if force or not jobs.is_done(directory, t, fingerprint)]
    if supersystem:
        monomers = [t for t in tags if "-" not in t]
        log = os.path.join(directory, program.SUPERSYSTEM + ".log")

        def has_atoms() -> bool:
            return any(jobs.job_has_atoms(path(t)) for t in monomers)

        if force or jobs.log_state(log, has_atoms, fingerprint) is not jobs.LogState.DONE:
            loaded = {j.tag: j for j in todo}
            whole = [loaded.get(t) or jobs.read_job(path(t), fingerprint) for t in monomers]
            todo.append(supersystem_job(whole))
    return todo


def load_jobs(directory: str, only: str | None, supersystem: bool) -> list[Job]:
    """Every job of filename.dat (only those of the tags of only,
    TAG,TAG,...) read whole, with the fingerprint beside them, and the
    whole cluster."""
    _, chosen = chosen_tags(directory, only)
    fingerprint = jobs.read_fingerprint(directory)
    loaded = [jobs.read_job(os.path.join(directory, t + ".gjf"), fingerprint) for t in chosen]
    return loaded + [supersystem_job(loaded)] if supersystem else loaded


def _done(directory: str, job: Job) -> bool:
    """Whether job is done, its log judged against the fingerprint its job was read with."""
    fingerprint = job.fingerprint if job.fingerprint is not None else jobs.BESIDE
    return jobs.log_state(os.path.join(directory, job.log), bool(job.atoms), fingerprint) is jobs.LogState.DONE


def jobs_to_run(todo: list[Job], directory: str, force: bool) -> list[Job]:
    """The jobs not done, or all with force."""
    return todo if force else [j for j in todo if not _done(directory, j)]


def main(argv: list[str] | None = None, engine: Engine | None = None) -> int:
    args = parse_args(argv)
    console.interrupt_on_term()
    if len(args.directories) > 1 or args.isolated:
        from . import psi4_many

        return psi4_many.main(args, engine)
    try:
        sweep_scratch(args.scratch)
        fingerprint = jobs.check_inputs(args.directory)
        tags, chosen = chosen_tags(args.directory, args.only)
        todo = pending_jobs(args.directory, chosen, args.supersystem, args.force, fingerprint)
        total = len(chosen) + args.supersystem
        if len(todo) < total:
            say(f"{total - len(todo)} of {total} jobs already done (--force reruns them)")
        if todo:
            console.check_writable(args.directory, "the logs")
        engine = engine or Psi4Engine()
        if any(j.atoms for j in todo):
            getattr(engine, "check", lambda: None)()
        charged = any(len(j.charges) > 1 for j in todo)
        background = background_of(args.directory, tags, todo) if charged else None
    except Refused as e:
        say(str(e))
        return console.REFUSED
    except KeyboardInterrupt:
        say("interrupted while reading the jobs; no job ran")
        return console.INTERRUPTED
    memory = args.memory if args.memory is not None else default_memory()
    seconds: dict[str, float] = {}
    try:
        in_task = args.only is not None
        progress = Progress(len(todo))
        recheck = in_task and not args.force
        failed = run_jobs(
            todo,
            args.directory,
            args.jobs,
            engine,
            progress,
            in_task,
            recheck,
            background,
            memory=memory,
            scratch=args.scratch,
            seconds=seconds,
        )
    except KeyboardInterrupt:
        say("interrupted; the finished jobs keep their logs, run it again to go on")
        return console.INTERRUPTED
    if args.supersystem and program.SUPERSYSTEM not in failed:
        whole = next((j for j in todo if j.tag == program.SUPERSYSTEM), None)
        took = ""
        if whole is not None and program.SUPERSYSTEM in seconds:
            took = supersystem_took(whole, seconds[program.SUPERSYSTEM], args.jobs, memory)
        show_supersystem(args.directory, took)
    if failed:
        names = " ".join(t + ".gjf" for t in failed)
        say(f"{len(failed)} jobs failed (see their logs and the messages above): {names}")
        return console.FAILED
    return console.DONE


def say(message: str) -> None:
    console.say(PROG, message)

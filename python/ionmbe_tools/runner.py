"""Running the energy jobs of job directories with an engine (Psi4), and
writing for each job TAG.gjf the TAG.log that ionmbe's second run reads.

The work of a run, over a list of directories (one is a list of one):
ionmbe's first run in each fresh directory; then every job not done of
every directory (and, with isolated, each residue alone) in one pool of
workers, one thread each, the costliest first (ionmbe_tools.cost), so that
no core waits at the end for a large job started last; then ionmbe's
second run in each directory whose jobs are all done; then, with
supersystem, the whole cluster of each directory, one after another, each
on every core with the memory given, and its comparison with the report.
A job that fails fails only its directory.

The energy in the log is Psi4's plus the self energy of the job's point
charges (ionmbe_tools.selfenergy), the way Gaussian reports it, so ionmbe
sees the same numbers either program would give. Each directory is held
(ionmbe_tools.lock) for as long as the run works in it.
"""
from __future__ import annotations

import contextlib
import functools
import os
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from typing import TextIO

from . import console, cost, isolated, joblist, logs, pool, program, selfenergy
from .console import Refused
from .directories import Directory
from .engines import Engine
from .engines.psi4 import supersystem_job
from .jobfile import Job, job_has_atoms, read_job
from .logs import LogState

PROG = "ionmbe-psi4"


@dataclass
class Options:
    """What the command line asks of a run."""

    workers: int  # worker processes, one thread each
    threads: int  # threads of a job run in this process (only) and of each supersystem
    force: bool = False
    supersystem: bool = False
    isolated: bool = False
    memory: int | None = None  # bytes of each supersystem's Psi4
    scratch: str | None = None
    only: list[str] | None = None  # tags run here, one after another, as a batch task runs them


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


@dataclass(frozen=True)
class Task:
    """A job and the directory it belongs to."""

    directory: str
    job: Job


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


def _read_quietly(path: str) -> str:
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class JobWorker:
    """What a worker process runs: the engine, and the point charges of each
    directory for the self energy of its jobs' charges (inherited by fork)."""

    def __init__(self, engine: Engine, backgrounds: dict[str, selfenergy.Background]) -> None:
        self.engine, self.backgrounds = engine, backgrounds
        self.scratch = ""

    def start(self, scratch: str, threads: int = 1, memory: int | None = None) -> None:
        self.scratch = scratch
        if memory is None:
            self.engine.start(scratch, threads)
        else:
            self.engine.start(scratch, threads, memory)

    def work(self, threads: int = 1, memory: int | None = None) -> pool.Work[Task, JobResult]:
        return pool.Work(functools.partial(self.start, threads=threads, memory=memory), self.run, self.failed)

    def failed(self, task: Task, why: str) -> JobResult:
        return JobResult(task.job.tag, self.engine.name, None, 0, "", why)

    def _self_energy(self, task: Task) -> float:
        background = self.backgrounds.get(task.directory)
        charges = task.job.charges
        return background.self_energy(charges) if background is not None else selfenergy.self_energy(charges)

    def run(self, task: Task) -> JobResult:
        """Runs the job of task (in a worker, or in this process with only)."""
        job, engine = task.job, self.engine
        printed = os.path.join(self.scratch or tempfile.gettempdir(), job.tag + ".stdout")
        start = time.monotonic()
        try:
            with _stdout_to(printed):
                energy, cycles = engine.run(job)
            charges = self._self_energy(task)
            return JobResult(
                job.tag, engine.name, energy, cycles, engine.output(job), None, charges, time.monotonic() - start
            )
        except Exception as e:  # any failure of the engine is the job's failure
            output = engine.output(job) + _read_quietly(printed)
            return JobResult(
                job.tag, engine.name, None, 0, output, f"{type(e).__name__}: {e}", 0.0, time.monotonic() - start
            )
        finally:
            with contextlib.suppress(OSError):
                os.remove(printed)


# ---------------------------------------------------------------- progress


def clock(seconds: float) -> str:
    whole = int(seconds + 0.5)
    return f"{whole // 60}:{whole % 60:02d}"


class Progress(console.StatusLine):
    """Jobs done, failures, elapsed time and the time left, on stderr: in
    place on a terminal, one line per finished job otherwise; while a job
    runs alone (a supersystem), what it is."""

    def __init__(self, total: int, stream: TextIO | None = None) -> None:
        super().__init__(stream)
        self.total, self.done, self.failed = total, 0, 0
        self.start = time.monotonic()
        self.running = ""

    def line(self) -> str:
        elapsed = time.monotonic() - self.start
        text = f"{PROG}: {self.done}/{self.total} jobs done, {self.failed} failed, {clock(elapsed)} elapsed"
        if self.running:
            return f"{text}; running {self.running}"
        if 0 < self.done < self.total:
            text += f", about {clock(elapsed / self.done * (self.total - self.done))} left"
        return text

    def update(self, failed: bool = False) -> None:
        self.done += 1
        self.running = ""
        self.failed += failed
        self.show(self.line())

    def alone(self, what: str) -> None:
        """Says what runs alone now (empty: nothing)."""
        self.running = what
        if what:
            self.show(self.line())

    def note(self, message: str) -> None:
        if self.done:
            self.last = self.line()  # shown again below the note, with the time as of now
        super().note(message)


# ---------------------------------------------------------------- logs


def producer(engine_name: str) -> str:
    return f"{PROG} with {engine_name}"


def render_result(job: Job, result: JobResult, by: str) -> str:
    if result.error is not None or result.energy is None:
        return logs.render_failed_log(by, job, result.error or "no energy", result.output)
    self_e = result.self_energy
    return logs.render_log(by, job, result.energy + self_e, result.cycles, self_e, result.output)


@dataclass
class DirectoryRun:
    """The jobs of one directory in a run, their logs and the failed ones."""

    directory: Directory
    progress: Progress
    jobs: list[Job] = field(default_factory=list)  # to run
    failed: list[str] = field(default_factory=list)
    ran: int = 0  # jobs of filename.dat run now

    @property
    def path(self) -> str:
        return self.directory.path

    def log(self, job: Job, by: str, render: Callable[[str], str], ok: bool = True) -> None:
        """Writes the log that render(by) gives; a value that does not fit
        its columns leaves a log with the error instead."""
        path = os.path.join(self.path, job.log)
        try:
            try:
                console.write_atomically(path, render(by))
            except ValueError as e:
                self.progress.note(f"{PROG}: {path}: {e}")
                console.write_atomically(path, logs.render_failed_log(by, job, f"ValueError: {e}"))
                ok = False
        except OSError as e:
            self.progress.note(f"{PROG}: {path}: cannot write the log ({e.strerror or e})")
            ok = False
        self.failed += [] if ok else [job.tag]
        self.progress.update(failed=not ok)

    def result(self, job: Job, result: JobResult) -> None:
        if result.error is not None:
            self.progress.note(f"{PROG}: {job.tag}.gjf failed: {console.first_line_of(result.error)}")
        self.log(job, producer(result.engine), functools.partial(render_result, job, result), result.error is None)

    def without_engine(self, engine: Engine) -> list[Job]:
        """Writes the logs of the jobs that no engine is given (those without
        atoms, those that cannot be computed); returns the others."""
        work = []
        for job in self.jobs:
            problems = job.problems + getattr(engine, "problems", lambda job: [])(job)
            if not job.atoms:
                self.log(job, producer(engine.name), functools.partial(logs.render_empty_log, job=job))
            elif problems:
                for p in problems:
                    self.progress.note(f"{PROG}: {p}")
                render = functools.partial(logs.render_failed_log, job=job, error="\n".join(problems))
                self.log(job, producer(engine.name), render, ok=False)
            else:
                work.append(job)
        return work


# ---------------------------------------------------------------- the jobs of a directory


def chosen_tags(directory: Directory, only: list[str] | None) -> list[str]:
    """The tags of the jobs to run: all of filename.dat's, or those of only
    in the order of the list (an isolated job, which ionmbe-submit writes,
    goes with its listed monomer)."""
    if only is None:
        return directory.tags
    for n, tag in enumerate(only):
        if tag in only[:n]:
            raise Refused(f"--only names the job {tag} twice")
        listed = isolated.monomer_of(tag) or tag
        if listed not in directory.tags:
            raise Refused(
                f"{os.path.join(directory.path, program.JOB_LIST)}: expected a line 'g09 {listed}.gjf', found none"
            )
    chosen = set(only)
    return [t for t in directory.tags if t in chosen] + [t for t in only if t not in directory.tags]


def is_done(path: str, job: Job, fingerprint: str) -> bool:
    return logs.log_state(os.path.join(path, job.log), bool(job.atoms), fingerprint) is LogState.DONE


def pending_jobs(directory: Directory, options: Options) -> list[Job]:
    """The jobs not done (all of them with force) of the directory: those
    chosen of filename.dat, and with options, each residue alone and the
    whole cluster. Which are done is told by their logs (a job file is read
    only when its log does not tell): only the job files of the jobs that
    will run are read whole, and all monomers when the extra jobs need them."""
    path, fingerprint = directory.path, directory.fingerprint

    def read(tag: str) -> Job:
        return read_job(os.path.join(path, tag + ".gjf"), fingerprint)

    chosen = chosen_tags(directory, options.only)
    todo = [read(t) for t in chosen if options.force or not joblist.is_done(path, t, fingerprint)]
    monomers = [t for t in directory.tags if "-" not in t]
    loaded = {j.tag: j for j in todo}

    def monomer(tag: str) -> Job:
        if tag not in loaded:
            loaded[tag] = read(tag)
        return loaded[tag]

    def left(tag: str, has_atoms: Callable[[], bool]) -> bool:
        log = os.path.join(path, tag + ".log")
        return options.force or logs.log_state(log, has_atoms, fingerprint) is not LogState.DONE

    if options.isolated:
        for tag in monomers:
            if left(isolated.isolated_tag(tag), functools.partial(job_has_atoms, os.path.join(path, tag + ".gjf"))):
                todo.append(isolated.isolated_job(monomer(tag)))
    if options.supersystem:
        if left(program.SUPERSYSTEM, lambda: any(job_has_atoms(os.path.join(path, t + ".gjf")) for t in monomers)):
            todo.append(supersystem_job([monomer(t) for t in monomers]))
    return todo


def job_cost(job: Job) -> float:
    """The estimated seconds of job on one core."""
    functions = cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)
    return cost.job_seconds(functions, len(job.charges))


def costliest_first(tasks: list[Task]) -> list[Task]:
    """The tasks by their estimated cost, the costliest first (of equal cost
    in their order): the last jobs to start are the shortest."""
    return sorted(tasks, key=lambda task: job_cost(task.job), reverse=True)


def whole_cluster(path: str) -> Job:
    """The supersystem job of the job directory path."""
    directory = Directory(path)
    directory.read_set()
    return pending_jobs(directory, Options(1, 1, force=True, supersystem=True))[-1]

"""A run of ionmbe-psi4 over a list of job directories (see
ionmbe_tools.runner for what it does in what order): the directories held,
ionmbe's runs, the pool of the fragments' jobs, the supersystems one after
another and what is said of them."""
from __future__ import annotations

import contextlib
import os
import re
from collections.abc import Callable, Iterator

from . import console, cost, directories, joblist, lock, logs, pool, program, selfenergy
from .directories import Directory
from .engines import Engine
from .jobfile import Job
from .outdata import KCAL_PER_HARTREE
from .runner import PROG, DirectoryRun, JobResult, JobWorker, Options, Progress, Task, clock, costliest_first
from .runner import is_done, pending_jobs


def say(message: str) -> None:
    console.say(PROG, message)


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
    from .engines.psi4 import MIN_MEMORY

    try:
        with open(meminfo) as f:
            found = re.search(r"^MemAvailable:\s+([0-9]+) kB", f.read(), re.MULTILINE)
    except OSError:
        return None
    return max(MIN_MEMORY, int(found.group(1)) * 1024 // 2) if found else None


# ---------------------------------------------------------------- the supersystem


def comparison(supersystem: float, zone: float | None) -> str:
    lines = [f"supersystem energy (Psi4, HF/6-31G*, no point charges): {supersystem:18.10f} au"]
    if zone is None:
        lines.append(f"no report in {program.REPORT} yet: run ionmbe again for the many-body energy")
    else:
        diff = zone - supersystem
        lines.append(f"many-body energy of the QM zone ({program.REPORT}):            {zone:18.10f} au")
        lines.append(
            f"difference (many-body - supersystem):                  {diff:18.10f} au"
            f" = {diff * KCAL_PER_HARTREE:.4f} kcal/mol"
        )
    return "\n".join(lines)


def functions_of(job: Job) -> int:
    return cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)


def supersystem_took(job: Job, seconds: float, threads: int, memory: int | None) -> str:
    """How long the whole cluster took, and with what."""
    given = f"{memory / 1024**3:.1f} GiB" if memory is not None else "Psi4's default memory"
    return (
        f"the supersystem ({len(job.atoms)} atoms, {functions_of(job)} basis functions) took {clock(seconds)} "
        f"({seconds:.1f} s) on {threads} threads with {given}"
    )


def show_supersystem(path: str, took: str, named: bool) -> None:
    """The comparison of the whole cluster of path with its report (named
    by its directory when the run has several)."""
    energy = logs.read_scf_energy(os.path.join(path, program.SUPERSYSTEM + ".log"))
    text = (
        "the cluster has no atoms: no supersystem energy to compare"
        if energy is None
        else comparison(energy, directories.read_zone_energy(os.path.join(path, program.REPORT)))
    )
    print((f"{path}:\n" if named else "") + text + (f"\n{took}" if took and energy is not None else ""), flush=True)


# ---------------------------------------------------------------- the run


def _results_here(
    worker: JobWorker, tasks: list[Task], threads: int, scratch: str, to_run: Callable[[Task], bool]
) -> Iterator[tuple[Task, JobResult]]:
    """The results of the jobs run one after the other in this process, with
    threads threads each, as a task of a batch system runs its jobs: Psi4
    loads once. A job for which to_run() is false when its turn comes (done
    meanwhile by another run) is left out."""
    pool.start_in(scratch, worker.work(threads))
    for task in tasks:
        if to_run(task):
            yield task, worker.run(task)


def _in_pool(
    worker: JobWorker, tasks: list[Task], workers: int, scratch: str, threads: int = 1, memory: int | None = None
) -> Iterator[tuple[Task, JobResult]]:
    results = pool.results(list(enumerate(tasks)), min(workers, len(tasks)), scratch, worker.work(threads, memory))
    with contextlib.closing(results):
        for key, result in results:
            yield tasks[key], result


class Run:
    """One run of ionmbe-psi4 over its directories."""

    def __init__(self, paths: list[str], options: Options, engine: Engine) -> None:
        self.options, self.engine = options, engine
        self.directories = directories.given(paths)
        self.runs: dict[str, DirectoryRun] = {}
        self.seconds: dict[str, float] = {}
        self.wholes: list[Task] = []  # the supersystems to run, after the rest

    def prepare(self, helds: list[lock.Held]) -> int:
        """ionmbe's first runs, the jobs read, the refusals before any job
        runs; returns the jobs to run."""
        for held in helds:  # a run killed outright, with --scratch elsewhere, left its scratch
            if held.previous.get("scratch"):
                pool.remove_if_dead(held.previous["scratch"])
        pool.sweep()
        if self.options.scratch:
            pool.sweep(self.options.scratch)
        if self.options.only is None:
            directories.first_runs(self.directories, PROG)
        total, todo = 0, 0
        progress = Progress(0)
        for d in self.directories:
            if d.problem is None:
                d.read_set()
                run = self.runs[d.path] = DirectoryRun(d, progress, pending_jobs(d, self.options))
                total += len(run.jobs) if self.options.force else self._counted(d)
                todo += len(run.jobs)
        if todo < total:
            say(f"{total - todo} of {total} jobs already done (--force reruns them)")
        for run in self.runs.values():
            if run.jobs:
                console.check_writable(run.path, "the logs")
        if any(j.atoms for run in self.runs.values() for j in run.jobs):
            getattr(self.engine, "check", lambda: None)()
        progress.total = todo
        return todo

    def _counted(self, d: Directory) -> int:
        """The jobs of the directory that the run asks for, done or not."""
        chosen = len(self.options.only) if self.options.only is not None else len(d.tags)
        monomers = sum("-" not in t for t in d.tags)
        return chosen + monomers * self.options.isolated + self.options.supersystem

    def backgrounds(self, work: list[Task]) -> dict[str, selfenergy.Background]:
        """The point charges of each directory with charged work."""
        charged = {t.directory for t in work if len(t.job.charges) > 1}
        return {
            path: selfenergy.background_of(path, self.runs[path].directory.tags, self.runs[path].jobs)
            for path in charged
        }

    def work(self, scratch: str) -> None:
        """Every job to run: the fragments (and the residues alone) of every
        directory in one pool, the costliest first; then each whole cluster
        alone, on every core, after the second runs."""
        tasks = [Task(run.path, job) for run in self.runs.values() for job in run.without_engine(self.engine)]
        fragments = [t for t in tasks if t.job.tag != program.SUPERSYSTEM]
        self.wholes = [t for t in tasks if t.job.tag == program.SUPERSYSTEM]
        worker = JobWorker(self.engine, self.backgrounds(fragments))
        listed = {(d.path, tag) for d in self.directories for tag in d.tags}
        for run in self.runs.values():
            run.ran = sum((run.path, j.tag) in listed for j in run.jobs)
        if self.options.only is not None:
            path, fingerprint = self.directories[0].path, self.directories[0].fingerprint

            def to_run(task: Task) -> bool:
                return self.options.force or not is_done(path, task.job, fingerprint)

            results = _results_here(worker, costliest_first(fragments), self.options.threads, scratch, to_run)
            skipped = fragments
        else:
            results = _in_pool(worker, costliest_first(fragments), self.options.workers, scratch)
            skipped = []
        done = self.collect(results)
        for task in skipped:
            if (task.directory, task.job.tag) not in done:
                self.runs[task.directory].progress.note(
                    f"{PROG}: {task.job.tag}: done meanwhile by another run, skipped"
                )
                self.runs[task.directory].progress.update()

    def collect(self, results: Iterator[tuple[Task, JobResult]]) -> set[tuple[str, str]]:
        """Writes the log of each result as it comes; returns the jobs run."""
        done = set()
        with contextlib.closing(results):  # type: ignore[type-var]  # on an interrupt, the workers stop here
            for task, result in results:
                self.seconds[f"{task.directory}/{task.job.tag}"] = result.seconds
                self.runs[task.directory].result(task.job, result)
                done.add((task.directory, task.job.tag))
        return done

    def second_runs(self) -> None:
        """ionmbe's second run where every job of filename.dat is done, after
        new jobs or while out.data holds no complete report."""
        ready = []
        for run in self.runs.values():
            d = run.directory
            if d.problem or run.failed or not all(joblist.is_done(d.path, t, d.fingerprint) for t in d.tags):
                continue
            if run.ran or not directories.has_report(d):
                ready.append(d)
        if ready:
            ionmbe = console.find_ionmbe(PROG)
            for d in ready:
                directories.second_run(ionmbe, d)

    def supersystems(self, scratch: str) -> None:
        """Each whole cluster alone, one after another, with every thread and
        the memory given, and its comparison as it ends."""
        memory = self.options.memory if self.options.memory is not None else default_memory()
        threads = self.options.threads
        named = len(self.directories) > 1
        for task in self.wholes:
            run = self.runs[task.directory]
            job = task.job
            what = f"the supersystem of {task.directory}" if named else "the supersystem"
            run.progress.alone(
                f"{what} ({len(job.atoms)} atoms, {functions_of(job)} basis functions, {threads} threads)"
            )
            worker = JobWorker(self.engine, {})
            self.collect(_in_pool(worker, [task], 1, scratch, threads, memory))
            if program.SUPERSYSTEM not in run.failed:
                seconds = self.seconds[f"{task.directory}/{job.tag}"]
                run.progress.finish()
                show_supersystem(task.directory, supersystem_took(job, seconds, threads, memory), named)
        shown = {t.directory for t in self.wholes}
        for run in self.runs.values():  # done before: the comparison again
            if self.options.supersystem and run.path not in shown and program.SUPERSYSTEM not in run.failed:
                show_supersystem(run.path, "", named)

    def finish(self) -> int:
        """What is left not done, and the exit status."""
        failed = {path: run.failed for path, run in self.runs.items()}
        if len(self.directories) == 1 and not self.directories[0].problem:
            only = failed.get(self.directories[0].path) or []
            if only:
                names = " ".join(t + ".gjf" for t in only)
                say(f"{len(only)} jobs failed (see their logs and the messages above): {names}")
                return console.FAILED
            return console.DONE
        status = directories.not_finished(self.directories, PROG, failed)
        if status == console.DONE and len(self.directories) > 1:
            print(f"{len(self.directories)} directories finished: their jobs are done and {program.REPORT} written")
        return status


def run(paths: list[str], options: Options, engine: Engine) -> int:
    """Runs the jobs of the directories of paths; returns the exit status."""
    the_run = Run(paths, options, engine)
    with contextlib.ExitStack() as stack:
        helds = lock.held_all([d.path for d in the_run.directories], PROG, stack, shared=options.only is not None)
        try:
            todo = the_run.prepare(helds)
        except KeyboardInterrupt:
            say("interrupted while reading the jobs; no job ran")
            return console.INTERRUPTED
        progress = next(iter(the_run.runs.values())).progress if the_run.runs else Progress(0)
        try:
            in_process = options.only is not None
            with pool.scratch(options.scratch, until_exit=in_process) as scratch:
                for held in helds:
                    held.note(command=PROG, scratch=scratch)
                if todo:
                    the_run.work(scratch)
                if not in_process:
                    the_run.second_runs()
                the_run.supersystems(scratch)
        finally:
            progress.finish()
    return the_run.finish()

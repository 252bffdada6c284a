"""ionmbe-psi4: runs the energy jobs that ionmbe lists in filename.dat with
Psi4 instead of Gaussian 09, and leaves for each job TAG.gjf a TAG.log that
ionmbe's second run reads.

Each job is computed at the level its route asks for, HF/6-31G* (Cartesian
d functions, as in Gaussian), in the job's point charges, without
reorientation or centre-of-mass shift, in c1 symmetry, with tight SCF
convergence, one thread per job and the jobs spread over worker processes.

Psi4's total energy holds the interaction of the charges with the electrons
and nuclei but not the charges' energy among themselves, which Gaussian's
"SCF Done" energy includes and reports as "Self energy of the charges".
The log carries both the way Gaussian writes them, so ionmbe sees the same
numbers either program would give.

Run it with Debian's /usr/bin/python3: Debian's psi4 package is built for
that interpreter only.
"""
import argparse
import atexit
import functools
import math
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from concurrent.futures import ProcessPoolExecutor, as_completed
from dataclasses import dataclass
from typing import Any, Protocol, TextIO

from . import console, jobs, outdata, program
from .console import Refused
from .jobs import Job

PROG = "ionmbe-psi4"

PSI4_PATH = "/usr/lib/x86_64-linux-gnu"  # holds Debian's psi4 package
PSI4_BASIS = "/usr/share/psi4/basis/6-31gs.gbs"  # Psi4's 6-31G*
BOHR_IN_ANGSTROM = 0.52917721067  # Psi4 1.3's value (CODATA 2014)


# ---------------------------------------------------------------- job files


def supersystem_job(monomers_and_more: list[Job]) -> Job:
    """The whole cluster: the atoms of every monomer job, no point charges."""
    monomers = [j for j in monomers_and_more if "-" not in j.tag]
    atoms = [a for j in monomers for a in j.atoms]
    problems = [p for j in monomers for p in j.problems]
    return Job(program.SUPERSYSTEM, sum(j.charge for j in monomers), 1, atoms, problems=problems)


def self_energy(charges: list[jobs.PointCharge]) -> float:
    """Coulomb energy of the point charges among themselves, in hartree."""
    total = 0.0
    for a, ca in enumerate(charges):
        row = 0.0
        for cb in charges[a + 1 :]:
            row += cb.q / math.dist((ca.x, ca.y, ca.z), (cb.x, cb.y, cb.z))
        total += ca.q * row
    return total * BOHR_IN_ANGSTROM


# ---------------------------------------------------------------- engine


class Engine(Protocol):
    """What the runner needs of an engine (Psi4Engine; the tests' stubs)."""

    name: str

    def start(self, scratch: str, threads: int = 1) -> None:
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

    def start(self, scratch: str, threads: int = 1) -> None:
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

    def run(self, job: Job) -> tuple[float, int]:
        """(Psi4's total energy, SCF cycles); raises on failure."""
        psi4 = self._psi4
        psi4.core.set_output_file(os.path.join(self._scratch, job.tag + ".out"), False)
        try:
            psi4.core.clean_options()
            psi4.set_options(
                {"basis": "6-31G*", "reference": "rhf", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-8}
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


_engine: Engine  # the engine of this process (workers inherit it by fork)


def _start_worker(scratch_root: str, threads: int = 1) -> None:
    scratch = tempfile.mkdtemp(dir=scratch_root)
    os.chdir(scratch)  # Psi4 leaves files such as timer.dat in its working directory
    _engine.start(scratch, threads)


def _start_pool_worker(scratch_root: str) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # an interrupt is the main process's to handle
    _start_worker(scratch_root)


def _run_one(job: Job) -> JobResult:
    """Runs job in a worker."""
    try:
        energy, cycles = _engine.run(job)
        charges = self_energy(job.charges)
        return JobResult(job.tag, _engine.name, energy, cycles, _engine.output(job), None, charges)
    except Exception as e:  # any failure of the engine is the job's failure
        return JobResult(job.tag, _engine.name, None, 0, _engine.output(job), f"{type(e).__name__}: {e}")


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


def _results(order: list[Job], workers: int, scratch_root: str) -> Iterator[JobResult]:
    """Yields the result of every job as it completes. The jobs always run in
    worker processes, so that Psi4 never loads into this one."""
    pool = ProcessPoolExecutor(
        workers, multiprocessing.get_context("fork"), initializer=_start_pool_worker, initargs=(scratch_root,)
    )
    try:
        futures = {pool.submit(_run_one, job): job for job in order}
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as e:  # a worker that died (e.g. killed by the kernel)
                yield JobResult(futures[future].tag, _engine.name, None, 0, "", f"{type(e).__name__}: {e}")
    except BaseException:
        # Interrupted: stop the running jobs now rather than wait for them.
        # The workers are this process's only children.
        for process in multiprocessing.active_children():
            process.terminate()
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown()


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


def run_jobs(
    todo: list[Job],
    directory: str,
    workers: int,
    engine: Engine,
    progress: Progress,
    in_process: bool = False,
    recheck: bool = False,
) -> list[str]:
    """Writes the log of every job that needs no engine, then runs the
    others, biggest first, and writes each log as it completes: in a pool of
    workers processes, or in_process with workers threads. With recheck (in
    process), a job whose log another run has finished by the time its turn
    comes is skipped. Returns the tags of the failed jobs."""
    global _engine
    _engine = engine
    run = _Run(directory, progress)
    scratch_root = tempfile.mkdtemp(prefix="ionmbe-psi4-")
    if in_process:
        # Psi4 removes its scratch files and writes timer.dat into the working
        # directory when the process exits. Exit handlers run last registered
        # first, and Psi4 registers its own when it loads: the scratch
        # directory goes after them.
        atexit.register(shutil.rmtree, scratch_root, True)
    try:
        work = sorted(run.without_engine(todo), key=lambda j: -len(j.atoms))
        by_tag = {j.tag: j for j in work}
        if not work:
            results: Iterator[JobResult] = iter(())
        elif in_process:
            results = _results_here(work, workers, scratch_root, lambda job: not (recheck and _done(directory, job)))
        else:
            results = _results(work, min(workers, len(work)), scratch_root)
        for result in results:
            job = by_tag.pop(result.tag)
            run.log(job, _producer(result.engine), functools.partial(_render_result, job, result), result.error is None)
        for tag in by_tag:  # skipped: done meanwhile
            progress.note(f"ionmbe-psi4: {tag}: done meanwhile by another run, skipped")
            progress.update()
    finally:
        if not in_process:
            shutil.rmtree(scratch_root, ignore_errors=True)
        progress.finish()
    return run.failed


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


def show_supersystem(directory: str) -> None:
    energy = jobs.read_scf_energy(os.path.join(directory, program.SUPERSYSTEM + ".log"))
    if energy is None:
        print("the cluster has no atoms: no supersystem energy to compare")
    else:
        print(comparison(energy, read_zone_energy(os.path.join(directory, program.REPORT))))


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
        help="worker processes, one thread each (default: all cores); with --only, the threads of each job",
    )
    p.add_argument("--force", action="store_true", help="rerun jobs whose log already holds an SCF Done record")
    p.add_argument(
        "--supersystem",
        action="store_true",
        help=f"also compute the whole cluster ({program.SUPERSYSTEM}.log) and compare it with the last report in "
        f"{program.REPORT}",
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
    # The workers change directory.
    args.directories = [os.path.abspath(d) for d in args.directories or ["."]]
    args.directory = args.directories[0]
    return args


def load_jobs(directory: str, only: str | None, supersystem: bool) -> list[Job]:
    """The jobs of filename.dat (only those of the tags of only, TAG,TAG,...),
    and the whole cluster."""
    tags = jobs.read_job_list(directory)
    if only is not None:
        wanted = only.split(",")
        for tag in wanted:
            if tag not in tags:
                raise Refused(
                    f"{os.path.join(directory, program.JOB_LIST)}: expected a line 'g09 {tag}.gjf', found none"
                )
        chosen = set(wanted)
        tags = [t for t in tags if t in chosen]
    loaded = [jobs.read_job(os.path.join(directory, t + ".gjf")) for t in tags]
    return loaded + [supersystem_job(loaded)] if supersystem else loaded


def _done(directory: str, job: Job) -> bool:
    return jobs.log_state(os.path.join(directory, job.log), bool(job.atoms)) is jobs.LogState.DONE


def jobs_to_run(todo: list[Job], directory: str, force: bool) -> list[Job]:
    """The jobs not done, or all with force."""
    return todo if force else [j for j in todo if not _done(directory, j)]


def main(argv: list[str] | None = None, engine: Engine | None = None) -> int:
    args = parse_args(argv)
    if len(args.directories) > 1 or args.isolated:
        from . import psi4_many

        return psi4_many.main(args, engine)
    try:
        loaded = load_jobs(args.directory, args.only, args.supersystem)
        todo = jobs_to_run(loaded, args.directory, args.force)
        if len(todo) < len(loaded):
            say(f"{len(loaded) - len(todo)} of {len(loaded)} jobs already done (--force reruns them)")
        engine = engine or Psi4Engine()
        if any(j.atoms for j in todo):
            getattr(engine, "check", lambda: None)()
    except Refused as e:
        say(str(e))
        return console.REFUSED
    try:
        in_task = args.only is not None
        progress = Progress(len(todo))
        failed = run_jobs(todo, args.directory, args.jobs, engine, progress, in_task, in_task and not args.force)
    except KeyboardInterrupt:
        say("interrupted; the finished jobs keep their logs, run it again to go on")
        return console.INTERRUPTED
    if args.supersystem and program.SUPERSYSTEM not in failed:
        show_supersystem(args.directory)
    if failed:
        names = " ".join(t + ".gjf" for t in failed)
        say(f"{len(failed)} jobs failed (see their logs and the messages above): {names}")
        return console.FAILED
    return console.DONE


def say(message: str) -> None:
    console.say(PROG, message)

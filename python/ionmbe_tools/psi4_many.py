"""ionmbe-psi4 DIRECTORY...: the jobs of many job directories (the frames of
a study) in one pool of workers, and --isolated, each residue alone.

ionmbe's first run is made in each directory that has no job list yet; then
every job of every directory that is not done runs in one pool, the largest
first, so that the cores stay busy across directories; then ionmbe's second
run is made in each directory whose jobs are all done. A job that fails
fails only its directory.

The isolated job of residue N, isolated_ionNNN, is its monomer job without
the point charges: the residue alone, as the binding energy compares it.
Its log isolated_ionNNN.log is read by ionmbe-report, never by ionmbe, and
it is never listed in filename.dat.
"""
import argparse
import functools
import os
import shutil
import subprocess
from dataclasses import dataclass, field, replace

from . import console, jobs, program
from . import psi4 as single
from .console import Refused
from .jobs import Job

ISOLATED_PREFIX = "isolated_"


def isolated_tag(tag: str) -> str:
    return ISOLATED_PREFIX + tag


def isolated_job(monomer: Job) -> Job:
    """The monomer's residue alone: its atoms and net charge, no point charges."""
    return replace(monomer, tag=isolated_tag(monomer.tag), charges=[])


def find_ionmbe(command: str = "ionmbe-psi4") -> str:
    return console.find_ionmbe(command)


@dataclass
class Directory:
    """One job directory of the set and how far it got."""

    path: str
    jobs: list[Job] = field(default_factory=list)  # of filename.dat, and the extra ones asked for
    listed: int = 0  # how many of jobs filename.dat lists (they come first)
    failed: list[str] = field(default_factory=list)  # tags
    problem: str | None = None  # why ionmbe's run failed there
    ran: int = 0  # jobs of filename.dat run now

    def finished(self) -> bool:
        return self.problem is None and not self.failed


def first_run(ionmbe: str, directory: Directory) -> None:
    """ionmbe's first run writes the jobs and filename.dat, then stops at the
    first job output missing (exit status 1, as designed)."""
    run = subprocess.run([ionmbe], cwd=directory.path, capture_output=True, text=True)
    if not os.path.exists(os.path.join(directory.path, program.JOB_LIST)):
        why = console.first_line_of(run.stderr) or f"exit status {run.returncode}"
        directory.problem = f"ionmbe's first run failed: {why}"


def second_run(ionmbe: str, directory: Directory) -> None:
    run = subprocess.run([ionmbe], cwd=directory.path, capture_output=True, text=True)
    if run.returncode != 0:
        why = console.first_line_of(run.stderr) or f"exit status {run.returncode}"
        directory.problem = f"ionmbe's second run failed: {why}"


def load(directory: Directory, supersystem: bool, isolated: bool) -> None:
    """The jobs of filename.dat, then the whole cluster and the isolated
    residues asked for; refuses a directory whose inputs are not those of
    its jobs (see jobs.check_inputs)."""
    jobs.check_inputs(directory.path)
    listed = single.load_jobs(directory.path, None, False)
    monomers = [j for j in listed if len(jobs.tag_residues(j.tag)) == 1]
    extra = [single.supersystem_job(listed)] if supersystem else []
    extra += [isolated_job(j) for j in monomers] if isolated else []
    directory.jobs, directory.listed = listed + extra, len(listed)


def run_all(directories: list[Directory], workers: int, force: bool, progress: single.Progress) -> None:
    """Every job not done of every directory, in one pool, the costliest first."""
    work: list[tuple[int, Job]] = []
    owners: dict[int, tuple[Directory, single._Run, Job]] = {}
    for directory in directories:
        run = single._Run(directory.path, progress)
        todo = single.jobs_to_run(directory.jobs, directory.path, force)
        listed = {j.tag for j in directory.jobs[: directory.listed]}
        directory.ran = sum(j.tag in listed for j in todo)
        for job in run.without_engine(todo):
            owners[len(work)] = (directory, run, job)
            work.append((len(work), job))
        directory.failed = run.failed
    work.sort(key=lambda item: -single.job_cost(item[1]))
    scratch_root = single.make_scratch_root()
    # The point charges of each directory with work, for the self energy of
    # its jobs' charges in O(N n) (the workers inherit them by fork).
    with_work = {id(owner[0]): owner[0] for owner in owners.values()}.values()
    single._background = single.Backgrounds(
        [single.background_of(d.path, [j.tag for j in d.jobs[: d.listed]], d.jobs) for d in with_work]
    )
    try:
        for key, result in single.pool_results(work, min(workers, len(work)), scratch_root) if work else ():
            directory, run, job = owners[key]
            render = functools.partial(single._render_result, job, result)
            run.log(job, single._producer(result.engine), render, result.error is None)
    finally:
        shutil.rmtree(scratch_root, ignore_errors=True)
        progress.finish()


def needs_second_run(directory: Directory) -> bool:
    """After new jobs, or while out.data holds no complete report."""
    return directory.ran > 0 or single.read_zone_energy(os.path.join(directory.path, program.REPORT)) is None


def listed_done(directory: Directory) -> bool:
    return all(single._done(directory.path, j) for j in directory.jobs[: directory.listed])


def not_finished(directory: Directory) -> str:
    if directory.problem:
        return f"{directory.path}: {directory.problem}"
    names = " ".join(t + ".gjf" for t in directory.failed)
    return f"{directory.path}: {len(directory.failed)} jobs failed: {names}"


def main(args: argparse.Namespace, engine: single.Engine | None) -> int:
    """Runs the set of directories of args.directories."""
    directories = [Directory(path) for path in args.directories]
    try:
        single.sweep_scratch()
        missing = [d.path for d in directories if not os.path.isdir(d.path)]
        if missing:
            raise Refused(f"{missing[0]}: no such directory")
        without_list = [d for d in directories if not os.path.exists(os.path.join(d.path, program.JOB_LIST))]
        ionmbe = find_ionmbe()
        for directory in without_list:
            first_run(ionmbe, directory)
        ready = [d for d in directories if d.problem is None]
        for directory in ready:
            load(directory, args.supersystem, args.isolated)
        engine = engine or single.Psi4Engine()
        single._engine = engine
        todo = sum(len(single.jobs_to_run(d.jobs, d.path, args.force)) for d in ready)
        total = sum(len(d.jobs) for d in ready)
        if todo < total:
            single.say(f"{total - todo} of {total} jobs already done (--force reruns them)")
        if todo:
            getattr(engine, "check", lambda: None)()
    except Refused as e:
        single.say(str(e))
        return console.REFUSED
    except KeyboardInterrupt:
        single.say("interrupted while reading the jobs; no job ran")
        return console.INTERRUPTED
    try:
        run_all(ready, args.jobs, args.force, single.Progress(todo))
        for directory in ready:
            if not directory.failed and listed_done(directory) and needs_second_run(directory):
                second_run(ionmbe, directory)
    except KeyboardInterrupt:
        single.say("interrupted; the finished jobs keep their logs, run it again to go on")
        return console.INTERRUPTED
    left = [d for d in directories if not d.finished()]
    for directory in left:
        single.say(not_finished(directory))
    if left:
        single.say(f"{len(directories) - len(left)} of {len(directories)} directories finished")
        return console.FAILED
    print(f"{len(directories)} directories finished: their jobs are done and {program.REPORT} written")
    return console.DONE

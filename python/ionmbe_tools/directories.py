"""The job directories that a command is given, and ionmbe's runs in them.

Every command that takes job directories takes a list of them; one is a
list of one. A directory without a job list (a fresh cut) gets ionmbe's
first run, which writes and seals the job set; a directory whose jobs are
all done gets ionmbe's second run, which appends its report to out.data.
Whatever ionmbe says when a run fails is kept for the directory, which is
then not finished; the others go on.
"""
from __future__ import annotations

import os
import subprocess
from dataclasses import dataclass, field

from . import console, joblist, outdata, program
from .console import Refused


@dataclass
class Directory:
    """One job directory and how far a command got with it."""

    path: str
    tags: list[str] = field(default_factory=list)  # of filename.dat
    fingerprint: str = ""  # of fingerprint.dat: the seal of the set
    problem: str | None = None  # why ionmbe's run failed there

    def read_set(self) -> None:
        """The sealed job set of the directory; refuses one that ionmbe has
        not sealed, or whose job list it does not understand."""
        self.fingerprint = joblist.sealed(self.path)
        self.tags = joblist.read_job_list(self.path)


def given(paths: list[str]) -> list[Directory]:
    """The directories of paths (the working directory when there are
    none), as absolute paths; refuses one that does not exist."""
    directories = [Directory(os.path.abspath(p)) for p in paths or ["."]]
    for d in directories:
        if not os.path.isdir(d.path):
            raise Refused(f"{d.path}: no such directory")
    return directories


def fresh(directory: Directory) -> bool:
    """Whether ionmbe has not written a job list there yet."""
    return not os.path.lexists(os.path.join(directory.path, program.JOB_LIST))


def _run(ionmbe: str, directory: Directory) -> subprocess.CompletedProcess[str]:
    return subprocess.run([ionmbe], cwd=directory.path, capture_output=True, text=True)


def first_run(ionmbe: str, directory: Directory) -> None:
    """ionmbe's first run writes the jobs and filename.dat, seals them, then
    stops at the first job output missing (exit status 1, as designed)."""
    run = _run(ionmbe, directory)
    if fresh(directory) or joblist.read_fingerprint(directory.path) is None:
        why = console.first_line_of(run.stderr) or f"exit status {run.returncode}"
        directory.problem = f"ionmbe's first run failed: {why}"


def second_run(ionmbe: str, directory: Directory) -> None:
    run = _run(ionmbe, directory)
    if run.returncode != 0:
        why = console.first_line_of(run.stderr) or f"exit status {run.returncode}"
        directory.problem = f"ionmbe's second run failed: {why}"


def first_runs(directories: list[Directory], command: str) -> None:
    """ionmbe's first run in each fresh directory."""
    todo = [d for d in directories if fresh(d)]
    if todo:
        ionmbe = console.find_ionmbe(command)
        for d in todo:
            first_run(ionmbe, d)


def read_zone_energy(path: str) -> float | None:
    """The energy of the quantum zone of the last report in out.data, or None
    when there is no complete report to read."""
    try:
        return outdata.read_last_report(path).summary.qm_zone
    except Refused:
        return None


def has_report(directory: Directory) -> bool:
    return read_zone_energy(os.path.join(directory.path, program.REPORT)) is not None


def not_finished(directories: list[Directory], prog: str, failed: dict[str, list[str]]) -> int:
    """Names each directory not finished (ionmbe's run failed there, or jobs
    of failed[path]) on stderr and returns the exit status of the set."""
    left = [d for d in directories if d.problem or failed.get(d.path)]
    for d in left:
        if d.problem:
            console.say(prog, f"{d.path}: {d.problem}")
        else:
            names = " ".join(t + ".gjf" for t in failed[d.path])
            console.say(prog, f"{d.path}: {len(failed[d.path])} jobs failed: {names}")
    if left and len(directories) > 1:
        console.say(prog, f"{len(directories) - len(left)} of {len(directories)} directories finished")
    return console.FAILED if left else console.DONE

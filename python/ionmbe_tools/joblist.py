"""The job set that ionmbe writes into a job directory, as the tools see
it: the job list filename.dat and the tags of its jobs, the input
fingerprint that seals the set, and the rule of when a job is done.

A job set is sealed by fingerprint.dat: ionmbe removes it before it writes
the first job file and writes it again only once every job file and
filename.dat are complete. A directory without fingerprint.dat has no job
set the tools may run ("run ionmbe first"), whatever its files hold and
whenever they were written.

A job is done when ionmbe's second run accepts its log: a job with atoms
when its log holds a record with "SCF Done" in columns 2 to 9, a job without
atoms (a residue number that no atom carries) when its log exists, since
ionmbe does not read it; and, as the tools add, when its log is not stale
(ionmbe_tools.logs). The logs of the jobs without atoms are written by the
tools (write_empty_logs): there is nothing to compute, and no engine is
given such a job (Gaussian fails on it).
"""
from __future__ import annotations

import functools
import os
import re

from .console import Failed, Refused, write_atomically
from .jobfile import job_has_atoms, read_job
from .logs import LogState, log_state, render_empty_log
from .program import FINGERPRINT, JOB_LIST, TAG

# The job of a residue alone, without point charges (ionmbe_tools.isolated):
# never listed in filename.dat, asked about like the listed jobs.
ISOLATED_TAG = re.compile(r"isolated_ion[0-9]{3}")
RUN_IONMBE = "run ionmbe first"


def is_job_tag(tag: str) -> bool:
    """A tag of filename.dat or of an isolated job."""
    return bool(TAG.fullmatch(tag) or ISOLATED_TAG.fullmatch(tag))


def job_list_line(tag: str) -> str:
    return f"g09 {tag}.gjf"


def tag_residues(tag: str) -> tuple[int, ...]:
    """The residue numbers of a job tag: ion001-ion012 -> (1, 12)."""
    return tuple(int(part[3:]) for part in tag.split("-"))


def read_job_list(directory: str) -> list[str]:
    """The tags of the energy jobs of filename.dat, in order."""
    path = os.path.join(directory, JOB_LIST)
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        raise Refused(f"{path}: no job list: {RUN_IONMBE}")
    except OSError as e:
        raise Refused(f"{path}: cannot read the job list ({e.strerror})")
    first_on: dict[str, int] = {}
    for n, line in enumerate(lines, 1):
        words = line.split()
        name = words[1] if len(words) == 2 and words[0] == "g09" else ""
        if not (name.endswith(".gjf") and TAG.fullmatch(name.removesuffix(".gjf"))):
            raise Refused(f"{path}, line {n}: expected 'g09 TAG.gjf', found '{line}'")
        tag = name.removesuffix(".gjf")
        if tag in first_on:  # ionmbe lists each job once: two runs would write one log
            raise Refused(f"{path}, line {n}: the job {tag} is listed again (first on line {first_on[tag]})")
        first_on[tag] = n
    return list(first_on)


# ---------------------------------------------------------------- the seal


_HEX = re.compile(r"[0-9a-f]{64}")


def read_fingerprint(directory: str) -> str | None:
    """The fingerprint of fingerprint.dat in directory, or None when there is
    none; refuses a file that is not one line of 64 lower-case hex digits."""
    path = os.path.join(directory, FINGERPRINT)
    try:
        with open(path, "rb") as f:
            data = f.read(200)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Refused(f"{path}: cannot read the input fingerprint ({e.strerror})")
    text = data.decode("ascii", errors="replace")
    if not (text.endswith("\n") and _HEX.fullmatch(text[:-1])):
        shown = text.splitlines()[0] if text.strip() else text
        raise Refused(f"{path}, line 1: expected 64 lower-case hex digits and a line feed, found '{shown[:80]}'")
    return text[:-1]


def sealed(directory: str) -> str:
    """The fingerprint of the job set of directory; refuses a directory
    whose set ionmbe has not sealed (it has not run, or its last run stopped
    before it had written the whole set)."""
    fingerprint = read_fingerprint(directory)
    if fingerprint is None:
        raise Refused(
            f"{directory}: no {FINGERPRINT}: ionmbe has not written a whole job set here "
            f"(its last run stopped, or it has not run): {RUN_IONMBE}"
        )
    return fingerprint


# ---------------------------------------------------------------- when a job is done


def job_state(directory: str, tag: str, fingerprint: str) -> LogState:
    """The state of the job tag of the set of directory whose fingerprint is
    given (its job file tells whether it has atoms, read only when its log
    does not tell)."""
    has_atoms = functools.partial(job_has_atoms, os.path.join(directory, tag + ".gjf"))
    return log_state(os.path.join(directory, tag + ".log"), has_atoms, fingerprint)


def is_done(directory: str, tag: str, fingerprint: str | None = None) -> bool:
    """Whether the job tag is done (no job is done in a directory without a
    sealed job set). fingerprint: that of fingerprint.dat, when read already."""
    fingerprint = fingerprint or read_fingerprint(directory)
    return fingerprint is not None and job_state(directory, tag, fingerprint) is LogState.DONE


def log_done(directory: str, tag: str, fingerprint: str | None = None) -> bool:
    """Whether the log of the job tag, known to have atoms, is done (the
    job file need not be read again)."""
    fingerprint = fingerprint or read_fingerprint(directory)
    path = os.path.join(directory, tag + ".log")
    return fingerprint is not None and log_state(path, True, fingerprint) is LogState.DONE


def write_empty_logs(directory: str, tags: list[str], producer: str, force: bool = False) -> list[str]:
    """Writes the log of every job of tags without atoms that has none or a
    stale one (every one with force). Returns the tags of all jobs without
    atoms."""
    fingerprint = sealed(directory)
    empty = []
    for tag in tags:
        path = os.path.join(directory, tag + ".gjf")
        if job_has_atoms(path):
            continue
        empty.append(tag)
        log = os.path.join(directory, tag + ".log")
        if force or log_state(log, False, fingerprint) is not LogState.DONE:
            try:
                write_atomically(log, render_empty_log(producer, read_job(path, fingerprint)))
            except OSError as e:
                raise Failed(f"{log}: cannot write the log ({e.strerror or e})")
    return empty


def not_done(directory: str, producer: str, tags: list[str] | None = None, force: bool = False) -> list[str]:
    """The tags of the jobs with atoms that are not done (all of them with
    force), of tags or of the job list, after writing the logs of the jobs
    without atoms (see write_empty_logs)."""
    fingerprint = sealed(directory)
    tags = read_job_list(directory) if tags is None else tags
    empty = set(write_empty_logs(directory, tags, producer, force))
    # Every other job has atoms: its log alone tells whether it is done.
    return [t for t in tags if t not in empty and (force or not log_done(directory, t, fingerprint))]

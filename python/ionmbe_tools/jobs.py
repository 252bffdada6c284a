"""The energy jobs that ionmbe writes and the logs that it reads: the job
list and the tags of the jobs, reading a job file, the state of a job's log
and the rule of when a job is done, the logs the tools write, and the
command ionmbe_jobs.py, which answers the one question a batch script asks:

    ionmbe_jobs.py not-done [DIRECTORY]   # the tags of the jobs not done
    ionmbe_jobs.py done TAG [DIRECTORY]   # exit status 0 when TAG is done, 1 when not
    ionmbe_jobs.py not-done-among TAG...  # those of the TAGs (here) not done
    ionmbe_jobs.py fingerprint [DIRECTORY]  # the input fingerprint to mark a log with

A job is done when ionmbe's second run accepts its log: a job with atoms
when its log holds a record with "SCF Done" in columns 2 to 9, a job without
atoms (a residue number that no atom carries) when its log exists, since
ionmbe does not read it. `not-done` first writes the log of every job without
atoms that has none: there is nothing to compute, and no engine is given such
a job (Gaussian fails on it).

Every log is tied to the inputs its job was written from: ionmbe writes the
input fingerprint to fingerprint.dat before any job file, the tools end each
log they write with the record " Input fingerprint: HEX" of that file, and a
log whose last such record is not the fingerprint of fingerprint.dat now is
stale: not done (ionmbe's second run refuses it). A log without the record
(a Gaussian log run by hand) is judged as before.
"""
from __future__ import annotations

import enum
import functools
import hashlib
import math
import os
import re
import stat
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

from . import console
from .console import Failed, Refused, write_atomically
from .program import (
    COORDINATES,
    ELEMENTS,
    FINGERPRINT,
    FINGERPRINT_RECORD,
    FINGERPRINT_TEXT,
    JOB_LIST,
    ROUTE,
    SCF_FIELD,
    SCF_RECORD,
    SCF_TEXT,
    SELF_FIELD,
    SELF_RECORD,
    SELF_TEXT,
    SETTINGS,
    STRUCTURE,
    TAG,
    TOPOLOGY,
)

# The line that the log of a job without atoms holds.
NOTHING_TO_COMPUTE = " ionmbe-psi4: nothing to compute, the fragment has no atoms."

# The columns of the job records (1-based, inclusive).
SYMBOL_COLUMNS = (1, 5)
ATOM_FIELDS = ((6, 19), (20, 33), (34, 47))
CHARGE_FIELDS = ((4, 17), (18, 31), (32, 45), (46, 61))


# ---------------------------------------------------------------- job list


# The job of a residue alone, without point charges (ionmbe_tools.isolated):
# never listed in filename.dat, asked about like the listed jobs.
ISOLATED_TAG = re.compile(r"isolated_ion[0-9]{3}")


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


# ---------------------------------------------------------------- input fingerprint


_HEX = re.compile(r"[0-9a-f]{64}")
# The inputs of the fingerprint in order; the settings file only when it is there.
FINGERPRINT_INPUTS = (STRUCTURE, TOPOLOGY, COORDINATES)


def input_fingerprint(directory: str) -> str:
    """The SHA-256 of ionmbe's inputs in directory, as ionmbe writes it to
    fingerprint.dat: each input (the settings file when there is one) as its
    size in decimal digits, a line feed and its bytes."""
    digest = hashlib.sha256()
    names = FINGERPRINT_INPUTS + ((SETTINGS,) if os.path.exists(os.path.join(directory, SETTINGS)) else ())
    for name in names:
        path = os.path.join(directory, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise Refused(f"{path}: cannot read it for the input fingerprint ({e.strerror})")
        digest.update(b"%d\n" % len(data))
        digest.update(data)
    return digest.hexdigest()


def read_fingerprint(directory: str) -> str | None:
    """The fingerprint of fingerprint.dat in directory, or None when there is
    none (a directory of an older ionmbe); refuses a file that is not one
    line of 64 lower-case hex digits."""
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


def check_inputs(directory: str) -> str | None:
    """The fingerprint of the jobs of directory, once the inputs and the job
    list are known to be those of ionmbe's last run: refuses when the inputs
    changed since (their jobs are not written yet) and when the job list is
    older than fingerprint.dat (that run stopped before it wrote all of its
    jobs). None for a directory without fingerprint.dat."""
    fingerprint = read_fingerprint(directory)
    if fingerprint is None:
        return None
    if input_fingerprint(directory) != fingerprint:
        raise Refused(f"{directory}: the inputs changed since ionmbe last ran: run ionmbe first")
    try:
        older = (
            os.stat(os.path.join(directory, JOB_LIST)).st_mtime_ns
            < os.stat(os.path.join(directory, FINGERPRINT)).st_mtime_ns
        )
    except OSError:
        older = False  # no job list: read_job_list says so
    if older:
        raise Refused(
            f"{os.path.join(directory, JOB_LIST)}: older than {FINGERPRINT}: ionmbe's last run stopped "
            "before it had written all of its jobs: run ionmbe first"
        )
    return fingerprint


def fingerprint_record(fingerprint: str | None) -> list[str]:
    """The record that marks a log with the fingerprint of its inputs (none
    for a directory without fingerprint.dat)."""
    return [] if fingerprint is None else [FINGERPRINT_RECORD + fingerprint]


# ---------------------------------------------------------------- job files


@dataclass(frozen=True)
class Atom:
    symbol: str
    x: float
    y: float
    z: float


@dataclass(frozen=True)
class PointCharge:
    q: float
    x: float
    y: float
    z: float


@dataclass
class Job:
    tag: str
    charge: int
    multiplicity: int
    atoms: list[Atom]  # coordinates in angstrom
    charges: list[PointCharge] = field(default_factory=list)
    # Why the job cannot be computed although it is well formed (a number
    # written as asterisks, a symbol that is no element), file and line named.
    problems: list[str] = field(default_factory=list)
    # The fingerprint.dat beside the job file when it was read: its log's record.
    fingerprint: str | None = None

    @property
    def log(self) -> str:
        return self.tag + ".log"


def columns(line: str, first: int, last: int) -> str:
    """Columns first..last (1-based) of a record padded with blanks."""
    return line.ljust(last)[first - 1 : last]


class _Lines:
    """The lines of a job file, read one at a time; knows where it is."""

    def __init__(self, path: str, lines: Iterator[str]) -> None:
        self.path, self.n, self.text = path, 0, ""
        self._lines = lines
        self._ahead = next(lines, None)

    def where(self) -> str:
        return f"{self.path}, line {self.n}"

    def at_end(self) -> bool:
        return self._ahead is None

    def take(self) -> str:
        """The next line, without its line end; refuses at the end."""
        self.n += 1
        if self._ahead is None:
            raise Refused(f"{self.where()}: the job ends early")
        self.text = self._ahead.rstrip("\r\n")
        self._ahead = next(self._lines, None)
        return self.text

    def refuse(self, expected: str) -> Refused:
        return Refused(f"{self.where()}: expected {expected}, found '{self.text}'")


def _header(lines: _Lines) -> tuple[int, int]:
    """Reads Link 0 lines, the route, a blank line, a title, a blank line
    and the charge and multiplicity; returns (charge, multiplicity)."""
    line = lines.take().strip()
    while line.startswith("%"):
        line = lines.take().strip()
    if " ".join(line.split()).lower() != ROUTE.lower():
        raise lines.refuse(f"the route '{ROUTE}'")
    if lines.take().strip():
        raise lines.refuse("the blank line after the route")
    if not lines.take().strip():
        raise Refused(f"{lines.where()}: expected a title, found a blank line")
    if lines.take().strip():
        raise lines.refuse("the blank line after the title")
    words = lines.take().split()
    if len(words) != 2 or not all(w.lstrip("-+").isdigit() for w in words):
        raise lines.refuse("the charge and the multiplicity")
    charge, multiplicity = int(words[0]), int(words[1])
    if multiplicity != 1:
        raise Refused(f"{lines.where()}: expected multiplicity 1 (closed-shell HF), found {multiplicity}")
    return charge, multiplicity


def _fields(lines: _Lines, spans: tuple[tuple[int, int], ...], what: str, problems: list[str]) -> list[float]:
    """The numbers of the fixed fields spans of the current line. A field of
    asterisks (a number too large for it) reads as nan and is a problem."""
    line = lines.text
    if line[spans[-1][1] :].strip():
        raise lines.refuse(f"{what}, and nothing after column {spans[-1][1]}")
    values = []
    for first, last in spans:
        text = columns(line, first, last).strip()
        if text and text == "*" * len(text):
            problems.append(f"{lines.where()}: columns {first} to {last} hold asterisks: a number too large for them")
            values.append(math.nan)
            continue
        try:
            value = float(text)
        except ValueError:
            raise lines.refuse(f"{what}, a number in columns {first} to {last}")
        if not math.isfinite(value):
            raise lines.refuse(f"{what}, a finite number in columns {first} to {last}")
        values.append(value)
    return values


ATOM_RECORD = "an atom record (element symbol in columns 1 to 2, x, y, z in columns 6 to 47)"
CHARGE_RECORD = "a point charge record (x, y, z, charge in columns 4 to 61)"


def _atom(lines: _Lines, problems: list[str]) -> Atom:
    symbol = columns(lines.text, *SYMBOL_COLUMNS)
    if not re.fullmatch(r"[A-Za-z]{0,2} *", symbol):
        raise lines.refuse(ATOM_RECORD)
    symbol = symbol.strip()
    if not symbol:
        problems.append(f"{lines.where()}: the atom has no element symbol")
    elif symbol.capitalize() not in ELEMENTS:
        problems.append(f"{lines.where()}: '{symbol}' is not the symbol of an element")
    return Atom(symbol, *_fields(lines, ATOM_FIELDS, ATOM_RECORD, problems))


def read_job(path: str, fingerprint: str | None = None) -> Job:
    """Reads an energy job in the layout ionmbe writes: Link 0 lines, the
    route, a blank line, a title, a blank line, the charge and multiplicity,
    the atoms, a blank line, the point charges, a blank line. A file that
    ends before that last blank line is refused as cut short. fingerprint:
    that of fingerprint.dat beside it, for its log."""
    tag = os.path.basename(path).removesuffix(".gjf")
    try:
        with open(path) as f:
            lines = _Lines(path, iter(f))
            charge, multiplicity = _header(lines)
            problems: list[str] = []
            atoms = []
            while lines.take().strip():
                atoms.append(_atom(lines, problems))
            charges = []
            while True:
                if lines.at_end():
                    raise Refused(
                        f"{lines.where()}: the job ends early: expected a blank line after the point charges "
                        "(the file is cut short)"
                    )
                if not lines.take().strip():
                    break
                x, y, z, q = _fields(lines, CHARGE_FIELDS, CHARGE_RECORD, problems)
                charges.append(PointCharge(q, x, y, z))
            while not lines.at_end():
                if lines.take().strip():
                    raise lines.refuse("nothing after the point charges")
    except OSError as e:
        raise Refused(f"{path}: cannot read the job ({e.strerror})")
    except UnicodeDecodeError:
        raise Refused(f"{path}: expected a text job file, found bytes that are not text")
    return Job(tag, charge, multiplicity, atoms, charges, problems, fingerprint)


def job_has_atoms(path: str) -> bool:
    """Whether the job holds atom records, read from its head only. A job
    that cannot be read counts as one with atoms: its log must then show a
    finished computation."""
    try:
        with open(path) as f:
            lines = _Lines(path, iter(f))
            _header(lines)
            return bool(lines.take().strip())
    except (OSError, UnicodeDecodeError, Refused):
        return True


# ---------------------------------------------------------------- logs


class LogState(enum.Enum):
    DONE = "done"
    FAILED = "failed"
    NOT_STARTED = "not started"
    STALE = "stale"  # computed from other inputs than those of fingerprint.dat


class _Beside:
    """The fingerprint.dat beside the log, read when the log is judged."""


BESIDE = _Beside()

_SCF_BYTES, _SCF_COLUMNS = SCF_TEXT[2].encode(), slice(SCF_TEXT[0] - 1, SCF_TEXT[1])
_PRINT_BYTES, _PRINT_COLUMNS = FINGERPRINT_TEXT[2].encode(), slice(FINGERPRINT_TEXT[0] - 1, FINGERPRINT_TEXT[1])


@dataclass(frozen=True)
class LogScan:
    """What a log holds of what ionmbe reads: an "SCF Done" record (columns
    2 to 9) and the value of its last input fingerprint record, if any."""

    scf_done: bool
    fingerprint: str | None


def scan_log(path: str, block: int = 1 << 20, first_block: int = 1 << 13) -> LogScan:
    """Scans the regular file path from its end, in blocks (the first one
    small: a finished log has its records near the end, and a Gaussian log
    can be large), until it has seen an "SCF Done" record and a fingerprint
    record, or the whole file."""
    scf, fingerprint = False, None
    with open(path, "rb") as f:
        end = f.seek(0, os.SEEK_END)
        carry = b""  # the first, maybe partial, line of the block after
        size = min(first_block, block)
        while end > 0 and not (scf and fingerprint is not None):
            start = max(0, end - size)
            size = block
            f.seek(start)
            data = f.read(end - start) + carry
            # The first line may begin in the block before (all of the data,
            # when it holds no line feed): it goes on with that block.
            cut = (data.find(b"\n") + 1 or len(data)) if start > 0 else 0
            carry, data = data[:cut], data[cut:]
            if _PRINT_BYTES in data and fingerprint is None:
                records = [line for line in data.split(b"\n") if line[_PRINT_COLUMNS] == _PRINT_BYTES]
                if records:
                    value = records[-1][FINGERPRINT_TEXT[1] :].rstrip(b"\r").strip(b" ")
                    fingerprint = value.decode("ascii", errors="replace")
            if not scf and _SCF_BYTES in data:
                scf = any(line[_SCF_COLUMNS] == _SCF_BYTES for line in data.split(b"\n"))
            end = start
    return LogScan(scf, fingerprint)


def has_scf_done(path: str, block: int = 1 << 20) -> bool:
    """Whether the regular file path holds a record with "SCF Done" in
    columns 2 to 9."""
    return scan_log(path, block, block).scf_done


def log_state(path: str, has_atoms: bool | Callable[[], bool], fingerprint: str | None | _Beside = BESIDE) -> LogState:
    """The state of the log path of a job, as ionmbe's second run sees it:
    it needs the log of every job, reads only the logs of jobs with atoms
    and takes those with an "SCF Done" record; and, as the tools add, a log
    whose last fingerprint record is not fingerprint (that of
    fingerprint.dat beside it, unless given; None: there is none) is stale.
    has_atoms may be a function, asked only when the log alone does not tell."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return LogState.NOT_STARTED
    except OSError:
        return LogState.FAILED
    atoms = has_atoms if callable(has_atoms) else lambda: has_atoms
    if not stat.S_ISREG(info.st_mode):  # ionmbe refuses it (and a FIFO would block here)
        return LogState.FAILED if atoms() else LogState.DONE
    try:
        scan = scan_log(path)
    except OSError:
        return LogState.FAILED if atoms() else LogState.DONE
    if isinstance(fingerprint, _Beside):
        fingerprint = read_fingerprint(os.path.dirname(path) or ".")
    if scan.fingerprint is not None and fingerprint is not None and scan.fingerprint != fingerprint:
        return LogState.STALE
    return LogState.DONE if scan.scf_done or not atoms() else LogState.FAILED


def job_state(directory: str, tag: str, fingerprint: str | None | _Beside = BESIDE) -> LogState:
    """The state of the job tag of directory (its job file tells whether it
    has atoms, read only when its log does not tell)."""
    has_atoms = functools.partial(job_has_atoms, os.path.join(directory, tag + ".gjf"))
    return log_state(os.path.join(directory, tag + ".log"), has_atoms, fingerprint)


def is_done(directory: str, tag: str, fingerprint: str | None | _Beside = BESIDE) -> bool:
    return job_state(directory, tag, fingerprint) is LogState.DONE


def log_done(directory: str, tag: str, fingerprint: str | None | _Beside = BESIDE) -> bool:
    """Whether the log of the job tag, known to have atoms, is done (the
    job file need not be read again)."""
    return log_state(os.path.join(directory, tag + ".log"), True, fingerprint) is LogState.DONE


FAILED_RECORD = " The job failed:"  # the tools' failed log: the error follows
_GAUSSIAN_ERROR = re.compile(r"^ Error termination.*?(?= at |$)", re.MULTILINE)


def log_error(path: str, tail: int = 1 << 16) -> str | None:
    """The error that an engine ended a log with, or None (no log, or a log
    cut short): the error of a tool's failed log, or Gaussian's "Error
    termination" line (without its date) with the line before it, which
    names the cause. Two runs that fail the same way give the same text."""
    try:
        with open(path, "rb") as f:
            f.seek(max(0, f.seek(0, os.SEEK_END) - tail))
            text = f.read().decode(errors="replace")
    except OSError:
        return None
    if FAILED_RECORD in text:
        return text[text.rindex(FAILED_RECORD) :].strip()
    found = list(_GAUSSIAN_ERROR.finditer(text))
    if not found:
        return None
    cause = text[: found[-1].start()].rstrip().rpartition("\n")[2].strip()
    return f"{cause}\n{found[-1].group(0).strip()}"


def first_line(producer: str, job: Job) -> str:
    """The first line of a log that a tool writes, naming who wrote it."""
    return (
        f" This file was produced by {producer}, not by Gaussian: "
        f"{job.tag}, HF/6-31G*, net charge {job.charge}, atoms {len(job.atoms)}, "
        f"point charges {len(job.charges)}."
    )


def _harmless(text: str) -> list[str]:
    """Text with any line that ionmbe could take for a result record shifted
    one column to the right."""
    out = []
    for line in text.splitlines():
        if any(columns(line, first, last) == text for first, last, text in (SCF_TEXT, SELF_TEXT, FINGERPRINT_TEXT)):
            line = " " + line
        out.append(line)
    return out


def _record(text: str, value: float, span: tuple[int, int], what: str) -> str:
    """text followed by value, which must end within the columns span."""
    line = f"{text}{value:.10f}"
    if not math.isfinite(value) or len(line) > span[1]:
        raise ValueError(f"the {what} {value!r} does not fit columns {span[0]} to {span[1]}")
    return line.ljust(span[1])


def render_log(producer: str, job: Job, energy: float, cycles: int, self_energy: float, output: str = "") -> str:
    """The text of the log of a finished job: energy is the total that
    ionmbe reads (the engine's energy plus the self energy of the charges).
    Raises ValueError when a value does not fit its columns."""
    lines = [first_line(producer, job), *_harmless(output)]
    if job.charges:
        lines.append(_record(SELF_RECORD, self_energy, SELF_FIELD, "self energy") + " a.u.")
    lines.append(_record(SCF_RECORD, energy, SCF_FIELD, "energy") + f"     A.U. after {cycles:4d} cycles")
    return "\n".join(lines + fingerprint_record(job.fingerprint)) + "\n"


def render_failed_log(producer: str, job: Job, error: str, output: str = "") -> str:
    """The text of the log of a failed job: the error, no result record."""
    lines = [first_line(producer, job), *_harmless(output), FAILED_RECORD]
    lines += [" " + line for line in _harmless(error)]
    return "\n".join(lines + fingerprint_record(job.fingerprint)) + "\n"


def render_empty_log(producer: str, job: Job) -> str:
    """The text of the log of a job without atoms."""
    return "\n".join([first_line(producer, job), NOTHING_TO_COMPUTE, *fingerprint_record(job.fingerprint)]) + "\n"


def read_scf_energy(path: str) -> float | None:
    """The last "SCF Done" energy of a log, as ionmbe reads it, or None."""
    energy = None
    with open(path, errors="replace") as f:
        for line in f:
            if columns(line, *SCF_TEXT[:2]) == SCF_TEXT[2]:
                energy = float(columns(line, *SCF_FIELD).split()[0].replace("D", "E").replace("d", "e"))
    return energy


# ---------------------------------------------------------------- jobs without atoms


def write_empty_logs(directory: str, tags: list[str], producer: str, force: bool = False) -> list[str]:
    """Writes the log of every job of tags without atoms that has none or a
    stale one (every one with force). Returns the tags of all jobs without
    atoms."""
    fingerprint = read_fingerprint(directory)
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


def not_done(
    directory: str, producer: str = "ionmbe_jobs.py", tags: list[str] | None = None, force: bool = False
) -> list[str]:
    """The tags of the jobs with atoms that are not done (all of them with
    force), of tags or of the job list, after writing the logs of the jobs
    without atoms (see write_empty_logs)."""
    tags = read_job_list(directory) if tags is None else tags
    empty = set(write_empty_logs(directory, tags, producer, force))
    fingerprint = read_fingerprint(directory)
    # Every other job has atoms: its log alone tells whether it is done.
    return [t for t in tags if t not in empty and (force or not log_done(directory, t, fingerprint))]


# ---------------------------------------------------------------- command


PROG = "ionmbe_jobs.py"
USAGE = f"usage: {PROG} not-done [DIRECTORY] | done TAG [DIRECTORY] | not-done-among TAG... | fingerprint [DIRECTORY]"
HELP = f"""{USAGE}

Which energy jobs of {JOB_LIST} are done, as every tool of ionmbe decides it:
  not-done [DIRECTORY]   print the tags of the jobs not done (after writing the
                         log of every job without atoms that has none)
  done TAG [DIRECTORY]   exit status 0 when the job TAG is done, 1 when not
  not-done-among TAG...  print those of the TAGs (in this directory) not done
  fingerprint [DIRECTORY]
                         print the input fingerprint of {FINGERPRINT} (nothing when
                         there is none; exit status 2 when it is malformed), the
                         value of the record " Input fingerprint: HEX" that ends a log
  --help, --version      print this help or the version

{console.docs_line("docs/running-jobs.md")}"""


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv in (["--help"], ["-h"]):
        print(HELP)
        return console.DONE
    if argv == ["--version"]:
        print(f"{PROG} {console.VERSION}")
        return console.DONE
    try:
        if argv[:1] == ["not-done"] and len(argv) <= 2:
            for tag in not_done(argv[1] if len(argv) == 2 else "."):
                print(tag)
            return console.DONE
        if argv[:1] == ["done"] and len(argv) in (2, 3) and is_job_tag(argv[1]):
            return console.DONE if is_done(argv[2] if len(argv) == 3 else ".", argv[1]) else console.FAILED
        if argv[:1] == ["not-done-among"] and all(is_job_tag(t) for t in argv[1:]):
            fingerprint = read_fingerprint(".")
            for tag in argv[1:]:  # one process for a task's chunk
                if not is_done(".", tag, fingerprint):
                    print(tag)
            return console.DONE
        if argv[:1] == ["fingerprint"] and len(argv) <= 2:
            fingerprint = read_fingerprint(argv[1] if len(argv) == 2 else ".")
            if fingerprint is not None:
                print(fingerprint)
            return console.DONE
    except Refused as e:
        console.say(PROG, str(e))
        return console.REFUSED
    except Failed as e:
        console.say(PROG, str(e))
        return console.FAILED
    except KeyboardInterrupt:
        return console.INTERRUPTED
    print(USAGE, file=sys.stderr)
    return console.REFUSED

"""The logs of the energy jobs: what a log holds of what ionmbe reads, the
state of a job's log (done, failed, not started, stale), the error an
engine ended it with, and the logs that the tools write.

Every log is tied to the inputs its job was written from: the tools end
each log they write with the record " Input fingerprint: HEX" of the
fingerprint.dat its job was read with, and a log whose last such record is
not the fingerprint of fingerprint.dat now is stale. A log whose first line
says that a tool of ionmbe wrote it must end with that record: without it,
or with it before the last line, the log is stale too (a log of another
directory, cut or altered). A log without the record and without that
first line (a Gaussian log run by hand) is judged as ionmbe judges it.
"""
from __future__ import annotations

import enum
import math
import os
import re
import stat
from collections.abc import Callable
from dataclasses import dataclass

from .jobfile import Job, columns
from .program import (
    FINGERPRINT_RECORD,
    FINGERPRINT_TEXT,
    SCF_FIELD,
    SCF_RECORD,
    SCF_TEXT,
    SELF_FIELD,
    SELF_RECORD,
    SELF_TEXT,
    TOOLS_BANNER,
)

# The line that the log of a job without atoms holds.
NOTHING_TO_COMPUTE = " ionmbe-psi4: nothing to compute, the fragment has no atoms."


class LogState(enum.Enum):
    DONE = "done"
    FAILED = "failed"
    NOT_STARTED = "not started"
    STALE = "stale"  # computed from other inputs than those of fingerprint.dat, or a tools' log without its record


_SCF_BYTES, _SCF_COLUMNS = SCF_TEXT[2].encode(), slice(SCF_TEXT[0] - 1, SCF_TEXT[1])
_PRINT_BYTES, _PRINT_COLUMNS = FINGERPRINT_TEXT[2].encode(), slice(FINGERPRINT_TEXT[0] - 1, FINGERPRINT_TEXT[1])
_BANNER = TOOLS_BANNER.encode()


@dataclass(frozen=True)
class LogScan:
    """What a log holds of what ionmbe reads: an "SCF Done" record (columns
    2 to 9), the value of its last input fingerprint record (if any), whether
    that record is the log's last line, and whether its first line says that
    a tool of ionmbe wrote it."""

    scf_done: bool
    fingerprint: str | None
    record_last: bool = False
    by_tools: bool = False


def _record_value(line: bytes) -> str:
    return line[FINGERPRINT_TEXT[1] :].rstrip(b"\r").strip(b" ").decode("ascii", errors="replace")


def scan_log(path: str, block: int = 1 << 20, first_block: int = 1 << 13) -> LogScan:
    """Scans the regular file path from its end, in blocks (the first one
    small: a finished log has its records near the end, and a Gaussian log
    can be large), until it has seen an "SCF Done" record and a fingerprint
    record, or the whole file; and reads its first line."""
    scf, fingerprint, record_last = False, None, False
    with open(path, "rb") as f:
        by_tools = f.read(len(_BANNER)) == _BANNER
        end = f.seek(0, os.SEEK_END)
        carry = b""  # the first, maybe partial, line of the block after
        size = min(first_block, block)
        last = True  # the block at the end: its last line is the log's
        while end > 0 and not (scf and fingerprint is not None):
            start = max(0, end - size)
            size = block
            f.seek(start)
            data = f.read(end - start) + carry
            # The first line may begin in the block before (all of the data,
            # when it holds no line feed): it goes on with that block.
            cut = (data.find(b"\n") + 1 or len(data)) if start > 0 else 0
            carry, data = data[:cut], data[cut:]
            lines = data.removesuffix(b"\n").split(b"\n")
            if last and data:
                record_last = lines[-1][_PRINT_COLUMNS] == _PRINT_BYTES
                last = False
            if _PRINT_BYTES in data and fingerprint is None:
                records = [line for line in lines if line[_PRINT_COLUMNS] == _PRINT_BYTES]
                if records:
                    fingerprint = _record_value(records[-1])
            if not scf and _SCF_BYTES in data:
                scf = any(line[_SCF_COLUMNS] == _SCF_BYTES for line in lines)
            end = start
    return LogScan(scf, fingerprint, record_last, by_tools)


def has_scf_done(path: str, block: int = 1 << 20) -> bool:
    """Whether the regular file path holds a record with "SCF Done" in
    columns 2 to 9."""
    return scan_log(path, block, block).scf_done


def is_stale(scan: LogScan, fingerprint: str) -> bool:
    """Whether a log is not of the job set whose fingerprint is given: its
    last record names other inputs, or a tool wrote it and it does not end
    with its record."""
    if scan.by_tools and not scan.record_last:
        return True
    return scan.fingerprint is not None and scan.fingerprint != fingerprint


def log_state(path: str, has_atoms: bool | Callable[[], bool], fingerprint: str) -> LogState:
    """The state of the log path of a job of the job set whose fingerprint is
    given, as ionmbe's second run sees it: it needs the log of every job,
    reads only the logs of jobs with atoms and takes those with an "SCF
    Done" record; and a stale log (see is_stale) is not done. has_atoms may
    be a function, asked only when the log alone does not tell."""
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
    if is_stale(scan, fingerprint):
        return LogState.STALE
    return LogState.DONE if scan.scf_done or not atoms() else LogState.FAILED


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
    """The first line of a log that a tool writes, naming who wrote it (a
    producer whose name begins with "ionmbe", so that the line begins with
    TOOLS_BANNER)."""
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


HOMO_RECORD = " Highest occupied orbital energy (Eh):"  # written by ionmbe-psi4 into the engine's output


def homo_record(energy: float) -> str:
    """The record of a job's highest occupied orbital energy, in hartree."""
    return f"{HOMO_RECORD} {energy:+.10f}"


def read_homo_energy(path: str) -> float | None:
    """The highest occupied orbital energy of the last record of a log, or
    None (no record: a log of Gaussian or of an earlier ionmbe-psi4)."""
    energy = None
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(HOMO_RECORD):
                try:
                    energy = float(line[len(HOMO_RECORD) :])
                except ValueError:
                    energy = None
    return energy


def fingerprint_record(fingerprint: str | None) -> list[str]:
    """The record that marks a log with the fingerprint of its inputs."""
    return [] if fingerprint is None else [FINGERPRINT_RECORD + fingerprint]

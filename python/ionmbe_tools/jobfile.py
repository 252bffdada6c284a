"""The energy jobs that ionmbe writes, read as it writes them: a job file
TAG.gjf (Link 0 lines, the route, a title, the charge and multiplicity,
the atoms and the point charges), refused with the file and line named
when it is not in that layout."""
from __future__ import annotations

import math
import os
import re
from collections.abc import Iterator
from dataclasses import dataclass, field

from .console import Refused
from .program import ELEMENTS, ROUTE

# The columns of the job records (1-based, inclusive).
SYMBOL_COLUMNS = (1, 5)
ATOM_FIELDS = ((6, 19), (20, 33), (34, 47))
CHARGE_FIELDS = ((4, 17), (18, 31), (32, 45), (46, 61))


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

"""The last report of out.data, ionmbe's report of its second run, read
field by field in ionmbe's columns: the monomer, pair and triple records
and the five summary records; and in a report of four bodies (max_body =
4) the tetramer records after the triples and the four-body summary record
after the three-body one. A report of three bodies is read as it always was."""
from __future__ import annotations

import math
import re
from dataclasses import dataclass, field

from .console import Refused

# The report's energies are in hartree; hartree in kcal/mol, Psi4's value
# (CODATA 2014).
KCAL_PER_HARTREE = 627.5094740631

# The lengths of the report records and the texts of the five summary records
# of every report; a report of four bodies has a sixth, FOUR_BODY_TEXT, after
# the three-body record.
MONOMER_LENGTH, PAIR_LENGTH, TRIPLE_LENGTH, TETRAMER_LENGTH = 88, 96, 62, 73
SUMMARY_TEXTS = (
    " QM one body energy:",
    " The double counting ele (au):",
    " The two body QM interaction (au):",
    " The three body QM interaction (au):",
    " The QM energy of the QM zone (au):",
)
FOUR_BODY_TEXT = " The four body QM interaction (au):"
_FIXED = re.compile(r" *-?[0-9]*\.[0-9]+")
_FREE = re.compile(r" *(-?[0-9]\.[0-9]{15}E[+-][0-9]{3}|-?[0-9]+\.[0-9]+ {5}| *(-?Infinity|NaN))")


@dataclass(frozen=True)
class MonomerRecord:
    index: int
    qm_energy: float | None  # SCF energy of the monomer job
    charge_energy: float | None  # self energy of its point charges
    embedded_energy: float | None  # the difference of the two


@dataclass(frozen=True)
class PairRecord:
    i: int
    j: int
    interaction: float | None  # two-body interaction
    pair_energy: float | None  # corrected energy of the pair job
    energy_i: float | None
    energy_j: float | None


@dataclass(frozen=True)
class TripleRecord:
    i: int
    j: int
    k: int
    interaction: float | None  # three-body interaction


@dataclass(frozen=True)
class TetramerRecord:
    i: int
    j: int
    k: int
    l: int  # noqa: E741  # the fourth index, as the record names it
    interaction: float | None  # four-body interaction


@dataclass(frozen=True)
class Summary:
    one_body: float | None
    double_counting: float | None
    two_body: float | None
    three_body: float | None
    qm_zone: float | None
    four_body: float | None = None  # a report of four bodies only (Report.max_body)


@dataclass(frozen=True)
class Report:
    """The last report of out.data; first_line is its first line's number."""

    monomers: list[MonomerRecord]
    pairs: list[PairRecord]
    triples: list[TripleRecord]
    summary: Summary
    first_line: int
    tetramers: list[TetramerRecord] = field(default_factory=list)
    max_body: int = 3  # 4 when the report has the four-body summary record


class _Line:
    """One line of out.data, for the readers below: its text and its place."""

    def __init__(self, path: str, number: int, text: str):
        self.path, self.number, self.text = path, number, text

    def fail(self, expected: str, first: int, last: int) -> Refused:
        found = self.text[first - 1 : last]
        return Refused(f"{self.path}, line {self.number}, columns {first}-{last}: expected {expected}, found '{found}'")

    def literal(self, first: int, text: str) -> None:
        last = first + len(text) - 1
        if self.text[first - 1 : last] != text:
            raise self.fail(f"'{text}'", first, last)

    def integer(self, first: int, last: int) -> int:
        text = self.text[first - 1 : last]
        if not re.fullmatch(r" *-?[0-9]+", text):
            raise self.fail("an integer", first, last)
        return int(text)

    def fixed(self, first: int, last: int) -> float | None:
        """An Fw.d value; None for the asterisks of a value too wide for it."""
        text = self.text[first - 1 : last]
        if text == "*" * len(text):
            return None
        if not _FIXED.fullmatch(text):
            raise self.fail("a number with a decimal point", first, last)
        return float(text)

    def free(self, first: int) -> float | None:
        """The 24-column real of a summary record; None unless finite."""
        text = self.text[first - 1 :]
        if len(text) != 24 or not _FREE.fullmatch(text):
            raise self.fail("a number in 24 columns", first, first + 23)
        value = float(text)
        return value if math.isfinite(value) else None


def _monomer(line: _Line) -> MonomerRecord:
    line.literal(8, " " * 7 + "QM energy=")
    line.literal(41, ",charge energy=")
    line.literal(72, " ")
    return MonomerRecord(line.integer(4, 7), line.fixed(25, 40), line.fixed(56, 71), line.fixed(73, 88))


def _pair(line: _Line) -> PairRecord:
    line.literal(4, " ")
    line.literal(13, "two body interaction")
    return PairRecord(line.integer(5, 8), line.integer(9, 12), *(line.fixed(f, f + 15) for f in (33, 49, 65, 81)))


def _triple(line: _Line) -> TripleRecord:
    line.literal(12, " ")
    line.literal(25, "three body interaction")
    return TripleRecord(line.integer(13, 16), line.integer(17, 20), line.integer(21, 24), line.fixed(47, 62))


def _tetramer(line: _Line) -> TetramerRecord:
    line.literal(1, " " * 16 + "ion ")
    line.literal(37, "four body interaction")
    return TetramerRecord(*(line.integer(f, f + 3) for f in (21, 25, 29, 33)), line.fixed(58, 73))


# The summary records by kind: S1 to S5 of every report, S4b (four bodies) of
# a report of four bodies, between S4 and S5.
_SUMMARIES = {f"S{n + 1}": text for n, text in enumerate(SUMMARY_TEXTS)} | {"S4b": FOUR_BODY_TEXT}


def _kind(text: str) -> str:
    """Which record a line is, by its fixed text and length."""
    if text.startswith("H2O") and len(text) == MONOMER_LENGTH:
        return "monomer"
    if text.startswith("ion ") and len(text) == PAIR_LENGTH:
        return "pair"
    if text.startswith(" " * 8 + "ion ") and len(text) == TRIPLE_LENGTH:
        return "triple"
    if text.startswith(" " * 16 + "ion ") and len(text) == TETRAMER_LENGTH:
        return "tetramer"
    for kind, summary in _SUMMARIES.items():
        if text.startswith(summary):
            return kind
    return "other"


def _reports(path: str, lines: list[str]) -> list[tuple[int, int]]:
    """(first, end) line indices of every complete report: each ends with the
    summary record of the QM zone, the next begins right after."""
    spans, start = [], 0
    for n, text in enumerate(lines):
        if _kind(text) == "S5":
            spans.append((start, n + 1))
            start = n + 1
    if start < len(lines):
        raise Refused(
            f"{path}, line {start + 1}: expected a complete report ending with "
            f"'{SUMMARY_TEXTS[-1].strip()}', found the file ending {len(lines) - start} "
            "lines later without it (an interrupted run?)"
        )
    if not spans:
        raise Refused(f"{path}: expected a report of ionmbe's second run, found none")
    return spans


# The records of a report in runs, in this order; then its summary records.
_RECORDS = ("monomer", "pair", "triple", "tetramer")
# The summary records that may follow each: after S4, S5 or (four bodies) S4b.
_NEXT_SUMMARY = {"S1": ("S2",), "S2": ("S3",), "S3": ("S4",), "S4": ("S5", "S4b"), "S4b": ("S5",)}


def _expected(before: str | None, tetramers: bool) -> tuple[str, ...]:
    """The kinds of record that may follow one of kind before (None: none
    yet); tetramers: whether the report has tetramer records, which only a
    report of four bodies has."""
    if before is None or before in _RECORDS:
        at = _RECORDS.index(before) if before else 0
        return _RECORDS[at:] + ("S1",)
    if before == "S4" and tetramers:
        return ("S4b",)
    return _NEXT_SUMMARY[before]


def _unexpected(expected: tuple[str, ...]) -> str:
    """What the refusal of a record says was expected instead."""
    if expected[0] == "tetramer":
        return "a tetramer or summary record"
    return "a monomer, pair, triple or summary record" if expected[0] in _RECORDS else f"summary record {expected[0]}"


def _parse(path: str, lines: list[str], first: int, end: int) -> Report:
    records: dict[str, list] = {kind: [] for kind in _RECORDS}
    totals: dict[str, float | None] = {}
    readers = {"monomer": _monomer, "pair": _pair, "triple": _triple, "tetramer": _tetramer}
    before = None
    for n in range(first, end):
        line = _Line(path, n + 1, lines[n])
        kind = _kind(line.text)
        expected = _expected(before, bool(records["tetramer"]))
        if kind not in expected:
            raise Refused(f"{path}, line {n + 1}: expected {_unexpected(expected)} of the report, found '{line.text}'")
        before = kind
        if kind in readers:
            records[kind].append(readers[kind](line))
        else:
            totals[kind] = line.free(len(_SUMMARIES[kind]) + 1)
    summary = Summary(*(totals[f"S{n}"] for n in range(1, 6)), four_body=totals.get("S4b"))
    bodies = 4 if "S4b" in totals else 3
    return Report(*(records[k] for k in _RECORDS[:3]), summary, first + 1, records["tetramer"], bodies)


def read_last_report(path: str) -> Report:
    """The last report of out.data. Refuses a file without one, a last report
    cut short, and any record that is not in ionmbe's columns."""
    try:
        with open(path, encoding="ascii", newline="\n") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        raise Refused(f"{path}: not found (run ionmbe's second run first)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise Refused(f"{path}: cannot read the report ({getattr(e, 'strerror', None) or e})") from None
    if lines and lines[-1] == "":
        lines.pop()
    first, end = _reports(path, lines)[-1]
    return _parse(path, lines, first, end)

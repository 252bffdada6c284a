"""The last report of out.data, ionmbe's report of its second run, read
field by field in ionmbe's columns: the monomer, pair and triple records
and the five summary records."""
from __future__ import annotations

import dataclasses
import math
import re
from dataclasses import dataclass

from .console import Refused

# The report's energies are in hartree; hartree in kcal/mol, Psi4's value
# (CODATA 2014).
KCAL_PER_HARTREE = 627.5094740631

# The lengths of the report records and the texts of the summary records:
# five, and the four-body sum before the last with four bodies.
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
    l: int  # noqa: E741 (the fourth residue, as the docs name it)
    interaction: float | None  # four-body interaction


@dataclass(frozen=True)
class Summary:
    one_body: float | None
    double_counting: float | None
    two_body: float | None
    three_body: float | None
    qm_zone: float | None
    four_body: float | None = None  # a report of four bodies only
    has_four_body: bool = False


@dataclass(frozen=True)
class Report:
    """The last report of out.data; first_line is its first line's number."""

    monomers: list[MonomerRecord]
    pairs: list[PairRecord]
    triples: list[TripleRecord]
    summary: Summary
    first_line: int
    tetramers: list[TetramerRecord] = dataclasses.field(default_factory=list)

    @property
    def max_body(self) -> int:
        """The order of the expansion: 4 when the report has the four-body sum."""
        return 4 if self.summary.has_four_body else 3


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
        if math.isfinite(value) and not math.isfinite(value * KCAL_PER_HARTREE):
            raise self.fail("an energy in hartree that kcal/mol can hold", first, first + 23)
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
    line.literal(20, " ")
    line.literal(37, "four body interaction")
    return TetramerRecord(*(line.integer(f, f + 3) for f in (21, 25, 29, 33)), line.fixed(58, 73))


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
    if text.startswith(FOUR_BODY_TEXT):
        return "S4b"
    for n, summary in enumerate(SUMMARY_TEXTS):
        if text.startswith(summary):
            return f"S{n + 1}"
    return "other"


def _reports(path: str, lines: list[str], before: int = 0) -> list[tuple[int, int]]:
    """(first, end) line indices of every complete report: each ends with the
    five summary records, the next begins right after. before: the lines of
    the file before the first of lines, for the messages."""
    spans, start = [], 0
    for n, text in enumerate(lines):
        if _kind(text) == "S5":
            spans.append((start, n + 1))
            start = n + 1
    if start < len(lines):
        raise Refused(
            f"{path}, line {before + start + 1}: expected a complete report ending with "
            f"'{SUMMARY_TEXTS[-1].strip()}', found the file ending {len(lines) - start} "
            "lines later without it (an interrupted run?)"
        )
    if not spans:
        raise Refused(f"{path}: expected a report of ionmbe's second run, found none")
    return spans


# The records of a report: each kind in a run, then the summary lines in
# their order, the four-body sum only in a report of four bodies.
_RECORDS = ("monomer", "pair", "triple", "tetramer")
_NEXT_SUMMARY = {None: ("S1",), "S1": ("S2",), "S2": ("S3",), "S3": ("S4",), "S4": ("S4b", "S5"), "S4b": ("S5",)}
_SUMMARY_TEXT = {f"S{n + 1}": text for n, text in enumerate(SUMMARY_TEXTS)} | {"S4b": FOUR_BODY_TEXT}


def _parse(path: str, lines: list[str], first: int, end: int) -> Report:
    records: dict[str, list] = {kind: [] for kind in _RECORDS}
    totals: dict[str, float | None] = {}
    rank, summary = 0, None
    readers = {"monomer": _monomer, "pair": _pair, "triple": _triple, "tetramer": _tetramer}
    for n in range(first, end):
        line = _Line(path, n + 1, lines[n])
        kind = _kind(line.text)
        if kind in _RECORDS and summary is None and _RECORDS.index(kind) >= rank:
            rank = _RECORDS.index(kind)
            records[kind].append(readers[kind](line))
        elif kind in _NEXT_SUMMARY[summary]:
            summary = kind
            totals[kind] = line.free(len(_SUMMARY_TEXT[kind]) + 1)
        else:
            expected = (
                ", ".join(f"a {kind}" if k == 0 else kind for k, kind in enumerate(_RECORDS[rank:]))
                + " or summary record"
                if summary is None
                else f"summary record {' or '.join(_NEXT_SUMMARY[summary])}"
            )
            raise Refused(f"{path}, line {n + 1}: expected {expected} of the report, found '{line.text}'")
    four = "S4b" in totals
    if records["tetramer"] and not four:  # ionmbe writes the four-body sum wherever it writes tetramers
        raise Refused(
            f"{path}, line {end}: expected summary record S4b of the report (the four-body sum of its "
            f"tetramers), found '{lines[end - 1]}'"
        )
    summary_record = Summary(
        totals["S1"], totals["S2"], totals["S3"], totals["S4"], totals["S5"], totals.get("S4b"), four
    )
    return Report(
        records["monomer"], records["pair"], records["triple"], summary_record, first + 1, records["tetramer"]
    )


def _text(path: str) -> str:
    try:
        with open(path, encoding="ascii", newline="\n") as f:
            return f.read()
    except FileNotFoundError:
        raise Refused(f"{path}: not found (run ionmbe's second run first)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise Refused(f"{path}: cannot read the report ({getattr(e, 'strerror', None) or e})") from None


def _lines(text: str) -> list[str]:
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def read_report_at(path: str, offset: int) -> tuple[Report, bool]:
    """The report that begins at byte offset of out.data, where ionmbe's
    second run recorded that it appended it, and whether a report before it
    was cut short (an interrupted run). Refuses a report there that is not
    complete or not in ionmbe's columns, and any report after it."""
    text = _text(path)
    if offset > len(text):
        raise Refused(
            f"{path}: expected the report that ionmbe's last run appended at byte {offset}, found a file of "
            f"{len(text)} bytes (out.data was changed since: run ionmbe again)"
        )
    before, after = text[:offset], _lines(text[offset:])
    start = before.count("\n")  # the lines before the report's first
    first_monomer = after and _kind(after[0]) == "monomer" and after[0][3:7] == "   1"
    if not after or not (first_monomer or _kind(after[0]) == "S1"):
        found = after[0] if after else "the end of the file"
        raise Refused(
            f"{path}, line {start + 1}: expected the report that ionmbe's last run appended at byte {offset}, "
            f"found '{found}' (out.data was changed since: run ionmbe again)"
        )
    spans = _reports(path, after, start)
    if len(spans) > 1:
        raise Refused(
            f"{path}, line {start + spans[1][0] + 1}: expected the end of the report that ionmbe's last run "
            f"appended (line {start + 1}), found another report after it (run ionmbe again)"
        )
    earlier = _lines(before)
    cut_short = bool(before) and (not before.endswith("\n") or _kind(earlier[-1]) != "S5")
    # Blank lines stand for those before, so that every line keeps its number.
    return _parse(path, [""] * start + after, start, start + len(after)), cut_short


def read_last_report(path: str) -> Report:
    """The last report of out.data. Refuses a file without one, a last report
    cut short, and any record that is not in ionmbe's columns."""
    lines = _lines(_text(path))
    first, end = _reports(path, lines)[-1]
    return _parse(path, lines, first, end)

"""The frames of a study over a trajectory: which ones (--frames FRAMES),
the names of their directories, and frames.tsv, the table that
ionmbe-prepare --frames writes beside them and ionmbe-report reads, one row
per frame: its number, simulation time, residues, atoms, net charge and
energy jobs."""
from __future__ import annotations

from dataclasses import dataclass

from .console import Refused

FRAMES_TABLE = "frames.tsv"
FRAMES_COLUMNS = ("frame", "time_ps", "residues", "atoms", "net_charge", "energy_jobs")


@dataclass(frozen=True)
class FrameSpec:
    """The frames asked for: FIRST:LAST[:STEP], a list, or all."""

    text: str
    numbers: tuple[int, ...] = ()  # empty for all
    every: bool = False

    def frames(self, count: int) -> list[int]:
        """The frame numbers (from 1) of a trajectory of count frames, in order."""
        if self.every:
            return list(range(1, count + 1))
        beyond = [k for k in self.numbers if k > count]
        if beyond:
            raise Refused(f"--frames {self.text}: frame {beyond[0]} is past the last frame, {count}")
        return list(self.numbers)


def _positive(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        raise ValueError(f"expected a frame number, found '{text}'")
    if number < 1:
        raise ValueError(f"frames count from 1, found {number}")
    return number


def parse_spec(text: str) -> FrameSpec:
    """FIRST:LAST[:STEP] (LAST included), K,K,... or all; raises ValueError
    saying what is wrong."""
    if text.strip() == "all":
        return FrameSpec(text, every=True)
    if ":" in text:
        parts = text.split(":")
        if len(parts) > 3:
            raise ValueError("expected FIRST:LAST or FIRST:LAST:STEP")
        first, last = _positive(parts[0]), _positive(parts[1])
        step = _positive(parts[2]) if len(parts) == 3 else 1
        if last < first:
            raise ValueError(f"the last frame {last} comes before the first, {first}")
        return FrameSpec(text, tuple(range(first, last + 1, step)))
    numbers = sorted({_positive(part.strip()) for part in text.split(",")})
    return FrameSpec(text, tuple(numbers))


def directory_names(numbers: list[int]) -> list[str]:
    """frame-NNNN, padded to the width of the largest number."""
    width = len(str(max(numbers)))
    return [f"frame-{k:0{width}d}" for k in numbers]


def frames_table(rows: list[tuple[int, float, int, int, int, int]]) -> str:
    """The table of the rows, each (frame, time_ps, residues, atoms, net_charge, energy_jobs)."""
    lines = ["\t".join(FRAMES_COLUMNS)]
    for number, time, residues, atoms, charge, jobs in rows:
        lines.append(f"{number}\t{time:.3f}\t{residues}\t{atoms}\t{charge}\t{jobs}")
    return "\n".join(lines) + "\n"


def read_frames_table(path: str) -> dict[int, dict[str, str]]:
    """frames.tsv's rows by frame number; empty when there is none."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    if not lines or tuple(lines[0].split("\t")) != FRAMES_COLUMNS:
        return {}
    rows = [dict(zip(FRAMES_COLUMNS, line.split("\t"))) for line in lines[1:] if line]
    return {int(row["frame"]): row for row in rows}

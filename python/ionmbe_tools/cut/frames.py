"""ionmbe-prepare --frames: a cluster from each of several frames of a
trajectory, for a study over the frames.

Each frame's cluster is cut as a single --frame cut would cut it (the centre
and the cut evaluated in that frame) into OUTPUT/frame-NNNN, and
OUTPUT/frames.tsv lists the frames. The trajectory is read once, its frames
in order. Every frame is cut (and ionmbe's first run made on it) before
anything is written, so a refusal in any frame leaves nothing behind; each
frame's directory is then put in place whole.
"""
from __future__ import annotations

import argparse
import copy
import os
from dataclasses import dataclass

from .. import console, systems
from ..console import Refused
from ..frames import FRAMES_TABLE, directory_names, frames_table
from ..publish import check_output, owned, publish
from .cluster import Cut, cut, scratch_directory
from .inputs import check_frame
from .settings import cut_settings
from .summary import charge_text, describe_cut, residue_kinds
from .system import is_amber, open_system
from .trajectory import TRAJECTORY_FORMATS, frame_at


@dataclass
class FrameCut:
    number: int
    time: float  # ps
    directory: str  # its name under the output directory
    made: Cut

    @property
    def residues(self) -> int:
        return len(self.made.cluster)

    @property
    def atoms(self) -> int:
        return sum(r.atoms for r in self.made.cluster)

    @property
    def net_charge(self) -> int:
        return sum(r.net_charge for r in self.made.cluster)

    @property
    def jobs(self) -> int:
        return sum(k.jobs for k in self.made.kinds)

    @property
    def composition(self) -> str:
        return residue_kinds(self.made.cluster)


def check_options(options: argparse.Namespace) -> None:
    path = options.coordinates
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    if is_amber(options) and os.path.splitext(path)[1].lower() not in TRAJECTORY_FORMATS:
        raise Refused(f"{path}: a restart holds one frame; --frames is for a trajectory (.nc, .dcd)")


def cut_frames(options: argparse.Namespace, ionmbe: str, staging: str) -> tuple[list[FrameCut], int]:
    """Cuts every frame asked for into staging/frame-NNNN, reading the
    trajectory once; returns the cuts and the residues of the system."""
    settings = cut_settings(options)
    parm, universe = open_system(options)
    amber = is_amber(options)
    numbers = options.frames.frames(len(universe.trajectory))
    for name in directory_names(numbers):
        check_output(os.path.join(options.output, name))
    cuts = []
    for number, name, step in zip(numbers, directory_names(numbers), universe.trajectory[[k - 1 for k in numbers]]):
        try:
            frame = frame_at(step, universe)
            check_frame(options, parm, frame)
            if not amber:
                systems.check_whole(parm, frame.positions, frame.box, options.coordinates)
            made = cut(options, copy.copy(parm), frame, ionmbe, os.path.join(staging, name), settings)
        except Refused as e:
            raise Refused(f"frame {number}: {e}")
        cuts.append(FrameCut(number, float(step.time), name, made))
    return cuts, len(parm.residues)


def put_in_place(staged: str, target: str, output: str) -> None:
    """The frame's directory, whole: a new one is filled beside its place and
    renamed into it; one that exists (without jobs) takes each file whole."""
    if os.path.isdir(target):
        publish(staged, target)
        return
    with owned("partial", output, ".") as partial:
        publish(staged, partial)
        os.rename(partial, target)


def span(counts: list[int]) -> str:
    """'7', or '6-7' when the counts differ."""
    return str(counts[0]) if min(counts) == max(counts) else f"{min(counts)}-{max(counts)}"


def frame_list(numbers: list[int]) -> str:
    return ("frame " if len(numbers) == 1 else "frames ") + ", ".join(map(str, numbers))


def compositions(cuts: list[FrameCut]) -> list[str]:
    """A warning when the frames' clusters differ in their residues (a
    --radius cut): their absolute energies compare only within a composition."""
    kinds: dict[str, list[int]] = {}
    for c in cuts:
        kinds.setdefault(c.composition, []).append(c.number)
    if len(kinds) == 1:
        return []
    each = "; ".join(f"{kind} in {frame_list(numbers)}" for kind, numbers in kinds.items())
    return [f"warning: the frames' clusters differ in composition, so their energies compare only within one: {each}"]


def summary(options: argparse.Namespace, cuts: list[FrameCut], residue_count: int) -> str:
    lines = [
        f"frames: {len(cuts)} of {options.coordinates}, each cut: "
        + describe_cut(options, span([c.residues for c in cuts]), residue_count),
        f"  {'frame':>7} {'time/ps':>10} {'residues':>9} {'atoms':>7} {'net charge':>11} {'energy jobs':>12}",
    ]
    for c in cuts:
        charge = charge_text(c.net_charge)
        lines.append(f"  {c.number:>7} {c.time:>10.3f} {c.residues:>9} {c.atoms:>7} {charge:>11} {c.jobs:>12}")
    lines.append(f"  {'in all':>7} {'':>10} {'':>9} {'':>7} {'':>11} {sum(c.jobs for c in cuts):>12}")
    lines.append(
        f"jobs of ionmbe's first runs: {sum(c.jobs for c in cuts)} energy jobs in {len(cuts)} frames, "
        "each with its field job"
    )
    lines += compositions(cuts)
    names = f"{cuts[0].directory}" if len(cuts) == 1 else f"{cuts[0].directory} to {cuts[-1].directory}"
    lines.append(f"wrote {names} and {FRAMES_TABLE} into {options.output}")
    return "\n".join(lines)


def prepare_frames(options: argparse.Namespace, ionmbe: str) -> str:
    """Cuts the frames, writes them and frames.tsv, and returns the summary."""
    check_options(options)
    check_output(options.output)
    with scratch_directory() as staging:
        cuts, residue_count = cut_frames(options, ionmbe, staging)
        os.makedirs(options.output, exist_ok=True)
        for c in cuts:
            put_in_place(os.path.join(staging, c.directory), os.path.join(options.output, c.directory), options.output)
        rows = [(c.number, c.time, c.residues, c.atoms, c.net_charge, c.jobs) for c in cuts]
        console.write_atomically(os.path.join(options.output, FRAMES_TABLE), frames_table(rows))
    return summary(options, cuts, residue_count)

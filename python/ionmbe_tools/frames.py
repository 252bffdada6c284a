"""ionmbe-prepare --frames: a cluster from each of several frames of a
trajectory, for a study over the frames.

Each frame's cluster is cut as a single --frame cut would cut it (the centre
and the cut evaluated in that frame) into OUTPUT/frame-NNNN, and
OUTPUT/frames.tsv lists the frames: their number, simulation time, residues,
atoms, net charge and energy jobs. The trajectory is read once, its frames
in order. Every frame is cut (and ionmbe's first run made on it) before
anything is written, so a refusal in any frame leaves nothing behind; each
frame's directory is then put in place whole.
"""
import argparse
import copy
import os
import shutil
import tempfile
from dataclasses import dataclass

from . import console
from . import prepare as cutting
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


@dataclass
class FrameCut:
    number: int
    time: float  # ps
    directory: str  # its name under the output directory
    cluster: list[cutting.ClusterResidue]
    kinds: list[cutting.JobKind]

    @property
    def atoms(self) -> int:
        return sum(r.atoms for r in self.cluster)

    @property
    def net_charge(self) -> int:
        return sum(r.net_charge for r in self.cluster)

    @property
    def jobs(self) -> int:
        return sum(k.jobs for k in self.kinds)


def frames_table(cuts: list[FrameCut]) -> str:
    lines = ["\t".join(FRAMES_COLUMNS)]
    for c in cuts:
        lines.append(f"{c.number}\t{c.time:.3f}\t{len(c.cluster)}\t{c.atoms}\t{c.net_charge}\t{c.jobs}")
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


def check_options(options: argparse.Namespace) -> None:
    path = options.coordinates
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    amber = cutting.systems.engine_of(options.topology) == cutting.systems.AMBER
    if amber and os.path.splitext(path)[1].lower() not in cutting.TRAJECTORY_FORMATS:
        raise Refused(f"{path}: a restart holds one frame; --frames is for a trajectory (.nc, .dcd)")


def cut_frames(options: argparse.Namespace, staging: str) -> tuple[list[FrameCut], int]:
    """Cuts every frame asked for into staging/frame-NNNN, reading the
    trajectory once; returns the cuts and the residues of the system."""
    ionmbe = cutting.find_ionmbe()
    parm, universe = cutting.open_system(options)
    amber = cutting.systems.engine_of(options.topology) == cutting.systems.AMBER
    numbers = options.frames.frames(len(universe.trajectory))
    for name in directory_names(numbers):
        cutting.check_output(os.path.join(options.output, name))
    cuts = []
    for number, name, step in zip(numbers, directory_names(numbers), universe.trajectory[[k - 1 for k in numbers]]):
        try:
            frame = cutting.frame_at(step, universe)
            cutting.check_frame(options, parm, frame)
            if not amber:
                cutting.systems.check_whole(parm, frame.positions, frame.box, options.coordinates)
            directory = os.path.join(staging, name)
            cluster, kinds = cutting.cut(options, copy.copy(parm), frame, ionmbe, directory)
        except Refused as e:
            raise Refused(f"frame {number}: {e}")
        cuts.append(FrameCut(number, float(step.time), name, cluster, kinds))
    return cuts, len(parm.residues)


def put_in_place(staged: str, target: str, output: str) -> None:
    """The frame's directory, whole: a new one is filled beside its place and
    renamed into it; one that exists (without jobs) takes each file whole."""
    if os.path.isdir(target):
        cutting.publish(staged, target)
        return
    partial = tempfile.mkdtemp(prefix=".partial-", dir=output)
    try:
        cutting.publish(staged, partial)
        os.rename(partial, target)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise


def charge_text(charge: int) -> str:
    return f"{charge:+d}" if charge else "0"


def summary(options: argparse.Namespace, cuts: list[FrameCut], residue_count: int) -> str:
    first = cuts[0]
    lines = [
        f"frames: {len(cuts)} of {options.coordinates}, each cut: "
        + cutting.describe_cut(options, first.cluster, residue_count),
        f"  {'frame':>7} {'time/ps':>10} {'residues':>9} {'atoms':>7} {'net charge':>11} {'energy jobs':>12}",
    ]
    for c in cuts:
        charge = charge_text(c.net_charge)
        lines.append(f"  {c.number:>7} {c.time:>10.3f} {len(c.cluster):>9} {c.atoms:>7} {charge:>11} {c.jobs:>12}")
    lines.append(f"  {'in all':>7} {'':>10} {'':>9} {'':>7} {'':>11} {sum(c.jobs for c in cuts):>12}")
    lines.append(
        f"jobs of ionmbe's first runs: {sum(c.jobs for c in cuts)} energy jobs in {len(cuts)} frames, "
        "each with its field job"
    )
    names = f"{cuts[0].directory}" if len(cuts) == 1 else f"{cuts[0].directory} to {cuts[-1].directory}"
    lines.append(f"wrote {names} and {FRAMES_TABLE} into {options.output}")
    return "\n".join(lines)


def prepare_frames(options: argparse.Namespace) -> str:
    """Cuts the frames, writes them and frames.tsv, and returns the summary."""
    check_options(options)
    cutting.check_output(options.output)
    staging = tempfile.mkdtemp(prefix=cutting.owned_prefix("scratch"))  # swept after a kill
    try:
        cuts, residue_count = cut_frames(options, staging)
        os.makedirs(options.output, exist_ok=True)
        for c in cuts:
            put_in_place(os.path.join(staging, c.directory), os.path.join(options.output, c.directory), options.output)
        console.write_atomically(os.path.join(options.output, FRAMES_TABLE), frames_table(cuts))
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return summary(options, cuts, residue_count)

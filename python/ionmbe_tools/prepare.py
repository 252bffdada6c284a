"""ionmbe-prepare: cuts an ionic cluster out of an AMBER simulation and
writes it as the three inputs of ionmbe (ionic.prmtop, ionic.inpcrd and
ionic_min.pdb), with selection.tsv, which traces every residue of the
cluster back to the simulation.

The cut takes whole residues: those with an atom within --radius of the
centre's atoms, the --nearest N, or --all. In a periodic box each residue is
first made whole and then moved to its image nearest the centre, so that no
molecule is split. Residues keep their names; each one's net charge is the
one ionmbe gives it (program.net_charge): its charges' sum when whole, else,
with --charge-scale S, that sum divided by S, which is then written into
columns 79-80 of its first ATOM record, where ionmbe reads it first.
Extra points (atomic number 0) are kept: ionmbe makes them point charges.

The selection settings --pair-cutoff, --triple-cutoff and --triple-rule
are written as ionmbe.cfg beside the three inputs. Before anything is
written, ionmbe's first run is made on the cluster in a scratch directory
and the jobs it lists are counted. A refusal is one line on standard error
and exit status 2, and then nothing is written. --estimate writes nothing:
it counts the jobs of the default and of wider selections, computed here
as ionmbe would select them, and prices them by the cost model (cost.py).

Run it with Debian's /usr/bin/python3, which has python3-parmed (the
topology and the cluster's sub-topology), python3-mdanalysis (selections,
trajectories and periodic images) and python3-scipy.
"""
import argparse
import contextlib
import ctypes
import errno
import math
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
from collections import Counter
from dataclasses import dataclass
from typing import Iterator, NoReturn, Optional, Sequence

from . import console, cost, jobs, program, selection, settings
from .console import Failed, Refused
from .program import ChargeUnknown

PROG = "ionmbe-prepare"

try:
    # MDAnalysis turns its own deprecation notices on while it loads, so the
    # module it would warn about (xdrlib) is loaded first.
    with console.quietly():
        import xdrlib  # noqa: F401
        import MDAnalysis
        import numpy as np
        import parmed
        import MDAnalysis.converters.ParmEd  # noqa: F401 (a Universe of a ParmEd structure)
        from MDAnalysis.coordinates.memory import MemoryReader
        from MDAnalysis.lib.distances import minimize_vectors
        from MDAnalysis.lib.mdamath import triclinic_vectors
        from scipy.spatial import cKDTree
        from . import systems
except ImportError as missing:
    console.say(
        PROG,
        f"the Python module {missing.name} is not installed (Debian: "
        "apt-get install python3-parmed python3-mdanalysis python3-scipy)",
    )
    sys.exit(console.REFUSED)

SELECTION = "selection.tsv"
OUTPUTS = (program.TOPOLOGY, program.COORDINATES, program.STRUCTURE, SELECTION)
# What ionmbe's tables hold.
MAX_RESIDUES, MAX_ATOMS = 200, 9999
# Coordinates read as a trajectory (one frame chosen with --frame); any
# other file is read as an AMBER restart.
TRAJECTORY_FORMATS = {".nc": "NCDF", ".ncdf": "NCDF", ".netcdf": "NCDF", ".dcd": "DCD"}
# A directory with these holds the jobs of a cluster already: a new cluster
# there would be reported with the old cluster's job outputs.
JOB_OUTPUTS = re.compile(rf"{re.escape(program.JOB_LIST)}|{re.escape(program.REPORT)}|(?:{program.TAG.pattern})\.log")


def reason(error: Exception) -> str:
    """The first line of a library's error, for a one-line refusal."""
    return console.first_line_of(str(error)) or type(error).__name__


def one_line(text: str, width: int = 80) -> str:
    """text as the title line of a file: printable ASCII only, at most width
    columns. A line break would start another line, and readers take the
    lines that follow the title by their number."""
    return "".join(c if " " <= c <= "~" else "?" for c in text)[:width]


# ---------------------------------------------------------------- fault points

# Where the tests stop a run: IONMBE_PREPARE_SIGNAL=POINT:SIGNAL (KILL,
# TERM, INT) sends SIGNAL to this process at POINT.
SIGNAL_HOOK = "IONMBE_PREPARE_SIGNAL"


def checkpoint(point: str) -> None:
    wanted, _, name = os.environ.get(SIGNAL_HOOK, "").rpartition(":")
    if wanted == point:
        os.kill(os.getpid(), signal.Signals["SIG" + name])


# ---------------------------------------------------------------- options


class OneLineParser(argparse.ArgumentParser):
    """Option errors are refusals too: one line, exit status 2."""

    def error(self, message: str) -> NoReturn:
        console.say(self.prog, f"{message} (see --help)")
        sys.exit(console.REFUSED)


def parse_options(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    p = OneLineParser(
        prog=PROG,
        description=(
            "Cut a cluster of whole residues out of an AMBER, GROMACS, CHARMM/NAMD or OpenMM system and write the "
            "inputs of ionmbe (ionic.prmtop, ionic.inpcrd, ionic_min.pdb) and selection.tsv."
        ),
        epilog=console.docs_line("docs/prepare.md"),
    )
    console.add_version(p)
    p.add_argument(
        "topology",
        help="AMBER topology (.prmtop, .parm7), GROMACS run input (.tpr) or topology (.top), CHARMM/NAMD PSF, "
        "or OpenMM system (.xml)",
    )
    p.add_argument(
        "coordinates",
        help="AMBER restart (.inpcrd, .rst7, .ncrst), GROMACS .gro, CHARMM .crd, NAMD .coor, PDB or PDBx, "
        "or a trajectory (NetCDF .nc, DCD .dcd, GROMACS .xtc, .trr) with --frame",
    )
    p.add_argument(
        "--structure",
        metavar="TOPOLOGY.pdb",
        help="the topology of an OpenMM system.xml, PDB or PDBx (default: the coordinates, when they are one)",
    )
    p.add_argument(
        "--box",
        metavar="A,B,C[,ALPHA,BETA,GAMMA]",
        help="the periodic box of every frame (angstrom, degrees), for coordinates that carry none "
        "(CHARMM .crd, NAMD .coor); not for AMBER systems",
    )
    frames = p.add_mutually_exclusive_group()
    frames.add_argument("--frame", type=int, metavar="K", help="the frame of the trajectory, counting from 1")
    frames.add_argument(
        "--frames",
        metavar="FRAMES",
        help="a cluster of each of these frames of the trajectory (FIRST:LAST[:STEP], K,K,..., or all), "
        "one directory OUTPUT/frame-NNNN each, with OUTPUT/frames.tsv",
    )
    p.add_argument(
        "--centre",
        "--center",
        metavar="SELECTION",
        help="the atoms the cut is centred on, in MDAnalysis's selection language ('resname NA and resid 12')",
    )
    cut = p.add_mutually_exclusive_group(required=True)
    cut.add_argument(
        "--radius", type=float, metavar="R", help="every residue with an atom within R angstrom of the centre"
    )
    cut.add_argument("--nearest", type=int, metavar="N", help="the N residues nearest the centre, its own included")
    cut.add_argument("--all", action="store_true", help="the whole system, already a cluster")
    p.add_argument(
        "--charge-scale",
        type=float,
        default=1.0,
        metavar="S",
        help="the factor by which the force field scales ionic charges (0.75 for ECC, 0.8 for ionic "
        "liquids): a residue whose charges sum to S times a whole number, and not to a whole number, "
        "gets that whole number as its net charge, written into columns 79-80 (default 1: none scaled)",
    )
    p.add_argument(
        "--keep-names",
        action="store_true",
        help="accepted and ignored: residues keep their names always",
    )
    p.add_argument("-o", "--output", default=".", metavar="DIRECTORY", help="where the files go (default: .)")
    p.add_argument(
        "--pair-cutoff",
        metavar="X",
        help=f"write {program.SETTINGS}: residues are a pair within X angstrom (default {program.PAIR_CUTOFF})",
    )
    p.add_argument(
        "--triple-cutoff",
        metavar="Y",
        help=f"write {program.SETTINGS}: the distance of the triple rule, at most X (default {program.TRIPLE_CUTOFF})",
    )
    p.add_argument(
        "--triple-rule",
        choices=program.TRIPLE_RULES,
        help=f"write {program.SETTINGS}: which triples are taken (default {program.TRIPLE_RULE})",
    )
    p.add_argument(
        "--estimate",
        action="store_true",
        help="write nothing; print the jobs and core-hours of the default and of wider selections",
    )
    options = p.parse_args(argv)
    if options.radius is not None and not options.radius > 0:
        p.error("--radius needs a length above 0")
    if options.nearest is not None and options.nearest < 1:
        p.error("--nearest needs at least 1 residue")
    if options.centre is None and not options.all:
        p.error("--radius and --nearest need --centre")
    if not options.charge_scale > 0:
        p.error("--charge-scale needs a charge above 0")
    if options.frames is not None:
        from . import frames

        try:
            options.frames = frames.parse_spec(options.frames)
        except ValueError as e:
            p.error(f"--frames {options.frames}: {e}")
        if options.estimate:
            p.error("--estimate takes one frame (--frame K), not --frames")
    if options.box is not None:
        try:
            options.box = systems.parse_box(options.box)
        except ValueError as e:
            p.error(f"--box {options.box}: {e}")
    options.settings = settings_of_options(options, p)
    return options


def settings_of_options(options: argparse.Namespace, p: OneLineParser) -> Optional[settings.Settings]:
    """The selection settings of the options, by the rules of ionmbe.cfg,
    the defaults for those not given; None when none is given."""
    given = {settings.PAIR: options.pair_cutoff, settings.TRIPLE: options.triple_cutoff}
    if options.triple_rule is None and all(text is None for text in given.values()):
        return None
    value = {}
    for name, text in given.items():
        try:
            value[name] = settings.distance(name, settings.DEFAULT_TEXT[name] if text is None else text)
        except ValueError as e:
            p.error(f"--{name.replace('_', '-')}: {e}")
    if value[settings.TRIPLE] > value[settings.PAIR]:
        if options.triple_cutoff is None:
            p.error(
                f"--pair-cutoff {options.pair_cutoff}: expected at least the triple distance, "
                f"{settings.DEFAULT_TEXT[settings.TRIPLE]} (the default); give --triple-cutoff too"
            )
        pair = "the default" if options.pair_cutoff is None else "--pair-cutoff"
        p.error(
            f"--triple-cutoff {options.triple_cutoff}: expected at most the pair distance, "
            f"{options.pair_cutoff or settings.DEFAULT_TEXT[settings.PAIR]} ({pair})"
        )
    return settings.Settings(value[settings.PAIR], value[settings.TRIPLE], options.triple_rule or program.TRIPLE_RULE)


# ---------------------------------------------------------------- the system


@dataclass
class Frame:
    positions: np.ndarray  # (atoms, 3), angstrom
    box: Optional[np.ndarray]  # a, b, c, alpha, beta, gamma; None if not periodic
    # The system at this frame for MDAnalysis's selections: a trajectory's
    # own, else made when a selection needs it (universe_at).
    universe: Optional["MDAnalysis.Universe"] = None


def read_topology(path: str) -> "parmed.amber.AmberParm":
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    problem = None
    with console.quietly():
        try:
            parm = parmed.amber.LoadParm(path)
        except Exception as e:
            problem = topology_problem(e)
    if problem:
        raise Refused(f"{path}: expected an AMBER topology; {problem}")
    if not parm.atoms:
        raise Refused(f"{path}: the topology has no atoms")
    return parm


def topology_problem(error: Exception) -> str:
    """What ParmEd's error says of the file."""
    if isinstance(error, KeyError):
        return f"the section %FLAG {error.args[0]} is missing (a file cut short?)"
    if isinstance(error, IndexError):
        return "a section holds fewer values than its POINTERS give (a file cut short?)"
    if isinstance(error, UnicodeDecodeError):
        return "found bytes that are not text"
    return f"found what ParmEd cannot read ({reason(error)})"


def periodic_box(box: Optional[Sequence[float]]) -> Optional[np.ndarray]:
    if box is None:
        return None
    box = np.asarray(box, dtype=np.float64)
    return box if np.all(box[:3] > 0) else None


def read_restart(path: str) -> Frame:
    try:
        restart = parmed.amber.Rst7.open(path)
        positions = np.asarray(restart.coordinates, dtype=np.float64).reshape(-1, 3)
    except Exception as e:
        raise Refused(f"{path}: expected AMBER coordinates ({reason(e)})")
    return Frame(positions, periodic_box(restart.box if restart.hasbox else None))


# The first bytes of each trajectory format (a DCD's after its record
# length), and its name.
MAGIC = {"NCDF": (0, (b"CDF\x01", b"CDF\x02")), "DCD": (4, (b"CORD",))}
FORMAT_NAMES = {"NCDF": "NetCDF", "DCD": "DCD"}


def trajectory_problem(path: str, fmt: str, problem: str) -> str:
    offset, magic = MAGIC[fmt]
    with open(path, "rb") as f:
        head = f.read(offset + 4)[offset:]
    if head not in magic:
        return f"found no {FORMAT_NAMES[fmt]} header"
    return f"cannot read it, it is cut short or damaged ({problem})"


def dcd_cut_short(path: str, trajectory: "MDAnalysis.coordinates.base.ReaderBase") -> Optional[str]:
    """What is missing from a DCD: MDAnalysis counts its frames from the size
    of the file and drops a frame cut short, and the header counts them."""
    frames = len(trajectory)
    with open(path, "rb") as f:
        head = f.read(12)
    order = "<" if struct.unpack("<i", head[:4])[0] == 84 else ">"
    counted = struct.unpack(order + "i", head[8:12])[0]
    if counted > frames:
        return f"the header counts {counted} frames, the file holds {frames}"
    dcd = getattr(trajectory, "_file", None)
    sizes = [getattr(dcd, n, None) for n in ("_header_size", "_firstframesize", "_framesize")]
    if frames and None not in sizes and os.path.getsize(path) > sizes[0] + sizes[1] + (frames - 1) * sizes[2]:
        return f"the file ends inside frame {frames + 1}"
    return None


def open_trajectory(parm: parmed.amber.AmberParm, topology: str, path: str) -> "MDAnalysis.Universe":
    """The topology's universe with the trajectory's frames, all of them there."""
    fmt = TRAJECTORY_FORMATS[os.path.splitext(path)[1].lower()]
    universe, problem = universe_of(parm), None
    with console.quietly():
        try:
            universe.load_new(path, format=fmt)
        except Exception as e:
            problem = reason(e)
    if problem:
        raise Refused(
            f"{path}: expected a {FORMAT_NAMES[fmt]} trajectory of {topology}; {trajectory_problem(path, fmt, problem)}"
        )
    short = dcd_cut_short(path, universe.trajectory) if fmt == "DCD" else None
    if short:
        raise Refused(f"{path}: a DCD trajectory cut short: {short}")
    return universe


def read_trajectory_frame(parm: parmed.amber.AmberParm, topology: str, path: str, frame: Optional[int]) -> Frame:
    universe = open_trajectory(parm, topology, path)
    trajectory = universe.trajectory
    frames = len(trajectory)
    if frame is None:
        raise Refused(f"{path}: a trajectory of {frames} frames; choose one with --frame K")
    if not 1 <= frame <= frames:
        raise Refused(f"{path}: --frame {frame}: expected a frame from 1 to {frames}")
    return read_step(trajectory, frame, universe, path)


def read_step(
    trajectory: "MDAnalysis.coordinates.base.ReaderBase", number: int, universe: "MDAnalysis.Universe", path: str
) -> Frame:
    """Frame number (from 1) of the trajectory; one that cannot be read is refused."""
    problem = None
    with console.quietly():
        try:
            frame = frame_at(trajectory[number - 1], universe)
        except Exception as e:
            problem = reason(e)
    if problem:
        raise Refused(f"{path}: frame {number} cannot be read, the file is cut short or damaged ({problem})")
    if not np.all(np.isfinite(frame.positions)):
        raise Refused(f"{path}: frame {number} holds coordinates that are not numbers")
    return frame


def frame_at(step: "MDAnalysis.coordinates.base.Timestep", universe: "MDAnalysis.Universe") -> Frame:
    """The trajectory's frame that universe is at."""
    return Frame(step.positions.astype(np.float64), periodic_box(step.dimensions), universe)


def read_frame(options: argparse.Namespace, parm: parmed.amber.AmberParm) -> Frame:
    path = options.coordinates
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    if os.path.splitext(path)[1].lower() in TRAJECTORY_FORMATS:
        frame = read_trajectory_frame(parm, options.topology, path, options.frame)
    elif options.frame is not None:
        raise Refused(f"{path}: a restart holds one frame; --frame is for a trajectory (.nc, .dcd)")
    else:
        frame = read_restart(path)
    check_frame(options, parm, frame)
    return frame


def read_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, Frame]:
    """The topology and the frame to cut: an AMBER system read here, any
    other engine's by systems."""
    if systems.engine_of(options.topology) == systems.AMBER:
        systems.check_amber_options(options)
        parm = read_topology(options.topology)
        return parm, read_frame(options, parm)
    parm, universe = engine_system(options)
    frame = read_step(universe.trajectory, systems.frame_number(options, universe), universe, options.coordinates)
    check_frame(options, parm, frame)
    systems.check_whole(parm, frame.positions, frame.box, options.coordinates)
    return parm, frame


def open_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, "MDAnalysis.Universe"]:
    """The topology and the universe of its trajectory, for --frames."""
    if systems.engine_of(options.topology) == systems.AMBER:
        systems.check_amber_options(options)
        parm = read_topology(options.topology)
        return parm, open_trajectory(parm, options.topology, options.coordinates)
    return engine_system(options)


def engine_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, "MDAnalysis.Universe"]:
    """Another engine's system and its frames, a DCD of them whole."""
    parm, universe = systems.load(options)
    if systems.formats.coordinates_format(options.coordinates) == "DCD":
        short = dcd_cut_short(options.coordinates, universe.trajectory)
        if short:
            raise Refused(f"{options.coordinates}: a DCD trajectory cut short: {short}")
    return parm, universe


def check_frame(options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame) -> None:
    """The frame holds the topology's atoms and, for a periodic system, its box."""
    path = options.coordinates
    if len(frame.positions) != len(parm.atoms):
        raise Refused(
            f"{path}: holds {len(frame.positions)} atoms, expected the {len(parm.atoms)} of {options.topology}"
        )
    if frame.box is None and parm.ptr("ifbox") > 0 and not options.all:
        raise Refused(f"{path}: expected the periodic box of {options.topology}, found none")


def universe_of(parm: parmed.amber.AmberParm) -> "MDAnalysis.Universe":
    """The topology as MDAnalysis's selections take it, made from what ParmEd
    read (MDAnalysis reads no CHARMM topology saved as a prmtop), with the
    residues numbered from 1 in topology order."""
    with console.quietly():
        universe = MDAnalysis.Universe(parm)
    numbers = np.arange(1, len(universe.residues) + 1)
    universe.residues.resids = numbers
    universe.residues.resnums = numbers
    return universe


def universe_at(parm: parmed.amber.AmberParm, frame: Frame) -> "MDAnalysis.Universe":
    """The frame's universe; for a restart the topology's, made once, with
    the frame's positions."""
    if frame.universe is None:
        frame.universe = universe_of(parm)
        with console.quietly():
            frame.universe.load_new(frame.positions[None], format=MemoryReader, dimensions=frame.box)
    return frame.universe


def centre_atoms(universe: "MDAnalysis.Universe", selection: str, topology: str) -> np.ndarray:
    """The indices of the atoms the selection picks."""
    try:
        atoms = universe.select_atoms(selection)
    except Exception as e:
        raise Refused(f"--centre '{selection}': {reason(e)}")
    if not len(atoms):
        raise Refused(f"--centre '{selection}': selects no atom of {topology}")
    return atoms.indices


# ---------------------------------------------------------------- the cut


@dataclass
class Residues:
    """The residues of the system: each a run of atoms in topology order."""

    first: np.ndarray  # the index of each residue's first atom
    size: np.ndarray  # its atom count

    @classmethod
    def of(cls, parm: parmed.amber.AmberParm) -> "Residues":
        first = np.array([r.atoms[0].idx for r in parm.residues])
        return cls(first, np.diff(np.append(first, len(parm.atoms))))

    def of_atom(self) -> np.ndarray:
        return np.repeat(np.arange(len(self.first)), self.size)


def centre_point(positions: np.ndarray, box: np.ndarray, centre: np.ndarray) -> np.ndarray:
    """The mean of the centre's atoms, taken whole around its first atom."""
    first = positions[centre[0]]
    return (first + minimize_vectors(positions[centre] - first, box)).mean(axis=0)


def place_near_centre(frame: Frame, residues: Residues, centre: Optional[np.ndarray]) -> tuple[np.ndarray, float]:
    """The positions with every residue whole, each atom at the image nearest
    its residue's first atom, and with a centre each residue moved by the box
    vectors that bring its first atom nearest the centre point; and the
    spread of the centre: how far its atoms lie from that point."""
    if frame.box is None:
        return frame.positions.copy(), 0.0
    first_of_atom = residues.first[residues.of_atom()]
    anchor = frame.positions[first_of_atom]
    whole = anchor + minimize_vectors(frame.positions - anchor, frame.box)
    if centre is None:
        return whole, 0.0
    point = centre_point(frame.positions, frame.box, centre)
    offset = whole[first_of_atom] - point
    placed = whole + minimize_vectors(offset, frame.box) - offset
    return placed, float(np.linalg.norm(placed[centre] - point, axis=1).max())


def residue_distances(positions: np.ndarray, residues: Residues, centre: np.ndarray) -> np.ndarray:
    """Each residue's shortest distance from an atom of the centre."""
    nearest, _ = cKDTree(positions[centre]).query(positions)
    return np.minimum.reduceat(nearest, residues.first)


def fitting_cut(distances: np.ndarray, residues: Residues) -> tuple[float, int]:
    """The largest radius (to 0.001 angstrom) and residue count that fit
    ionmbe's tables, nearest residues first."""
    order = np.argsort(distances, kind="stable")
    atoms = np.cumsum(residues.size[order])
    count = int(min(MAX_RESIDUES, np.searchsorted(atoms, MAX_ATOMS, side="right")))
    if count == len(order):
        return math.inf, count
    limit = distances[order[count]]
    radius = math.floor(limit * 1000) / 1000
    if radius >= limit:
        radius -= 0.001
    return radius, count


def half_width(box: np.ndarray) -> float:
    """Half the smallest distance between opposite faces of the box: a
    residue farther from the centre may be nearer in another image."""
    a, b, c = triclinic_vectors(box).astype(np.float64)
    volume = abs(np.dot(a, np.cross(b, c)))
    return min(volume / np.linalg.norm(np.cross(u, v)) for u, v in ((b, c), (c, a), (a, b))) / 2


def cut_residues(options: argparse.Namespace, distances: Optional[np.ndarray], count: int) -> tuple[np.ndarray, str]:
    """The residues of the cut, in topology order, and the option that chose them."""
    if options.all:
        return np.arange(count), f"{options.topology} (--all)"
    if options.radius is not None:
        return np.flatnonzero(distances <= options.radius), f"--radius {options.radius:g}"
    if options.nearest > count:
        raise Refused(f"--nearest {options.nearest}: {options.topology} has only {count} residues")
    return np.sort(np.argsort(distances, kind="stable")[: options.nearest]), f"--nearest {options.nearest}"


def check_reach(what: str, cut: float, spread: float, box: np.ndarray) -> None:
    """Each residue is taken at its image nearest the centre point: a cut
    that reaches farther from it than half the box may miss a residue that
    is near one of the centre's atoms in another image. It reaches cut
    from the centre's atoms, and they lie up to spread from the point."""
    reach = cut + spread
    if reach > half_width(box):
        spread_note = f"; the centre's atoms lie up to {spread:.3f} angstrom from their middle" if spread else ""
        raise Refused(
            f"{what} reaches {reach:.3f} angstrom from the centre, past half the "
            f"width of the periodic box ({half_width(box):.3f}){spread_note}"
        )


def check_size(what: str, chosen: np.ndarray, distances: Optional[np.ndarray], residues: Residues) -> None:
    """A cut must fit ionmbe's tables; the refusal says which cut would."""
    atoms = int(residues.size[chosen].sum())
    if len(chosen) <= MAX_RESIDUES and atoms <= MAX_ATOMS:
        return
    problem = (
        f"{what} holds {len(chosen)} residues and {atoms} atoms; ionmbe takes at most "
        f"{MAX_RESIDUES} residues and {MAX_ATOMS} atoms"
    )
    if distances is None:
        raise Refused(f"{problem}; cut it with --centre and --radius")
    radius, count = fitting_cut(distances, residues)
    raise Refused(
        f"{problem}; --radius {radius:.3f} fits ({int((distances <= radius).sum())} residues), or --nearest {count}"
    )


def choose(
    options: argparse.Namespace,
    distances: Optional[np.ndarray],
    residues: Residues,
    box: Optional[np.ndarray],
    spread: float,
) -> np.ndarray:
    """The residues of the cut, in topology order."""
    chosen, what = cut_residues(options, distances, len(residues.first))
    if box is not None and not options.all:
        check_reach(what, options.radius if options.radius is not None else distances[chosen].max(), spread, box)
    check_size(what, chosen, distances, residues)
    return chosen


# ---------------------------------------------------------------- names and net charges


@dataclass
class ClusterResidue:
    number: int  # 1 to N in the cluster
    original: int  # its number in the topology
    original_name: str
    name: str  # as ionmbe reads it (columns 18-20): the first three characters
    charge: float  # its topology charges summed, e
    atoms: int
    distance: Optional[float]  # angstrom from the centre's atoms
    extra_points: int = 0  # atoms of atomic number 0: point charges, not atoms of a job
    net_charge: int = 0  # as ionmbe takes it
    formal_charge: Optional[int] = None  # written into columns 79-80 of its first atom

    @property
    def nuclei(self) -> int:
        """Its atoms with an element: those of its jobs."""
        return self.atoms - self.extra_points


def net_charge(residue: ClusterResidue, scale: float, topology: str) -> tuple[int, Optional[int]]:
    """The residue's net charge and the formal charge that states it in the
    structure file, if one must: with a charge scale S, a residue whose
    charges do not sum to a whole number but to S times one. Any other
    residue takes ionmbe's rule on its name and charges."""
    if scale != 1 and program.whole_charge(residue.charge) is None:
        whole = program.whole_charge(residue.charge / scale)
        if whole is not None:
            try:
                program.formal_charge_field(whole)
            except ValueError as e:
                raise Refused(f"{topology}: residue {residue.original} ({residue.original_name}): {e}")
            return whole, whole
    try:
        return program.net_charge(residue.name, residue.charge), None
    except ChargeUnknown:
        how = (
            f" nor of {scale:g} (--charge-scale) times one"
            if scale != 1
            else "; give --charge-scale S when the force field scales ionic charges by S"
        )
        raise Refused(
            f"{topology}: residue {residue.original} ({residue.original_name}) has charges summing to "
            f"{residue.charge:+.4f}, not within {program.WHOLE_CHARGE_TOLERANCE:.2f} of a whole number{how}"
        ) from None


def cluster_residues(
    parm: parmed.amber.AmberParm, chosen: np.ndarray, distances: Optional[np.ndarray], options: argparse.Namespace
) -> list[ClusterResidue]:
    cluster = []
    for number, index in enumerate(chosen, start=1):
        residue = parm.residues[int(index)]
        entry = ClusterResidue(
            number,
            int(index) + 1,
            residue.name.strip(),
            residue.name.strip()[:3],
            sum(a.charge for a in residue.atoms),
            len(residue.atoms),
            None if distances is None else float(distances[index]),
            sum(1 for a in residue.atoms if a.atomic_number == 0),
        )
        entry.net_charge, entry.formal_charge = net_charge(entry, options.charge_scale, options.topology)
        cluster.append(entry)
    return cluster


# ---------------------------------------------------------------- the files


def pdb_atom_name(name: str, element: str) -> str:
    """Columns 13-16: a name of one-letter element shorter than four
    characters starts in column 14, as the PDB format writes it."""
    return f" {name:<3}" if len(name) < 4 and len(element) == 1 else f"{name:<4.4}"


def pdb_record(
    serial: int, atom_name: str, residue: ClusterResidue, xyz: Sequence[float], element: str, formal: str = ""
) -> str:
    """An ATOM record; formal is the formal charge of columns 79-80 ("2+"),
    or blank."""
    return (
        f"ATOM  {serial:5d} {pdb_atom_name(atom_name, element)} {residue.name:>3.3} "
        f"A{residue.number:4d}    {xyz[0]:8.3f}{xyz[1]:8.3f}{xyz[2]:8.3f}"
        f"{1.0:6.2f}{0.0:6.2f}          {element.upper():>2}{formal}"
    )


def element_symbol(atom: parmed.Atom) -> str:
    """The element of a topology atom; EP for an extra point, as ParmEd
    writes it; blank for an atom of no known element."""
    if atom.atomic_number == 0:
        return "EP"
    return parmed.periodic_table.Element[atom.atomic_number] if atom.atomic_number > 0 else ""


def write_structure(
    path: str, parm: parmed.amber.AmberParm, cluster: list[ClusterResidue], positions: np.ndarray
) -> None:
    lines = []
    for residue, topology_residue in zip(cluster, parm.residues):
        for n, atom in enumerate(topology_residue.atoms):
            formal = program.formal_charge_field(residue.formal_charge) if n == 0 and residue.formal_charge else ""
            lines.append(
                pdb_record(len(lines) + 1, atom.name, residue, positions[atom.idx], element_symbol(atom), formal)
            )
    with open(path, "w") as out:
        out.write("\n".join(lines + ["END"]) + "\n")


def write_selection(path: str, cluster: list[ClusterResidue]) -> None:
    with open(path, "w") as out:
        out.write("residue\toriginal_residue\toriginal_name\tname\tcharge\tnet_charge\tatoms\tdistance\n")
        for r in cluster:
            distance = "-" if r.distance is None else f"{r.distance:.3f}"
            out.write(
                f"{r.number}\t{r.original}\t{r.original_name}\t{r.name}\t{r.charge:+.4f}\t{r.net_charge}\t"
                f"{r.atoms}\t{distance}\n"
            )


def write_cluster(
    directory: str,
    parm: parmed.amber.AmberParm,
    chosen: np.ndarray,
    cluster: list[ClusterResidue],
    positions: np.ndarray,
    title: str,
) -> None:
    """The four files of the cluster. The topology is the system's with every
    other atom stripped, in place, so that its parameter tables are rebuilt
    for the atoms kept, and without the box."""
    keep = np.zeros(len(parm.atoms), dtype=bool)
    for index in chosen:
        keep[[a.idx for a in parm.residues[int(index)].atoms]] = True
    parm.strip(~keep)
    parm.box = None
    for residue, topology_residue in zip(cluster, parm.residues):
        topology_residue.name = residue.name
    parm = amber_layout(parm)
    title = one_line(title)
    parm.parm_data["TITLE"] = [title]
    kept = positions[keep]
    with written(directory, program.TOPOLOGY) as path:
        parm.save(path, format="amber", overwrite=True)
    restart = parmed.amber.Rst7(natom=len(kept), title=title)
    restart.coordinates = kept
    with written(directory, program.COORDINATES) as path:
        restart.write(path)
    with written(directory, program.STRUCTURE) as path:
        write_structure(path, parm, cluster, kept)
    with written(directory, SELECTION) as path:
        write_selection(path, cluster)


def amber_layout(parm: parmed.amber.AmberParm) -> parmed.amber.AmberParm:
    """The topology as ionmbe reads it. A CHARMM topology saved by ParmEd
    (chamber) holds its charges in other units and sections of its own:
    its cluster is written as an AMBER topology of the same atoms, charges,
    bonds, angles and dihedrals, without the terms that only CHARMM has
    (Urey-Bradley, impropers, CMAP), which ionmbe does not read."""
    if not isinstance(parm, parmed.amber.ChamberParm):
        return parm
    structure = parm.copy(parmed.Structure)
    for terms in ("urey_bradleys", "impropers", "cmaps"):
        del getattr(structure, terms)[:]
        del getattr(structure, terms[:-1] + "_types")[:]
    with console.quietly():
        return parmed.amber.AmberParm.from_structure(structure)


@contextlib.contextmanager
def written(directory: str, name: str) -> Iterator[str]:
    """The path of a file of the cluster in the scratch directory; a failure
    to write it (a full $TMPDIR) names it, as the libraries' errors may not."""
    path = os.path.join(directory, name)
    try:
        yield path
    except OSError as e:
        raise Failed(f"{path}: cannot write the cluster's {name} ({e.strerror or e}); nothing was written")


# ---------------------------------------------------------------- ionmbe's first run


def find_ionmbe() -> str:
    return console.find_ionmbe(PROG)


@dataclass
class JobKind:
    name: str
    jobs: int = 0
    atoms: int = 0
    bytes: int = 0


def count_jobs(directory: str, cluster: list[ClusterResidue]) -> list[JobKind]:
    """Monomers, pairs and triples of the job list ionmbe wrote, with their
    atoms (extra points are not among them) and the bytes of their energy
    and field jobs."""
    kinds = [JobKind("monomers"), JobKind("pairs"), JobKind("triples")]
    for tag in jobs.read_job_list(directory):
        residues = jobs.tag_residues(tag)
        kind = kinds[len(residues) - 1]
        kind.jobs += 1
        kind.atoms += sum(cluster[r - 1].nuclei for r in residues if r <= len(cluster))
        kind.bytes += sum(
            os.path.getsize(os.path.join(directory, name)) for name in (tag + ".gjf", "field_" + tag + ".gjf")
        )
    return kinds


def first_run(ionmbe: str, scratch: str, cluster: list[ClusterResidue]) -> list[JobKind]:
    """Runs ionmbe on the cluster's files in the scratch directory that
    holds them. Its first run stops at the first job output that does not
    exist yet, after the job list is written; without the list ionmbe
    stopped on the cluster itself."""
    run = subprocess.run([ionmbe], cwd=scratch, capture_output=True, text=True)
    if not os.path.exists(os.path.join(scratch, program.JOB_LIST)):
        why = console.first_line_of(run.stderr) or f"exit status {run.returncode}"
        raise Refused(f"ionmbe's first run on the cluster failed: {why}")
    return count_jobs(scratch, cluster)


# ---------------------------------------------------------------- the selection settings


@dataclass
class CutSettings:
    """The selection settings of the cut and where they come from."""

    chosen: settings.Settings
    source: str  # for the report
    text: Optional[bytes] = None  # ionmbe.cfg for ionmbe's first run; None: none
    write: bool = False  # whether prepare writes it into the output


def cut_settings(options: argparse.Namespace) -> CutSettings:
    """The options' settings, written into the output; else those of an
    ionmbe.cfg that the output directory holds already; else the defaults."""
    if options.settings is not None:
        text = options.settings.file_text(f"the selection settings, written by {PROG}")
        return CutSettings(options.settings, f"the options, written as {program.SETTINGS}", text.encode(), True)
    existing = os.path.join(options.output, program.SETTINGS)
    if os.path.isdir(options.output) and os.path.lexists(existing):
        chosen = settings.read(options.output)
        with open(existing, "rb") as f:
            return CutSettings(chosen, f"{existing}, already there", f.read())
    return CutSettings(settings.DEFAULTS, "the defaults")


def fragments_of(chosen: selection.Selection, residues: int) -> list[np.ndarray]:
    """The monomers, pairs and triples, each as an array of residue numbers."""
    return [np.arange(1, residues + 1).reshape(-1, 1), chosen.pairs, chosen.triples]


def core_hours(fragments: np.ndarray, functions: np.ndarray, atoms: np.ndarray) -> float:
    """The cost model's time of the energy jobs of the fragments (rows of
    residue numbers), each embedded in the charges of every other atom."""
    if not len(fragments):
        return 0.0
    own = np.stack([functions[fragments - 1].sum(axis=1), atoms.sum() - atoms[fragments - 1].sum(axis=1)], axis=1)
    kinds, counts = np.unique(own, axis=0, return_counts=True)
    return sum(n * cost.job_seconds(int(f), int(q)) for (f, q), n in zip(kinds, counts)) / 3600


def hours_text(hours: float) -> str:
    """Three significant digits, as a plain decimal."""
    return f"{hours:.{max(0, 2 - math.floor(math.log10(hours)))}f}" if hours > 0 else "0"


def estimate(scratch: str, parm: parmed.amber.AmberParm, own: CutSettings) -> list[str]:
    """The jobs and core-hours of each selection of the ladder, and of the
    cut's own, on the cluster written into scratch (its coordinates read back
    as ionmbe reads them)."""
    xyz = np.asarray(parmed.amber.Rst7.open(os.path.join(scratch, program.COORDINATES)).coordinates).reshape(-1, 3)
    members = [np.array([a.idx for a in r.atoms], dtype=int) for r in parm.residues]
    # The distances of the nuclei decide, as in ionmbe: an extra point is a point charge only.
    closest = selection.closest_distances([xyz[[i for i in m if parm.atoms[i].atomic_number != 0]] for m in members])
    functions = np.array([cost.basis_functions(parm.atoms[i].atomic_number for i in m) for m in members])
    atoms = np.array([len(m) for m in members])
    ladder = list(settings.LADDER) + ([own.chosen] if own.chosen not in settings.LADDER else [])
    lines = [
        f"{'pair':>7}{'triple':>8}  {'rule':<9}{'monomers':>9}{'pairs':>9}{'triples':>9}{'jobs':>9}"
        f"{'core-hours':>12}"
    ]
    for chosen in ladder:
        kinds = fragments_of(selection.select(closest, chosen), len(members))
        counts = [len(k) for k in kinds]
        hours = sum(core_hours(k, functions, atoms) for k in kinds)
        notes = []
        if chosen == settings.DEFAULTS:
            notes.append("the defaults")
        if chosen == settings.EVERYTHING and counts[1:] == [math.comb(len(members), 2), math.comb(len(members), 3)]:
            notes.append("every pair and triple")
        if chosen == own.chosen and own.chosen != settings.DEFAULTS:
            notes.append(own.source)
        lines.append(
            f"{settings.decimal(chosen.pair_cutoff):>7}{settings.decimal(chosen.triple_cutoff):>8}  "
            f"{chosen.triple_rule:<9}"
            + "".join(f"{n:>9}" for n in counts + [sum(counts)])
            + f"{hours_text(hours):>12}"
            + (f"  ({'; '.join(notes)})" if notes else "")
        )
    return lines


# ---------------------------------------------------------------- the report


def check_output(directory: str) -> None:
    """The directory, or the nearest one above it that exists, takes new
    files and holds no jobs of a cluster."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise Refused(f"{directory}: not a directory")
    existing = os.path.abspath(directory)
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing)
    if not os.access(existing, os.W_OK | os.X_OK):
        raise Refused(f"{existing}: cannot write into the directory")
    if os.path.isdir(directory):
        found = sorted(n for n in os.listdir(directory) if JOB_OUTPUTS.fullmatch(n))
        if found:
            raise Refused(
                f"{directory}: holds the jobs of a cluster already ({found[0]}); "
                "write the new cluster into another directory"
            )


def size_text(count: int) -> str:
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count} B"


def describe_cut(options: argparse.Namespace, cluster: list[ClusterResidue], parm_residues: int) -> str:
    if options.all:
        return f"all {len(cluster)} residues of {options.topology}"
    how = f"within {options.radius:g} angstrom of" if options.radius is not None else "nearest to"
    return f"{len(cluster)} residues (of {parm_residues} in {options.topology}) {how} '{options.centre}'"


def charge_text(charge: int) -> str:
    return f"{charge:+d}" if charge else "0"


def residue_kinds(cluster: list[ClusterResidue]) -> str:
    """'8 HOH, 1 NA (+1), 1 CL (-1)': each name with each net charge it has."""
    kinds = Counter((r.name, r.net_charge) for r in cluster)
    return ", ".join(f"{n} {name}" + (f" ({q:+d})" if q else "") for (name, q), n in kinds.most_common())


def describe_cluster(options: argparse.Namespace, cluster: list[ClusterResidue], parm_residues: int) -> list[str]:
    extra_points = sum(r.extra_points for r in cluster)
    atoms = f"  atoms: {sum(r.atoms for r in cluster)}"
    if extra_points:
        atoms += f", of which {extra_points} extra points (point charges, not atoms of the jobs)"
    lines = [
        f"cluster: {describe_cut(options, cluster, parm_residues)}",
        f"  residues: {residue_kinds(cluster)}",
        atoms,
        f"  net charge: {charge_text(sum(r.net_charge for r in cluster))}",
    ]
    scaled = sorted({r.name for r in cluster if r.formal_charge is not None})
    if scaled:
        lines.append(
            f"  charges scaled by {options.charge_scale:g}: {', '.join(scaled)} (whole charges written into "
            f"columns 79-80 of {program.STRUCTURE})"
        )
    return lines


def report(
    options: argparse.Namespace,
    cluster: list[ClusterResidue],
    parm_residues: int,
    kinds: list[JobKind],
    cut: CutSettings,
) -> str:
    lines = describe_cluster(options, cluster, parm_residues)
    lines.append(f"selection: {cut.chosen.describe()} ({cut.source})")
    total = JobKind("in all", *(sum(getattr(k, f) for k in kinds) for f in ("jobs", "atoms", "bytes")))
    lines.append(f"jobs of ionmbe's first run: {total.jobs} energy jobs, each with its field job")
    for k in kinds + [total]:
        lines.append(f"  {k.name:<9}{k.jobs:>8} jobs {k.atoms:>10} atoms {size_text(k.bytes):>10}")
    lines.append(f"wrote {', '.join(OUTPUTS + ((program.SETTINGS,) if cut.write else ()))} into {options.output}")
    return "\n".join(lines)


# ---------------------------------------------------------------- publishing the files
#
# The four files, and ionmbe.cfg when the cut has one, are one set: a
# topology beside the coordinates of another cut, or the settings of
# another cut, would be computed without complaint. The output directory holds the
# former set or the new one, never a mix:
#
# - A directory that is new, or holds nothing but the set, is replaced
#   whole: the new set is written into a directory beside it, and the two are
#   exchanged in one rename (renameat2 RENAME_EXCHANGE).
# - A directory that holds other files (the simulation the cluster is cut
#   from, the user's notes), or that is the working directory, a mount
#   point or in a directory the user cannot write, keeps them and is not
#   replaced. The new set is written into a hidden directory in it;
#   the former set is moved aside there, the topology first, and the new
#   one moved in, the topology last. Renames take no room on the disk, so
#   only a kill can stop it between two of them, and then the directory has
#   no ionic.prmtop, which ionmbe refuses; the next run of ionmbe-prepare
#   finishes the change or undoes it.
#
# Every directory the command makes is named after its process and host,
# and the next run removes those whose process is gone (a killed run's).

HOST = socket.gethostname()
THE_SET = OUTPUTS + (program.SETTINGS,)  # ionmbe.cfg where the cut has one


def set_in(directory: str) -> list[str]:
    """The files of the set that directory holds, in the order of THE_SET."""
    return [name for name in THE_SET if os.path.lexists(os.path.join(directory, name))]


OWNED = re.compile(r"ionmbe-prepare-(?P<role>[a-z]+)-(?P<pid>[0-9]+)@(?P<host>.+)-[a-z0-9_]+")
RENAME_EXCHANGE, AT_FDCWD = 2, -100


def owned_prefix(role: str) -> str:
    return f"ionmbe-prepare-{role}-{os.getpid()}@{HOST}-"


def left_by_a_killed_run(name: str, prefix: str) -> Optional[str]:
    """The role of a directory that a run of this host made and whose
    process is gone, or None."""
    found = OWNED.fullmatch(name[len(prefix) :]) if name.startswith(prefix) else None
    if not found or found["host"] != HOST:
        return None
    try:
        os.kill(int(found["pid"]), 0)
    except ProcessLookupError:
        return found["role"]
    except OSError:
        pass
    return None


def killed_runs(directory: str, prefix: str) -> list[tuple[str, str]]:
    """[(path, role)] of the directories in directory that killed runs left."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    found = [(os.path.join(directory, n), left_by_a_killed_run(n, prefix)) for n in sorted(names)]
    return [(path, role) for path, role in found if role and not os.path.islink(path) and os.path.isdir(path)]


def finish_staged(stage: str, target: str) -> None:
    """Ends what a killed run left of a change in place: with the former set
    all moved aside (old/) the new one is completed, else the former set is
    put back."""
    new, aside, old = (os.path.join(stage, n) for n in ("new", "aside", "old"))
    if os.path.isdir(old):
        for name in reversed(THE_SET):
            if os.path.lexists(os.path.join(new, name)):
                os.replace(os.path.join(new, name), os.path.join(target, name))
    elif os.path.isdir(aside):
        for name in THE_SET:
            if os.path.lexists(os.path.join(aside, name)) and not os.path.lexists(os.path.join(target, name)):
                os.rename(os.path.join(aside, name), os.path.join(target, name))


def sweep(directory: str) -> None:
    """Removes what killed runs left: scratch directories in $TMPDIR, and
    the new or former sets beside or in the output directory, putting the
    former set back where a run died between its renames."""
    target = os.path.realpath(directory)
    parent, base = os.path.split(target)
    for path, _ in killed_runs(tempfile.gettempdir(), ""):
        shutil.rmtree(path, ignore_errors=True)
    with contextlib.suppress(OSError):
        for path, role in killed_runs(target, "."):
            finish_staged(path, target)
            shutil.rmtree(path, ignore_errors=True)
        for path, role in killed_runs(parent, f".{base}."):
            if role == "old" and not os.path.lexists(target):
                os.rename(path, target)
            else:
                shutil.rmtree(path, ignore_errors=True)


def stage_set(scratch: str, stage: str, target: str) -> None:
    """Copies the set into stage, each file on the disk before it counts."""
    for name in set_in(scratch):
        path = os.path.join(stage, name)
        try:
            shutil.copyfile(os.path.join(scratch, name), path)
            with open(path, "rb") as f:
                os.fsync(f.fileno())
        except OSError as e:
            why = e.strerror or e
            raise Failed(f"{os.path.join(target, name)}: cannot write ({why}); the files of {target} are as they were")
        checkpoint(f"staged {name}")


def exchange(one: str, other: str) -> bool:
    """Swaps two directories in one rename; False where the system cannot."""
    renameat2 = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
    if renameat2 is None:
        return False
    renameat2.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    if renameat2(AT_FDCWD, os.fsencode(one), AT_FDCWD, os.fsencode(other), RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
        return False
    raise OSError(code, os.strerror(code), other)


def replace_directory(scratch: str, target: str) -> None:
    """The new set in a directory beside target, put in its place whole."""
    parent, base = os.path.split(target)
    os.makedirs(parent, exist_ok=True)
    new = tempfile.mkdtemp(prefix=f".{base}." + owned_prefix("new"), dir=parent)
    try:
        if os.path.isdir(target):
            os.chmod(new, stat.S_IMODE(os.stat(target).st_mode))
        else:
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(new, 0o777 & ~umask)
        stage_set(scratch, new, target)
        if not os.path.isdir(target):
            os.rename(new, target)
        elif exchange(new, target):
            checkpoint("exchanged")  # new holds the former set now
        else:
            aside = tempfile.mkdtemp(prefix=f".{base}." + owned_prefix("old"), dir=parent)
            os.rename(target, aside)
            try:
                os.rename(new, target)
            except BaseException:
                os.rename(aside, target)
                raise
            shutil.rmtree(aside, ignore_errors=True)
    finally:
        shutil.rmtree(new, ignore_errors=True)


def replace_in_place(scratch: str, target: str) -> None:
    """The former set moved aside, the topology first, and the new one moved
    in, the topology last, all within target (see above)."""
    stage = tempfile.mkdtemp(prefix="." + owned_prefix("stage"), dir=target)
    try:
        move_sets(scratch, target, stage)
    except Failed as e:
        if "cannot put its former files back" not in str(e):
            shutil.rmtree(stage, ignore_errors=True)
        raise
    except BaseException:
        shutil.rmtree(stage, ignore_errors=True)
        raise
    shutil.rmtree(stage, ignore_errors=True)


def move_sets(scratch: str, target: str, stage: str) -> None:
    new, aside, old = (os.path.join(stage, n) for n in ("new", "aside", "old"))
    os.mkdir(new)
    stage_set(scratch, new, target)
    os.mkdir(aside)
    holder, moved, placed = aside, [], []
    try:
        for name in THE_SET:
            if os.path.lexists(os.path.join(target, name)):
                os.rename(os.path.join(target, name), os.path.join(aside, name))
                moved.append(name)
                checkpoint(f"moved aside {name}")
        os.rename(aside, old)
        holder = old
        for name in reversed(set_in(new)):
            os.rename(os.path.join(new, name), os.path.join(target, name))
            placed.append(name)
            checkpoint(f"moved in {name}")
    except BaseException:
        try:
            for name in placed:
                os.rename(os.path.join(target, name), os.path.join(new, name))
            for name in moved:
                os.rename(os.path.join(holder, name), os.path.join(target, name))
        except OSError as e:
            raise Failed(f"{target}: cannot put its former files back ({e.strerror}); they are in {holder}")
        raise


def replaceable(target: str) -> bool:
    """Whether target can be replaced whole: it does not exist yet, or it
    holds nothing but the set, is not the working directory (the user's
    shell is in it) and its parent takes a directory on the same disk."""
    if not os.path.isdir(target):
        return True
    parent = os.path.dirname(target)
    with contextlib.suppress(OSError):
        if os.path.samefile(target, os.getcwd()):
            return False
        if os.stat(target).st_dev != os.stat(parent).st_dev or not os.access(parent, os.W_OK | os.X_OK):
            return False
    return set(os.listdir(target)) <= set(THE_SET)


def publish(scratch: str, directory: str) -> None:
    """The four files (and ionmbe.cfg) as one set, in place of the former
    set (see above)."""
    target = os.path.realpath(directory)
    try:
        if replaceable(target):
            replace_directory(scratch, target)
        else:
            replace_in_place(scratch, target)
    except OSError as e:
        raise Failed(f"{e.filename or target}: {e.strerror or e}; the files of {target} are as they were")


# ---------------------------------------------------------------- the run


def stop_on_term() -> None:
    """SIGTERM (scancel, kill, a shutdown) ends the run as Ctrl-C does, so
    that it removes its scratch directory and keeps the former files."""

    def interrupt(signum: int, frame: object) -> NoReturn:
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)


@contextlib.contextmanager
def cluster_in_scratch(
    options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame
) -> Iterator[tuple[str, list[ClusterResidue]]]:
    """Cuts the cluster of the frame and writes its four files into a
    scratch directory, removed after. Strips parm to the cluster."""
    residues = Residues.of(parm)
    centre = None
    if options.centre is not None:
        centre = centre_atoms(universe_at(parm, frame), options.centre, options.topology)
    positions, spread = place_near_centre(frame, residues, centre)
    distances = None if centre is None else residue_distances(positions, residues, centre)
    chosen = choose(options, distances, residues, frame.box, spread)
    cluster = cluster_residues(parm, chosen, distances, options)
    title = f"ionmbe-prepare: {len(cluster)} residues of {os.path.basename(options.coordinates)}"
    try:
        scratch = tempfile.mkdtemp(prefix=owned_prefix("scratch"))
    except OSError as e:
        raise Failed(f"{tempfile.gettempdir()}: cannot make the scratch directory ({e.strerror}); set TMPDIR")
    try:
        write_cluster(scratch, parm, chosen, cluster, positions, title)
        checkpoint("cluster written")
        yield scratch, cluster
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def cut(
    options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame, ionmbe: str, directory: str
) -> tuple[list[ClusterResidue], list[JobKind]]:
    """Cuts the cluster of the frame, makes ionmbe's first run on it with the
    selection settings of the options, and writes its four files (and
    ionmbe.cfg) into directory. Strips parm to the cluster."""
    chosen = cut_settings(options)
    with cluster_in_scratch(options, parm, frame) as (scratch, cluster):
        if chosen.text is not None:
            with open(os.path.join(scratch, program.SETTINGS), "wb") as f:
                f.write(chosen.text)
        kinds = first_run(ionmbe, scratch, cluster)
        checkpoint("first run")
        publish(scratch, directory)
    return cluster, kinds


def prepare(options: argparse.Namespace) -> str:
    sweep(options.output)
    if not options.estimate:
        check_output(options.output)
    chosen = cut_settings(options)
    ionmbe = None if options.estimate else find_ionmbe()
    parm, frame = read_system(options)
    residue_count = len(parm.residues)
    if options.estimate:
        with cluster_in_scratch(options, parm, frame) as (scratch, cluster):
            return "\n".join(
                describe_cluster(options, cluster, residue_count)
                + [
                    "estimate (nothing written): the energy jobs of each selection, and their time on one core by "
                    "the cost model of Psi4 jobs"
                ]
                + ["  " + line for line in estimate(scratch, parm, chosen)]
            )
    cluster, kinds = cut(options, parm, frame, ionmbe, options.output)
    return report(options, cluster, residue_count, kinds, chosen)


def main(argv: Optional[Sequence[str]] = None) -> int:
    stop_on_term()
    options = parse_options(argv)
    try:
        if options.frames is not None:
            from . import frames

            print(frames.prepare_frames(options))
        else:
            print(prepare(options))
    except Refused as e:
        console.say(PROG, str(e))
        return console.REFUSED
    except Failed as e:
        console.say(PROG, str(e))
        return console.FAILED
    except OSError as e:  # the machine's, not the input's: a full disk, a file that vanished
        console.say(PROG, f"{e.filename or options.output}: {e.strerror or e}")
        return console.FAILED
    return console.DONE

"""The systems of GROMACS, CHARMM/NAMD and OpenMM, read for ionmbe-prepare
as it reads an AMBER one: a ParmEd AmberParm of the atoms in the engine's
order (names, residues, charges, masses, elements, extra points of atomic
number 0), and an MDAnalysis universe of it holding the frames, each with
its box.

- GROMACS: a run input (.tpr, read by MDAnalysis) or a topology (.top,
  read by ParmEd with its include files), with a trajectory (.xtc, .trr)
  or one frame (.gro);
- CHARMM/NAMD: a PSF, with a DCD or one frame (.crd, .pdb, NAMD's .coor);
- OpenMM: a serialised System (system.xml) with its topology (--structure,
  PDB or PDBx; the coordinates themselves when they are one) and a DCD.

Files are told by their content. --box gives every frame a box, for
coordinates that carry none (a .crd, a .coor). The residues are numbered
from 1 in topology order, for the selections of --centre, as for AMBER.
"""
import argparse
import os
from typing import Optional

from .. import console
from ..console import Refused
from ..cut import inputs
from ..cut.inputs import reason, universe_of
from ..cut.libraries import MDAnalysis, MemoryReader, np, parmed
from . import charmm, formats, gromacs
from .formats import AMBER, GROMACS_RUN_INPUT, GROMACS_TOPOLOGY, OPENMM, PSF, TRAJECTORIES

with console.quietly():
    from MDAnalysis.coordinates.core import get_reader_for
    from MDAnalysis.transformations import set_dimensions

__all__ = ["AMBER", "engine_of", "parse_box", "check_amber_options", "load", "frame_number"]

TRAJECTORY_NAMES = "a trajectory (.xtc, .trr, .dcd)"


def engine_of(path: str) -> str:
    """The engine of the topology path; AMBER for a file of no other engine."""
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    return formats.topology_engine(path)


def parse_box(text: str) -> np.ndarray:
    """a,b,c (angstrom) or a,b,c,alpha,beta,gamma (degrees); raises
    ValueError saying what is wrong."""
    try:
        values = [float(part) for part in text.split(",")]
    except ValueError:
        raise ValueError("expected numbers a,b,c or a,b,c,alpha,beta,gamma") from None
    if len(values) not in (3, 6):
        raise ValueError(f"expected 3 lengths or 3 lengths and 3 angles, found {len(values)} numbers")
    if len(values) == 3:
        values += [90.0, 90.0, 90.0]
    if not all(np.isfinite(values)) or min(values[:3]) <= 0:
        raise ValueError("expected lengths above 0 angstrom")
    if not all(0 < angle < 180 for angle in values[3:]):
        raise ValueError("expected angles between 0 and 180 degrees")
    return np.array(values)


def check_amber_options(options: argparse.Namespace) -> None:
    """--box and --structure are of the other engines' systems."""
    if options.box is not None:
        raise Refused(f"--box: {options.topology} is an AMBER topology, whose coordinates carry their box")
    if options.structure is not None:
        raise Refused(f"--structure: for the topology of an OpenMM system.xml; {options.topology} is an AMBER one")


def read_topology(options: argparse.Namespace) -> "parmed.amber.AmberParm":
    path = options.topology
    engine = engine_of(path)
    if options.structure is not None and engine != OPENMM:
        raise Refused(f"--structure: for the topology of an OpenMM system.xml; {path} is a {engine}")
    if engine == GROMACS_RUN_INPUT:
        return gromacs.read_run_input(path)
    if engine == GROMACS_TOPOLOGY:
        return gromacs.read_topology(path)
    if engine == PSF:
        return charmm.read_psf(path)
    if engine == OPENMM:
        structure = options.structure or options.coordinates
        if formats.coordinates_format(structure) not in ("PDB", "PDBX"):
            raise Refused(f"{path}: an OpenMM system needs its topology; give it with --structure (PDB or PDBx)")
        return openmm_reader().read_openmm(path, structure)
    raise Refused(f"{path}: an AMBER topology, read by ionmbe-prepare itself")


def openmm_reader():
    """The reader of OpenMM systems; OpenMM is needed for them only."""
    try:
        from . import openmm_system
    except ImportError as missing:
        raise Refused(
            f"the Python module {missing.name} is not installed, which reads OpenMM systems "
            "(Debian: apt-get install python3-simtk)"
        )
    return openmm_system


def atoms_in(path: str, fmt: str) -> int:
    """The atom count of the coordinates; a file that cannot be opened is refused."""
    problem = None
    with console.quietly():
        try:
            reader = get_reader_for(path, format=fmt)(path)
            count = reader.n_atoms
            reader.close()
        except Exception as e:
            problem = reason(e)
    if problem:
        name = formats.COORDINATE_NAMES[fmt]
        raise Refused(f"{path}: expected {name} coordinates; cannot read them, cut short or damaged ({problem})")
    return count


def read_pdbx(path: str) -> tuple[np.ndarray, Optional[np.ndarray]]:
    """The positions and box of a PDBx file, which MDAnalysis does not read."""
    _, xyz, box = openmm_reader().read_pdb(path)
    return xyz, box


def read_restart(path: str) -> tuple[np.ndarray, Optional[np.ndarray]]:
    """The positions and box of an AMBER restart (MDAnalysis's reader of it
    leaves out the box)."""
    frame = inputs.read_restart(path)
    return frame.positions, frame.box


# Coordinates read here and given to MDAnalysis as one frame in memory.
IN_MEMORY = {"PDBX": read_pdbx, "RESTRT": read_restart}


def open_coordinates(parm: "parmed.amber.AmberParm", options: argparse.Namespace) -> "MDAnalysis.Universe":
    """The universe of the topology with the frames of the coordinates."""
    path, topology = options.coordinates, options.topology
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    fmt = formats.coordinates_format(path)
    if fmt is None:
        raise Refused(f"{path}: expected {formats.COORDINATES_EXPECTED}; found none of them")
    name = formats.COORDINATE_NAMES[fmt]
    if options.frames is not None and fmt not in TRAJECTORIES:
        raise Refused(f"{path}: a {name} file holds one frame; --frames is for {TRAJECTORY_NAMES}")
    universe = universe_of(parm)
    if fmt in IN_MEMORY:
        xyz, box = IN_MEMORY[fmt](path)
        count = len(xyz)
    else:
        count = atoms_in(path, fmt)
    if count != len(parm.atoms):
        raise Refused(f"{path}: holds coordinates of {count} atoms, expected the {len(parm.atoms)} of {topology}")
    with console.quietly():
        if fmt in IN_MEMORY:
            universe.load_new(xyz[None], format=MemoryReader, dimensions=box)
        else:
            universe.load_new(path, format=fmt)
        if options.box is not None:
            universe.trajectory.add_transformations(set_dimensions(options.box))
    return universe


def frame_number(options: argparse.Namespace, universe: "MDAnalysis.Universe") -> int:
    """The frame to cut, counted from 1: --frame K of a trajectory, the one
    frame of any other coordinates."""
    path, count = options.coordinates, len(universe.trajectory)
    fmt = formats.coordinates_format(path)
    if fmt not in TRAJECTORIES and count == 1:
        if options.frame is not None:
            name = formats.COORDINATE_NAMES[fmt]
            raise Refused(f"{path}: a {name} file holds one frame; --frame is for {TRAJECTORY_NAMES}")
        return 1
    if options.frame is None:
        raise Refused(f"{path}: a trajectory of {count} frames; choose one with --frame K")
    if not 1 <= options.frame <= count:
        raise Refused(f"{path}: --frame {options.frame}: expected a frame from 1 to {count}")
    return options.frame


# No covalent bond is longer: one of a molecule split across a box is about its width.
LONGEST_BOND = 3.0  # angstrom


def check_whole(parm: "parmed.amber.AmberParm", positions: np.ndarray, box: Optional[np.ndarray], path: str) -> None:
    """Coordinates without a box are cut as they are: a molecule split across
    the box of a periodic run (whose .crd or .coor carries no box) would be
    cut in pieces, and is refused."""
    if box is not None or not parm.bonds:
        return
    pairs = np.array([(b.atom1.idx, b.atom2.idx) for b in parm.bonds])
    lengths = np.linalg.norm(positions[pairs[:, 0]] - positions[pairs[:, 1]], axis=1)
    longest = int(np.argmax(lengths))
    if lengths[longest] > LONGEST_BOND:
        first, second = (parm.atoms[int(i)] for i in pairs[longest])
        raise Refused(
            f"{path}: carries no periodic box, and atoms {first.name} and {second.name} of residue "
            f"{first.residue.idx + 1} ({first.residue.name}), bonded, lie {lengths[longest]:.1f} angstrom apart: "
            "a molecule split across the box; give the box with --box A,B,C[,ALPHA,BETA,GAMMA]"
        )


def load(options: argparse.Namespace) -> tuple["parmed.amber.AmberParm", "MDAnalysis.Universe"]:
    """The system of another engine than AMBER and its frames."""
    parm = read_topology(options)
    return parm, open_coordinates(parm, options)

"""GROMACS systems: a run input (.tpr), read by MDAnalysis, or a topology
(.top) with the include files it names, read by ParmEd."""
import os
import re
from typing import Optional

from .. import console
from ..console import Refused
from ..cut.inputs import read_quietly, reason
from ..cut.libraries import MDAnalysis, parmed
from . import structures
from .structures import AtomRecord

with console.quietly():
    from MDAnalysis.topology.tpr import setting as tpr_setting


def tpr_versions(path: str) -> tuple[str, Optional[int]]:
    """The GROMACS version that wrote the run input and the version of its
    layout (tpx), as its header gives them: the version string in XDR (its
    length twice, the characters padded to 4 bytes), the precision, then
    the tpx version."""
    with open(path, "rb") as f:
        head = f.read(256)
    length = int.from_bytes(head[4:8], "big")
    name = head[8 : 8 + length].decode("latin-1").removeprefix("VERSION ")
    at = 8 + (length + 3) // 4 * 4 + 4
    tpx = int.from_bytes(head[at : at + 4], "big") if len(head) >= at + 4 else None
    return name, tpx


def read_run_input(path: str) -> "parmed.amber.AmberParm":
    """The run input's atoms (with its virtual sites), residues, charges,
    masses, elements and bonds; MDAnalysis reads no parameter of it."""
    problem = None
    gromacs, tpx = tpr_versions(path)
    if tpx not in tpr_setting.SUPPORTED_VERSIONS:
        versions = ", ".join(str(v) for v in tpr_setting.SUPPORTED_VERSIONS)
        problem = (
            f"written by GROMACS {gromacs} in tpx version {tpx}, which MDAnalysis {MDAnalysis.__version__} "
            f"cannot read (it reads {versions}); give the system's .top and .gro instead"
        )
    else:
        with console.quietly():
            try:
                universe = MDAnalysis.Universe(path, topology_format="TPR")
            except Exception as e:
                problem = f"MDAnalysis cannot read it ({reason(e)})"
    if problem:
        raise Refused(f"{path}: expected a GROMACS run input (.tpr); {problem}")
    atoms = universe.atoms
    elements = atoms.elements if hasattr(atoms, "elements") else [""] * len(atoms)
    records = [
        AtomRecord(
            str(a.name),
            str(a.type),
            float(a.charge),
            float(a.mass),
            parmed.periodic_table.AtomicNum.get(str(element).capitalize(), 0),
            str(a.resname),
            int(a.resindex),
        )
        for a, element in zip(atoms, elements)
    ]
    bonds = [tuple(int(i) for i in b.indices) for b in universe.bonds] if hasattr(universe, "bonds") else []
    return structures.amber_of(structures.bare_structure(records, bonds), path)


def topology_directory() -> str:
    """Where GROMACS keeps its force fields: $GMXLIB, else where ParmEd
    found it ($GMXDATA/top, beside gmx)."""
    return os.environ.get("GMXLIB") or parmed.gromacs.GROMACS_TOPDIR


def read_topology(path: str) -> "parmed.amber.AmberParm":
    """The topology with its force field, from its own directory and
    GROMACS's share/top."""
    parmed.gromacs.GROMACS_TOPDIR = topology_directory()
    structure, problem = read_quietly(lambda: parmed.gromacs.GromacsTopologyFile(path))
    missing = re.fullmatch(r"Could not find (.+)", problem or "")
    if missing:
        raise Refused(
            f'{path}: expected the include file "{missing.group(1)}" of the GROMACS topology in '
            f"{os.path.dirname(os.path.abspath(path))} or in GROMACS's share/top ({topology_directory()}), "
            "found it in neither; set GMXLIB to the directory that holds it"
        )
    if problem:
        raise Refused(f"{path}: expected a GROMACS topology; ParmEd cannot read it ({problem})")
    return structures.amber_of(structure, path)

"""The residues of a cut as the cluster holds them: their names, checked to
stand in the PDB's columns; their bonds, none of which may reach another
residue (ionmbe computes each residue as a molecule of its own); and the
formal charge that --charge-scale states for a residue of scaled charges.
Their net charges are ionmbe's, read from its plan of the cluster."""
from __future__ import annotations

import argparse
import math
from dataclasses import dataclass
from typing import Optional

from .. import program
from ..console import Refused
from .libraries import np, parmed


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
    formal_charge: Optional[int] = None  # written into columns 79-80 of its first atom
    net_charge: Optional[int] = None  # as ionmbe takes it: from its plan of the cluster

    @property
    def nuclei(self) -> int:
        """Its atoms with an element: those of its jobs."""
        return self.atoms - self.extra_points


def printable(text: str) -> str:
    """text with every character outside printable ASCII as \\xNN (or \\uNNNN)."""
    return "".join(c if " " <= c <= "~" else f"\\x{ord(c):02x}" if ord(c) < 0x100 else f"\\u{ord(c):04x}" for c in text)


def check_names(parm: parmed.amber.AmberParm, chosen: np.ndarray, topology: str) -> None:
    """The names of the cut's residues and atoms stand in fixed columns of
    ionic_min.pdb and as fields of selection.tsv: a character outside
    printable ASCII (a tab, a two-byte É) would shift or split them."""
    for index in chosen:
        residue = parm.residues[int(index)]
        names = [("residue name", residue.name)] + [(f"atom {a.idx + 1} name", a.name) for a in residue.atoms]
        for what, name in names:
            if any(not " " <= c <= "~" for c in name):
                raise Refused(
                    f"{topology}: residue {int(index) + 1} ({printable(residue.name)}): its {what} "
                    f"'{printable(name)}' holds characters that the columns of {program.STRUCTURE} cannot "
                    "take (printable ASCII only); rename it in the topology"
                )


def check_bonds(parm: parmed.amber.AmberParm, chosen: np.ndarray, topology: str) -> None:
    """Each residue of the cut is a molecule of its own: a bond to another
    residue (a peptide bond, a disulfide) would be cut in its jobs."""
    for index in chosen:
        residue = parm.residues[int(index)]
        for atom in residue.atoms:
            other = next((b for b in atom.bond_partners if b.residue is not residue), None)
            if other is not None:
                raise Refused(
                    f"{topology}: residue {int(index) + 1} ({residue.name}) is bonded to residue "
                    f"{other.residue.idx + 1} ({other.residue.name}) by the bond {atom.name}-{other.name} "
                    f"(atoms {atom.idx + 1} and {other.idx + 1}); ionmbe's fragments are whole molecules: "
                    "cut whole molecules, or cap the chain"
                )


def scaled_formal_charge(residue: ClusterResidue, scale: float, topology: str) -> Optional[int]:
    """With a charge scale S (--charge-scale), the whole number of a residue
    whose charges do not sum to a whole number but to S times one: the
    formal charge written for it. None for any other residue, which ionmbe
    judges by its own rule."""
    if scale == 1 or near_whole(residue.charge) is not None:
        return None
    whole = near_whole(residue.charge / scale)
    if whole is None:
        return None
    try:
        program.formal_charge_field(whole)
    except ValueError as e:
        raise Refused(f"{topology}: residue {residue.original} ({residue.original_name}): {e}")
    return whole


def near_whole(charge: float) -> Optional[int]:
    """The whole number a sum of charges lies within ionmbe's tolerance of."""
    whole = round(charge)
    return whole if math.fabs(charge - whole) <= program.WHOLE_CHARGE_TOLERANCE else None


def cluster_residues(
    parm: parmed.amber.AmberParm, chosen: np.ndarray, distances: Optional[np.ndarray], options: argparse.Namespace
) -> list[ClusterResidue]:
    """The residues of the cut, numbered as in the cluster; refused when a
    name cannot stand in the files or a bond leaves the residue."""
    check_names(parm, chosen, options.topology)
    check_bonds(parm, chosen, options.topology)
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
        entry.formal_charge = scaled_formal_charge(entry, options.charge_scale, options.topology)
        cluster.append(entry)
    return cluster

"""The residues of a cut as the cluster holds them: their names, checked to
stand in the PDB's columns; their bonds, none of which may reach another
residue (ionmbe computes each residue as a molecule of its own); and, with
--charge-scale, the whole charge of a residue of scaled charges, restored
in the cut's topology or stated as its formal charge. Their net charges are
ionmbe's, read from its plan of the cluster."""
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
    scale: float = 1.0  # the factor the simulation scaled its charges by (1: not scaled)
    restored: bool = False  # its charges are written divided by scale, whole again

    @property
    def charges_held(self) -> str:
        """How the cut holds its charges: as in the simulation (a residue
        the simulation did not scale), restored or scaled."""
        if self.scale == 1:
            return "simulation"
        return "restored" if self.restored else "scaled"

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


NOBLE_GASES = (2, 10, 18, 36, 54, 86, 118)  # their atomic numbers


def noble_gas_below(number: int) -> int:
    """The atomic number of the noble gas before the element (0 for H, He)."""
    return max(z for z in (0, *NOBLE_GASES) if z < number)


def noble_gas_from(number: int) -> int:
    """The atomic number of the noble gas that closes the element's shell."""
    return min(z for z in NOBLE_GASES if z >= number)


def electrons(count: int) -> str:
    return f"{count} electron" + ("" if count == 1 else "s")


def check_ion_shell(residue: ClusterResidue, atomic_number: int, whole: int, scale: float, topology: str) -> None:
    """A one-atom ion whose restored charge would take electrons from below
    its outer shell (a Ca4+), or add more than fill it (a Cl2-), is
    restored by a scale the force field did not use."""
    if atomic_number <= 0:
        return
    element = program.ELEMENTS[atomic_number - 1] if atomic_number <= len(program.ELEMENTS) else str(atomic_number)
    outer = atomic_number - noble_gas_below(atomic_number)
    room = noble_gas_from(atomic_number) - atomic_number
    if whole > outer:
        beyond = f"more than the {electrons(outer)} {element} has outside its noble-gas core"
    elif -whole > room:
        beyond = f"more than the {electrons(room)} {element} takes to fill its shell"
    else:
        return
    raise Refused(
        f"{topology}: residue {residue.original} ({residue.original_name}): --charge-scale {scale:g} restores "
        f"its charges' sum of {residue.charge:+.4f} to {whole:+d}, {beyond}; give the factor the force field "
        "scaled it by"
    )


def scaled_whole_charge(residue: ClusterResidue, scale: float, topology: str) -> Optional[int]:
    """With a charge scale S (--charge-scale), the whole charge of a residue
    whose charges do not sum to a whole number, S times which they must sum
    to (within ionmbe's tolerance); None for a residue whose charges sum to
    a whole number, which is not scaled (a water, a lysine of +1)."""
    if scale == 1 or near_whole(residue.charge) is not None:
        return None
    whole = near_whole(residue.charge / scale)
    if whole is None:
        raise Refused(
            f"{topology}: residue {residue.original} ({residue.original_name}): --charge-scale {scale:g} restores "
            f"its charges' sum of {residue.charge:+.4f} to {residue.charge / scale:+.4f}, not "
            f"within {program.WHOLE_CHARGE_TOLERANCE:.2f} of a whole number; give the factor the force field "
            "scaled it by"
        )
    return whole


def formal_charge_of(residue: ClusterResidue, whole: int, topology: str) -> int:
    """whole as the formal charge of columns 79-80, which has one digit."""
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
        take_scale(entry, residue, options)
        cluster.append(entry)
    return cluster


def take_scale(entry: ClusterResidue, residue: parmed.Residue, options: argparse.Namespace) -> None:
    """With --charge-scale, a residue of scaled charges gets its whole
    charge: its charges restored (divided by the scale) in the cut, or,
    with --keep-scaled-charges, kept and the whole charge written as its
    formal charge. Refused when the scale leaves no whole charge."""
    whole = scaled_whole_charge(entry, options.charge_scale, options.topology)
    if whole is None:
        return
    if entry.nuclei == 1:
        atomic_number = next(a.atomic_number for a in residue.atoms if a.atomic_number != 0)
        check_ion_shell(entry, atomic_number, whole, options.charge_scale, options.topology)
    entry.scale = options.charge_scale
    if options.keep_scaled_charges:
        entry.formal_charge = formal_charge_of(entry, whole, options.topology)
    else:
        entry.restored = True

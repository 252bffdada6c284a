"""A system of any engine as ionmbe-prepare cuts it: a ParmEd AmberParm of
the same atoms in the same order, with their names, residues, charges,
masses, elements (atomic number 0 for an extra point) and bonds.

A topology read with its force field (a GROMACS .top through ParmEd, an
OpenMM system) keeps its parameters, as a CHARMM topology saved as a
prmtop does: the terms that only CHARMM has (Urey-Bradley, impropers,
CMAP) are left out, since the AMBER layout holds none and ionmbe reads
only the charges. A topology without them (a .tpr as MDAnalysis reads it,
a PSF) or with terms the AMBER layout cannot hold (Ryckaert-Bellemans
dihedrals) is taken bare: atoms, residues and bonds, no parameter.
"""
from dataclasses import dataclass
from typing import Iterable, Optional

from .. import console
from ..console import Refused
from ..cut.libraries import parmed

# An element is taken from a mass within this of its standard mass: wider
# would take a repartitioned hydrogen (3.024) or a united atom (CH2, 14.027)
# for another element.
MASS_TOLERANCE = 0.1
ELEMENTS = {parmed.periodic_table.AtomicNum[s]: m for s, m in parmed.periodic_table.Mass.items() if s != "EP"}


@dataclass
class AtomRecord:
    """An atom as a topology without parameters gives it."""

    name: str
    type: str
    charge: float
    mass: float
    atomic_number: int  # 0: none given (from the mass), or an extra point
    residue: str
    residue_index: int  # residues are told apart by it, in atom order


def element_of_mass(mass: float) -> Optional[int]:
    """The atomic number whose standard mass is mass, or None."""
    number, standard = min(ELEMENTS.items(), key=lambda item: abs(item[1] - mass))
    return number if abs(standard - mass) <= MASS_TOLERANCE else None


def assign_elements(structure: "parmed.Structure", path: str) -> None:
    """Atoms of mass 0 are extra points (atomic number 0); an atom of no
    element is given the one of its mass, or refused."""
    for atom in structure.atoms:
        if atom.mass == 0:
            atom.atomic_number = 0
        elif atom.atomic_number <= 0:
            number = element_of_mass(atom.mass)
            if number is None:
                raise Refused(
                    f"{path}: atom {atom.idx + 1} ({atom.name} of residue {atom.residue.idx + 1} "
                    f"{atom.residue.name}) has no element, and its mass, {atom.mass:g}, is no element's "
                    "(a repartitioned hydrogen or a united atom?)"
                )
            atom.atomic_number = number


def bare_structure(atoms: Iterable[AtomRecord], bonds: Iterable[tuple[int, int]]) -> "parmed.Structure":
    """A structure of the atoms and bonds, of no parameter: the types have no
    Lennard-Jones terms and the bonds no force constant."""
    structure = parmed.Structure()
    types: dict[str, parmed.AtomType] = {}
    for record in atoms:
        atom = parmed.Atom(
            name=record.name,
            type=record.type,
            charge=record.charge,
            mass=record.mass,
            atomic_number=record.atomic_number,
        )
        atom_type = types.get(record.type)
        if atom_type is None:
            atom_type = types[record.type] = parmed.AtomType(record.type, len(types) + 1, record.mass)
            atom_type.set_lj_params(0.0, 0.0)
        atom.atom_type = atom_type
        structure.add_atom(atom, record.residue, record.residue_index + 1)
    bond_type = parmed.BondType(0.0, 0.0)
    for i, j in bonds:
        structure.bonds.append(parmed.Bond(structure.atoms[i], structure.atoms[j], type=bond_type))
    if structure.bonds:
        structure.bond_types.append(bond_type)
    return structure


def records_of(structure: "parmed.Structure") -> list[AtomRecord]:
    return [
        AtomRecord(a.name, str(a.type), a.charge, a.mass, a.atomic_number, a.residue.name, a.residue.idx)
        for a in structure.atoms
    ]


def without_charmm_terms(structure: "parmed.Structure") -> "parmed.Structure":
    structure = structure.copy(parmed.Structure)
    for terms in ("urey_bradleys", "impropers", "cmaps"):
        del getattr(structure, terms)[:]
        del getattr(structure, terms[:-1] + "_types")[:]
    return structure


def amber_of(structure: "parmed.Structure", path: str) -> "parmed.amber.AmberParm":
    """The structure as an AmberParm, with its parameters where the AMBER
    layout holds them, else bare; its box kept (the system is periodic)."""
    assign_elements(structure, path)
    if not structure.atoms:
        raise Refused(f"{path}: the topology has no atoms")
    with console.quietly():
        try:
            parm = parmed.amber.AmberParm.from_structure(without_charmm_terms(structure))
        except Exception:
            bare = bare_structure(records_of(structure), [(b.atom1.idx, b.atom2.idx) for b in structure.bonds])
            bare.box = structure.box
            parm = parmed.amber.AmberParm.from_structure(bare)
    return parm

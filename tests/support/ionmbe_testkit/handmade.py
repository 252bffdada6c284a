"""Clusters written by hand: the three inputs of ionmbe (ionic_min.pdb,
ionic.prmtop, ionic.inpcrd) from a short list of atoms, each residue stated
by its name, its charges and, where wanted, the formal charge of columns
79-80. The topology holds what ionmbe reads (POINTERS, ATOM_NAME, CHARGE
and, unless left out, ATOMIC_NUMBER), in AMBER's layout, so that ParmEd
reads it too."""
import os
from dataclasses import dataclass

from ionmbe_tools.program import COORDINATES, ELEMENTS, STRUCTURE, TOPOLOGY

# AMBER stores charges multiplied by this.
AMBER_CHARGE = 18.2223


@dataclass(frozen=True)
class Atom:
    name: str
    residue: int
    resname: str
    atomic_number: int  # 0 for an extra point
    charge: float  # e
    xyz: tuple[float, float, float]
    formal: str = "  "  # columns 79-80

    @property
    def element(self) -> str:
        return "EP" if self.atomic_number == 0 else ELEMENTS[self.atomic_number - 1]


def pdb_line(serial: int, atom: Atom) -> str:
    x, y, z = atom.xyz
    name = f" {atom.name:<3}" if len(atom.name) < 4 and len(atom.element) == 1 else f"{atom.name:<4}"
    return (
        f"ATOM  {serial:5d} {name} {atom.resname:>3} A{atom.residue:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
        f"{1.0:6.2f}{0.0:6.2f}          {atom.element.upper():>2}{atom.formal}"
    )


def section(flag: str, form: str, values: list[str], per_line: int) -> list[str]:
    lines = [f"%FLAG {flag}", f"%FORMAT({form})"]
    lines += ["".join(values[i : i + per_line]) for i in range(0, len(values), per_line)] or [""]
    return lines


def write(directory: str, atoms: list[Atom], atomic_numbers: bool = True) -> None:
    """The three inputs of the atoms into directory."""
    n = len(atoms)
    pointers = [n, max(a.residue for a in atoms)] + [0] * 29
    lines = ["%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/24  00:00:00"]
    lines += section("TITLE", "20a4", ["handmade"], 1)
    lines += section("POINTERS", "10I8", [f"{p:8d}" for p in pointers], 10)
    lines += section("ATOM_NAME", "20a4", [f"{a.name:<4.4}" for a in atoms], 20)
    lines += section("CHARGE", "5E16.8", [f"{a.charge * AMBER_CHARGE:16.8E}" for a in atoms], 5)
    if atomic_numbers:
        lines += section("ATOMIC_NUMBER", "10I8", [f"{a.atomic_number:8d}" for a in atoms], 10)
    with open(os.path.join(directory, TOPOLOGY), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(directory, STRUCTURE), "w") as f:
        f.write("\n".join(pdb_line(i, a) for i, a in enumerate(atoms, 1)) + "\nEND\n")
    values = [f"{v:12.7f}" for a in atoms for v in a.xyz]
    rows = ["".join(values[i : i + 6]) for i in range(0, len(values), 6)]
    with open(os.path.join(directory, COORDINATES), "w") as f:
        f.write("\n".join(["handmade", f"{n:6d}", *rows]) + "\n")


def charges_read(atoms: list[Atom]) -> list[float]:
    """The charges as a reader of the topology gets them: the written
    values divided by AMBER's factor."""
    return [float(f"{a.charge * AMBER_CHARGE:16.8E}") / AMBER_CHARGE for a in atoms]

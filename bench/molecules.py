"""Charged clusters for the engine benchmarks (bench/supersystem,
bench/pool), built as a user builds one: residues placed at random in a
sphere, minimised in the gas phase with OpenMM and saved by ParmEd as
ionic.prmtop, ionic.inpcrd and ionic_min.pdb (ATOM records, the ions named
POS and NEG, the waters WAT, as ionmbe reads them).

Kinds: "K" and "F" (amber14's K+ and F-, TIP3P water), "GUAN" and "ACET"
(CHARMM36's guanidinium and acetate, its TIP3P water).
"""
from __future__ import annotations

import math
import os

import numpy as np

from ionmbe_tools.console import quietly

with quietly():
    import openmm as mm
    import openmm.app as app
    import openmm.unit as unit
    import parmed

import report  # bench/report.py, beside this one: rotation()

# name, [(atom, atomic number, offset in angstrom)], bonds, net charge
_T = 2 * math.pi / 3
GUANIDINIUM = (
    "GUAN",
    [("C", 6, (0.0, 0.0, 0.0))]
    + [
        atom
        for k in range(3)
        for n in [(1.33 * math.cos(_T * k), 1.33 * math.sin(_T * k), 0.0)]
        for atom in [
            (f"N{k + 1}", 7, n),
            (f"H{k + 1}1", 1, (n[0] + math.cos(_T * k + 1.05), n[1] + math.sin(_T * k + 1.05), 0.0)),
            (f"H{k + 1}2", 1, (n[0] + math.cos(_T * k - 1.05), n[1] + math.sin(_T * k - 1.05), 0.0)),
        ]
    ],
    [("C", "N1"), ("C", "N2"), ("C", "N3")] + [(f"N{k}", f"H{k}{j}") for k in (1, 2, 3) for j in (1, 2)],
    1,
)
ACETATE = (
    "ACET",
    [
        ("C1", 6, (0.0, 0.0, 0.0)),
        ("C2", 6, (1.52, 0.0, 0.0)),
        ("H1", 1, (-0.36, 1.03, 0.0)),
        ("H2", 1, (-0.36, -0.51, 0.89)),
        ("H3", 1, (-0.36, -0.51, -0.89)),
        ("O1", 8, (2.1, 1.1, 0.0)),
        ("O2", 8, (2.1, -1.1, 0.0)),
    ],
    [("C1", "H1"), ("C1", "H2"), ("C1", "H3"), ("C1", "C2"), ("C2", "O1"), ("C2", "O2")],
    -1,
)
POTASSIUM = ("K", [("K", 19, (0.0, 0.0, 0.0))], [], 1)
FLUORIDE = ("F", [("F", 9, (0.0, 0.0, 0.0))], [], -1)
WATER = (
    "HOH",
    [("O", 8, (0.0, 0.0, 0.0)), ("H1", 1, (0.9572, 0.0, 0.0)), ("H2", 1, (-0.2400, 0.9266, 0.0))],
    [("O", "H1"), ("O", "H2")],
    0,
)
AMBER = ("amber14-all.xml", "amber14/tip3p.xml")
CHARMM = ("charmm36.xml", "charmm36/water.xml")


def centres(count: int, radius: float, spacing: float, rng: np.random.Generator) -> np.ndarray:
    """Random points in a sphere, no two closer than spacing."""
    points = np.empty((0, 3))
    while len(points) < count:
        p = rng.uniform(-radius, radius, 3)
        if np.linalg.norm(p) <= radius and (not len(points) or np.min(np.linalg.norm(points - p, axis=1)) >= spacing):
            points = np.vstack([points, p])
    return points


def build(directory: str, kinds: list[tuple], force_field: tuple[str, str], spacing: float, seed: int) -> int:
    """Writes ionmbe's three inputs of a cluster of kinds (one residue each,
    in this order) into directory; returns the number of atoms."""
    rng = np.random.default_rng(seed)
    atoms = sum(len(k[1]) for k in kinds)
    radius = spacing / 2 * (len(kinds) / 0.3) ** (1 / 3)  # spheres of spacing fill 30% of it
    topology, positions = app.Topology(), []
    chain = topology.addChain("A")
    for (name, members, bonds, _), centre in zip(kinds, centres(len(kinds), radius, spacing, rng)):
        residue, turn, made = topology.addResidue(name, chain), report.rotation(rng), {}
        for atom, z, offset in members:
            made[atom] = topology.addAtom(atom, app.Element.getByAtomicNumber(z), residue)
            positions.append(mm.Vec3(*(centre + turn @ np.array(offset))))
        for a, b in bonds:
            topology.addBond(made[a], made[b])
    with quietly():
        system = app.ForceField(*force_field).createSystem(
            topology, nonbondedMethod=app.NoCutoff, constraints=None, rigidWater=False
        )
        context = mm.Context(system, mm.VerletIntegrator(1.0), mm.Platform.getPlatformByName("Reference"))
        context.setPositions(positions * unit.angstrom)
        mm.LocalEnergyMinimizer.minimize(context, 10.0, 250)
        structure = parmed.openmm.load_topology(
            topology, system, xyz=context.getState(getPositions=True).getPositions()
        )
    names = {k[0]: ("POS" if k[3] > 0 else "NEG" if k[3] < 0 else "WAT") for k in kinds}
    for residue in structure.residues:
        residue.name = names[residue.name]
    # CHARMM's extra terms (and its pair-specific Lennard-Jones, a custom
    # force) would make ParmEd write a CHAMBER topology, whose charges have
    # another format, or nothing; ionmbe reads only the charges and elements.
    for terms in (structure.urey_bradleys, structure.impropers, structure.cmaps):
        terms.clear()
    structure.unknown_functional = False
    with quietly():
        structure.save(os.path.join(directory, "ionic.prmtop"), format="amber", overwrite=True)
        structure.save(os.path.join(directory, "ionic.inpcrd"), format="rst7", overwrite=True)
        structure.save(os.path.join(directory, "pdb.tmp"), format="pdb", overwrite=True)
    with open(os.path.join(directory, "pdb.tmp")) as f, open(os.path.join(directory, "ionic_min.pdb"), "w") as out:
        out.writelines("ATOM  " + line[6:] if line.startswith("HETATM") else line for line in f)
    os.remove(os.path.join(directory, "pdb.tmp"))
    return atoms


def ion_water(residues: int) -> list[tuple]:
    """K+, F- and water, one ion in ten of each sign (as bench/report's)."""
    return [POTASSIUM if n % 10 == 0 else FLUORIDE if n % 10 == 5 else WATER for n in range(residues)]

"""The systems the tests of ionmbe-prepare cut clusters from, built with
OpenMM (Debian's python3-simtk) and saved as AMBER files by ParmEd, as a
user of OpenMM would make them:

- OpenMM's own equilibrated TIP3P water box (tip3p.pdb, the box Modeller
  fills a system with) and its own solvated protein (test.pdb, villin in
  water with Cl- ions), both shipped in openmm/app/data;
- a 1 M NaCl solution made by Modeller.addSolvent around a Na+/Cl- contact
  pair, with every atom wrapped into the box the way MD engines write it,
  so that molecules are split across its faces;
- a Zn2+ ion solvated the same way, and a Mg2+ and a Ca2+ beside a Cl-,
  each neutralised by a second Cl- (Modeller adds monovalent ions only);
- OpenMM's TIP4P-Ew box, whose extra points have no element, and a Na+/Cl-
  pair solvated in TIP4P-Ew water by Modeller, extra points included;
- a guanidinium and an acetate ion in water, parametrised with OpenMM's
  CHARMM36 and saved by ParmEd as a CHARMM topology (chamber prmtop).

Also reads back a cut cluster and the reference it is checked against:
MDAnalysis's periodic neighbour search on the whole system.
"""
import math
import os
import random

import numpy as np

from ionmbe_tools.console import quietly
from ionmbe_tools.program import COORDINATES, STRUCTURE, TOPOLOGY

with quietly():
    # MDAnalysis turns its own deprecation notices on while it loads: the
    # module it would warn about is loaded first.
    import xdrlib  # noqa: F401
    import MDAnalysis
    import openmm
    import openmm.app as app
    import openmm.unit as unit
    import parmed
    from MDAnalysis.lib.distances import distance_array

OPENMM_DATA = os.path.join(os.path.dirname(app.__file__), "data")
FORCE_FIELD = ("amber14-all.xml", "amber14/tip3p.xml")


def save_amber(topology, positions, directory, stem, names=None, water=FORCE_FIELD[1]):
    """STEM.prmtop and STEM.rst7 of an OpenMM system parametrised with
    amber14 and TIP3P (or another water); names renames residues (HOH ->
    WAT, as tleap names them)."""
    ff = app.ForceField(FORCE_FIELD[0], water)
    system = ff.createSystem(topology, nonbondedMethod=app.PME, constraints=None, rigidWater=False)
    structure = parmed.openmm.load_topology(topology, system, xyz=positions)
    for residue in structure.residues:
        residue.name = (names or {}).get(residue.name, residue.name)
    paths = tuple(os.path.join(directory, stem + suffix) for suffix in (".prmtop", ".rst7"))
    structure.save(paths[0], format="amber", overwrite=True)
    structure.save(paths[1], format="rst7", overwrite=True)
    return paths


def from_openmm_data(directory, name):
    pdb = app.PDBFile(os.path.join(OPENMM_DATA, name + ".pdb"))
    return save_amber(pdb.topology, pdb.positions, directory, name)


def water_box(directory):
    """OpenMM's TIP3P box: 895 waters in 30 angstrom."""
    return from_openmm_data(directory, "tip3p")


def tip4p_box(directory):
    """OpenMM's TIP4P-Ew box: each water with an extra point (atomic number 0)."""
    pdb = app.PDBFile(os.path.join(OPENMM_DATA, "tip4pew.pdb"))
    return save_amber(pdb.topology, pdb.positions, directory, "tip4pew", water="amber14/tip4pew.xml")


def villin(directory):
    """OpenMM's solvated villin: a 35-residue protein, Cl- ions, 2761 waters."""
    return from_openmm_data(directory, "test")


def ions(pairs):
    """A topology of single-atom ion residues at positions in angstrom."""
    topology = app.Topology()
    chain = topology.addChain()
    for name, element, _ in pairs:
        residue = topology.addResidue(name, chain)
        topology.addAtom(name, app.Element.getBySymbol(element), residue)
    positions = [openmm.Vec3(*xyz) for _, _, xyz in pairs] * unit.angstrom
    return topology, positions


def solvate(topology, positions, box_nm, water=FORCE_FIELD[1], model="tip3p", **ions_added):
    random.seed(16)  # Modeller picks the waters it replaces by ions at random
    modeller = app.Modeller(topology, positions)
    modeller.addSolvent(
        app.ForceField(FORCE_FIELD[0], water),
        model=model,
        boxSize=openmm.Vec3(box_nm, box_nm, box_nm) * unit.nanometer,
        **ions_added,
    )
    return modeller


def wrapped(positions, box, corner_atom=0, offset=1.0):
    """The positions moved so that corner_atom lies offset angstrom from a
    corner of the box, and every atom put into the box on its own."""
    xyz = np.array(positions.value_in_unit(unit.angstrom))
    xyz += offset - xyz[corner_atom]
    return np.mod(xyz, box) * unit.angstrom


def nacl_solution(directory, box_nm=2.0):
    """1 M NaCl in TIP3P water around a Na+ (the first atom) touching a Cl-,
    the Na+ 1 angstrom from a corner of the box; waters named WAT."""
    topology, positions = ions([("NA", "Na", (0, 0, 0)), ("CL", "Cl", (2.8, 0, 0))])
    modeller = solvate(
        topology, positions, box_nm, ionicStrength=1.0 * unit.molar, positiveIon="Na+", negativeIon="Cl-"
    )
    xyz = wrapped(modeller.positions, box_nm * 10)
    return save_amber(modeller.topology, xyz, directory, "nacl", names={"HOH": "WAT"})


def zinc_in_water(directory):
    """A Zn2+ ion (residue 1), neutralised by Cl-, in a 2 nm box of TIP3P."""
    topology, positions = ions([("ZN", "Zn", (0, 0, 0))])
    modeller = solvate(topology, positions, 2.0, positiveIon="Na+", negativeIon="Cl-")
    return save_amber(modeller.topology, modeller.positions, directory, "zinc")


def divalent_in_water(directory, name, element):
    """A divalent cation (residue 1, amber14's name) touching a Cl-
    (residue 2), neutralised by a second Cl-, in a 2 nm box of TIP3P."""
    topology, positions = ions([(name, element, (0, 0, 0)), ("CL", "Cl", (2.6, 0, 0))])
    modeller = solvate(topology, positions, 2.0, positiveIon="Na+", negativeIon="Cl-")
    return save_amber(modeller.topology, modeller.positions, directory, name.lower())


def nacl_tip4pew(directory):
    """A Na+ (residue 1) touching a Cl- (residue 2) in a 2 nm box of
    TIP4P-Ew water: each water O, H1, H2 and its extra point M."""
    water = "amber14/tip4pew.xml"
    topology, positions = ions([("NA", "Na", (0, 0, 0)), ("CL", "Cl", (2.8, 0, 0))])
    modeller = solvate(topology, positions, 2.0, water=water, model="tip4pew")
    return save_amber(modeller.topology, modeller.positions, directory, "nacl-tip4pew", water=water)


def scaled_charges(prmtop, rst7, directory, scale, names=("NA", "CL"), stem="scaled"):
    """The system with the charges of the named residues multiplied by
    scale, as force fields of ionic liquids (0.8) and the electronic
    continuum correction (0.75) scale their ions."""
    parm = parmed.load_file(prmtop, rst7)
    for atom in parm.atoms:
        if atom.residue.name in names:
            atom.charge *= scale
    paths = tuple(os.path.join(directory, stem + s) for s in (".prmtop", ".rst7"))
    parm.save(paths[0], format="amber", overwrite=True)
    parm.save(paths[1], format="rst7", overwrite=True)
    return paths


def guanidinium():
    """(name, element, xyz) of a planar guanidinium ion, CHARMM36's GUAN."""
    atoms = [("C", "C", (0.0, 0.0, 0.0))]
    for i in range(3):
        t = math.radians(120 * i)
        n = (1.33 * math.cos(t), 1.33 * math.sin(t), 0.0)
        atoms.append((f"N{i + 1}", "N", n))
        for j, side in enumerate((60, -60)):
            u = t + math.radians(side)
            atoms.append((f"H{i + 1}{j + 1}", "H", (n[0] + 1.01 * math.cos(u), n[1] + 1.01 * math.sin(u), 0.0)))
    return atoms


def acetate():
    """(name, element, xyz) of an acetate ion, CHARMM36's ACET."""
    atoms = [("C1", "C", (0.0, 0.0, 0.0)), ("C2", "C", (1.52, 0.0, 0.0))]
    for i, phi in enumerate((0, 120, 240)):
        p = math.radians(phi)
        atoms.append((f"H{i + 1}", "H", (-0.363, 1.028 * math.cos(p), 1.028 * math.sin(p))))
    for i, side in enumerate((60, -60)):
        u = math.radians(side)
        atoms.append((f"O{i + 1}", "O", (1.52 + 1.25 * math.cos(u), 1.25 * math.sin(u), 0.0)))
    return atoms


def charmm_ion_pair(directory):
    """A guanidinium (residue 1) and an acetate 4 angstrom away in a 2 nm box
    of water, parametrised with OpenMM's CHARMM36 and saved by ParmEd, which
    writes a CHARMM (chamber) topology for its Urey-Bradley and improper
    terms."""
    topology, positions = app.Topology(), []
    chain = topology.addChain()
    for name, atoms, shift in (("GUAN", guanidinium(), 0.0), ("ACET", acetate(), 4.0)):
        residue = topology.addResidue(name, chain)
        for atom_name, element, (x, y, z) in atoms:
            topology.addAtom(atom_name, app.Element.getBySymbol(element), residue)
            positions.append(openmm.Vec3(x + shift, y, z))
    xyz = np.array([[p.x, p.y, p.z] for p in positions])
    made = list(topology.atoms())
    for i, j in zip(*np.triu_indices(len(made), 1)):
        if made[i].residue is made[j].residue and np.linalg.norm(xyz[i] - xyz[j]) < 1.6:
            topology.addBond(made[i], made[j])
    ff = app.ForceField("charmm36.xml", "charmm36/water.xml")
    random.seed(16)
    modeller = app.Modeller(topology, positions * unit.angstrom)
    modeller.addSolvent(ff, boxSize=openmm.Vec3(2.0, 2.0, 2.0) * unit.nanometer)
    system = ff.createSystem(modeller.topology, nonbondedMethod=app.PME, constraints=None, rigidWater=False)
    with quietly():
        structure = parmed.openmm.load_topology(modeller.topology, system, xyz=modeller.positions)
    paths = tuple(os.path.join(directory, "charmm" + suffix) for suffix in (".prmtop", ".rst7"))
    structure.save(paths[0], format="amber", overwrite=True)
    structure.save(paths[1], format="rst7", overwrite=True)
    return paths


def read_box(rst7):
    """a, b, c, alpha, beta, gamma from the last record of a restart."""
    with open(rst7) as f:
        last = f.read().splitlines()[-1]
    return np.array([float(last[i : i + 12]) for i in range(0, 72, 12)])


def reference_universe(prmtop, rst7):
    """The system as MDAnalysis reads it; a CHARMM topology, which it does
    not read, through ParmEd, residues numbered from 1."""
    with quietly():
        structure = parmed.load_file(prmtop, rst7)
        if isinstance(structure, parmed.amber.ChamberParm):
            universe = MDAnalysis.Universe(structure)
            universe.residues.resids = np.arange(1, len(universe.residues) + 1)
        else:
            universe = MDAnalysis.Universe(prmtop, rst7, topology_format="PRMTOP", format="RESTRT")
    universe.dimensions = read_box(rst7)
    return universe


def residues_within(universe, centre, radius):
    """The residue numbers (from 1) with an atom within radius of the
    centre, by MDAnalysis's periodic neighbour search."""
    found = universe.select_atoms(f"same residue as (around {radius} ({centre})) or ({centre})", periodic=True)
    return sorted(int(i) + 1 for i in found.residues.resindices)


def residue_distances(universe, centre):
    """Each residue's shortest periodic distance from the centre's atoms."""
    d = distance_array(universe.select_atoms(centre).positions, universe.atoms.positions, box=universe.dimensions).min(
        axis=0
    )
    return np.array([d[r.atoms.indices].min() for r in universe.residues])


def read_selection(directory):
    with open(os.path.join(directory, "selection.tsv")) as f:
        header, *rows = [line.rstrip("\n").split("\t") for line in f]
    return [dict(zip(header, row)) for row in rows]


class Cluster:
    """The three written inputs of a cluster, read back."""

    def __init__(self, directory):
        self.dir = directory
        with open(os.path.join(directory, STRUCTURE)) as f:
            self.pdb = f.read().splitlines()
        self.parm = parmed.load_file(os.path.join(directory, TOPOLOGY))
        with open(os.path.join(directory, COORDINATES)) as f:
            self.inpcrd = f.read().splitlines()
        values = "".join(self.inpcrd[2:])
        self.xyz = np.array([float(values[i : i + 12]) for i in range(0, len(values), 12)]).reshape(-1, 3)
        self.selection = read_selection(directory)

    def atom_records(self):
        return [line for line in self.pdb if line.startswith("ATOM")]

    def residue_numbers(self):
        return [int(line[22:26]) for line in self.atom_records()]

    def longest_oh_bond(self):
        return longest_oh_bond(self.parm, self.xyz)


def longest_oh_bond(parm, xyz):
    """The longest bond between a hydrogen and an oxygen (a water split by
    the box has one of half the box)."""
    lengths = [
        np.linalg.norm(xyz[b.atom1.idx] - xyz[b.atom2.idx])
        for b in parm.bonds
        if {b.atom1.element, b.atom2.element} == {1, 8}
    ]
    return max(lengths, default=0.0)

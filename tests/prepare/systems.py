"""The systems the tests of ionmbe-prepare cut clusters from, built with
OpenMM (Debian's python3-simtk) and saved as AMBER files by ParmEd, as a
user of OpenMM would make them:

- OpenMM's own equilibrated TIP3P water box (tip3p.pdb, the box Modeller
  fills a system with) and its own solvated protein (test.pdb, villin in
  water with Cl- ions), both shipped in openmm/app/data;
- a 1 M NaCl solution made by Modeller.addSolvent around a Na+/Cl- contact
  pair, with every atom wrapped into the box the way MD engines write it,
  so that molecules are split across its faces;
- a Zn2+ ion solvated the same way;
- OpenMM's TIP4P-Ew box, whose extra points have no element.

Also loads tools/ionmbe-prepare (a script without .py suffix) as a module.
"""
import logging
import os
import random
import sys
import warnings

import numpy as np

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    import openmm
    import openmm.app as app
    import openmm.unit as unit
    import parmed

    logging.disable(logging.NOTSET)

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/, for testkit
import testkit  # noqa: E402
from testkit import IONMBE, ROOT, TOOLS, need  # noqa: E402,F401

TOOL = os.path.join(TOOLS, "ionmbe-prepare")
RUNNER = os.path.join(TOOLS, "ionmbe-psi4")
OPENMM_DATA = os.path.join(os.path.dirname(app.__file__), "data")
FORCE_FIELD = ("amber14-all.xml", "amber14/tip3p.xml")


def load_tool():
    return testkit.load_tool("ionmbe_prepare", "ionmbe-prepare")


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


def solvate(topology, positions, box_nm, **ions_added):
    random.seed(16)  # Modeller picks the waters it replaces by ions at random
    modeller = app.Modeller(topology, positions)
    modeller.addSolvent(
        app.ForceField(*FORCE_FIELD), boxSize=openmm.Vec3(box_nm, box_nm, box_nm) * unit.nanometer, **ions_added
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


def scaled_charges(prmtop, rst7, directory, scale, names=("NA", "CL")):
    """The system with the charges of the named residues multiplied by
    scale, as force fields of ionic liquids scale their ions."""
    parm = parmed.load_file(prmtop, rst7)
    for atom in parm.atoms:
        if atom.residue.name in names:
            atom.charge *= scale
    paths = tuple(os.path.join(directory, "scaled" + s) for s in (".prmtop", ".rst7"))
    parm.save(paths[0], format="amber", overwrite=True)
    parm.save(paths[1], format="rst7", overwrite=True)
    return paths

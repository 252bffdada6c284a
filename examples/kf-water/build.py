#!/usr/bin/python3
"""Builds the kf-water example: one K+ ("POS"), one F- ("NEG") and four
TIP3P waters ("WAT"), minimised with OpenMM's amber14 parameters and saved
as ionic_min.pdb, ionic.prmtop and ionic.inpcrd in this directory.

Needs Debian's python3-simtk (OpenMM) and python3-parmed. The three files
are committed, so running the example does not; rerun this script only to
change the cluster.
"""
import os
import sys

import openmm as mm
import openmm.app as app
import openmm.unit as unit
import parmed

HERE = os.path.dirname(os.path.abspath(__file__))

# Starting positions in angstrom: the ion pair along x, two waters turning
# their oxygen to K+ and two turning a hydrogen to F-.
ION_POSITIONS = {"K": (0.0, 0.0, 0.0), "F": (2.7, 0.0, 0.0)}
WATERS = [
    ((-1.2, 2.4, 0.0), (-1.9, 3.0, 0.3), (-0.6, 2.9, -0.6)),
    ((-1.2, -2.4, 0.0), (-1.9, -3.0, -0.3), (-0.6, -2.9, 0.6)),
    ((4.0, 1.8, 1.2), (3.4, 1.1, 0.8), (4.8, 1.3, 1.4)),
    ((4.0, -1.8, -1.2), (3.4, -1.1, -0.8), (4.8, -1.3, -1.4)),
]
RESIDUE_NAMES = {"K": "POS", "F": "NEG", "HOH": "WAT"}


def build_topology():
    top = app.Topology()
    chain = top.addChain("A")
    positions = []
    for name, element in (("K", "K"), ("F", "F")):
        res = top.addResidue(name, chain)
        top.addAtom(name, app.Element.getBySymbol(element), res)
        positions.append(ION_POSITIONS[name])
    for water in WATERS:
        res = top.addResidue("HOH", chain)
        o = top.addAtom("O", app.element.oxygen, res)
        h1 = top.addAtom("H1", app.element.hydrogen, res)
        h2 = top.addAtom("H2", app.element.hydrogen, res)
        top.addBond(o, h1)
        top.addBond(o, h2)
        positions.extend(water)
    return top, unit.Quantity([mm.Vec3(*p) for p in positions], unit.angstrom)


def minimise(top, positions):
    ff = app.ForceField("amber14-all.xml", "amber14/tip3p.xml")
    system = ff.createSystem(top, nonbondedMethod=app.NoCutoff, constraints=None, rigidWater=False)
    integrator = mm.VerletIntegrator(1.0 * unit.femtoseconds)
    context = mm.Context(system, integrator, mm.Platform.getPlatformByName("Reference"))
    context.setPositions(positions)
    mm.LocalEnergyMinimizer.minimize(context, 1e-3, 0)
    state = context.getState(getPositions=True, getEnergy=True)
    print("minimised energy:", state.getPotentialEnergy(), file=sys.stderr)
    return system, state.getPositions()


def write_pdb_with_atom_records(struct, path):
    # ParmEd writes ions and waters as HETATM; ionmbe reads ATOM records only.
    tmp = path + ".tmp"
    struct.save(tmp, format="pdb", overwrite=True)
    with open(tmp) as f, open(path, "w") as out:
        for line in f:
            if line.startswith("HETATM"):
                line = "ATOM  " + line[6:]
            out.write(line)
    os.remove(tmp)


def main():
    top, positions = build_topology()
    system, minimised = minimise(top, positions)
    struct = parmed.openmm.load_topology(top, system, xyz=minimised)
    for res in struct.residues:
        res.name = RESIDUE_NAMES[res.name]
    struct.save(os.path.join(HERE, "ionic.prmtop"), format="amber", overwrite=True)
    struct.save(os.path.join(HERE, "ionic.inpcrd"), format="rst7", overwrite=True)
    write_pdb_with_atom_records(struct, os.path.join(HERE, "ionic_min.pdb"))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Builds the bundled examples: one cation ("POS"), one anion ("NEG") and
four TIP3P waters ("WAT"), minimised with OpenMM's amber14 parameters and
saved as ionic_min.pdb, ionic.prmtop and ionic.inpcrd.

    examples/build.py                     every bundled example, in place
    examples/build.py nacl-water          one of them
    examples/build.py LI BR DIRECTORY     another ion pair, named as amber14's
                                          ion residues are (NA, K, LI, CL, BR, ...)

Needs Debian's python3-simtk (OpenMM) and python3-parmed. The examples'
files are committed, so running them does not; rerun this script only to
change a cluster.
"""
import io
import os
import sys

import openmm as mm
import openmm.app as app
import openmm.unit as unit
import parmed

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = {"kf-water": ("K", "F"), "nacl-water": ("NA", "CL")}
# How far an ion's charge may lie from the +1 or -1 that ionmbe gives POS
# and NEG (in e), as ionmbe-prepare takes it.
TOLERANCE = 0.02


class Refused(Exception):
    """An ion pair that the names POS and NEG would compute wrongly."""


# Starting positions in angstrom: the ion pair along x, two waters turning
# their oxygen to the cation and two turning a hydrogen to the anion.
ION_POSITIONS = ((0.0, 0.0, 0.0), (2.7, 0.0, 0.0))
WATERS = [
    ((-1.2, 2.4, 0.0), (-1.9, 3.0, 0.3), (-0.6, 2.9, -0.6)),
    ((-1.2, -2.4, 0.0), (-1.9, -3.0, -0.3), (-0.6, -2.9, 0.6)),
    ((4.0, 1.8, 1.2), (3.4, 1.1, 0.8), (4.8, 1.3, 1.4)),
    ((4.0, -1.8, -1.2), (3.4, -1.1, -0.8), (4.8, -1.3, -1.4)),
]


def build_topology(cation: str, anion: str) -> tuple[app.Topology, unit.Quantity]:
    """An ion is a residue of one atom, both named as its amber14 template."""
    top = app.Topology()
    chain = top.addChain("A")
    positions = list(ION_POSITIONS)
    for name in (cation, anion):
        res = top.addResidue(name, chain)
        top.addAtom(name, app.Element.getBySymbol(name.capitalize()), res)
    for water in WATERS:
        res = top.addResidue("HOH", chain)
        o = top.addAtom("O", app.element.oxygen, res)
        h1 = top.addAtom("H1", app.element.hydrogen, res)
        h2 = top.addAtom("H2", app.element.hydrogen, res)
        top.addBond(o, h1)
        top.addBond(o, h2)
        positions.extend(water)
    return top, unit.Quantity([mm.Vec3(*p) for p in positions], unit.angstrom)


def minimise(top: app.Topology, positions: unit.Quantity) -> tuple[mm.System, unit.Quantity]:
    ff = app.ForceField("amber14-all.xml", "amber14/tip3p.xml")
    system = ff.createSystem(top, nonbondedMethod=app.NoCutoff, constraints=None, rigidWater=False)
    integrator = mm.VerletIntegrator(1.0 * unit.femtoseconds)
    context = mm.Context(system, integrator, mm.Platform.getPlatformByName("Reference"))
    context.setPositions(positions)
    mm.LocalEnergyMinimizer.minimize(context, 1e-3, 0)
    state = context.getState(getPositions=True, getEnergy=True)
    print("minimised energy:", state.getPotentialEnergy(), file=sys.stderr)
    return system, state.getPositions()


def write_pdb_with_atom_records(struct: parmed.Structure, path: str) -> None:
    # ParmEd writes ions and waters as HETATM; ionmbe reads ATOM records only.
    text = io.StringIO()
    struct.save(text, format="pdb")
    with open(path, "w") as out:
        for line in text.getvalue().splitlines(keepends=True):
            if line.startswith("HETATM"):
                line = "ATOM  " + line[6:]
            out.write(line)


def build(cation: str, anion: str) -> parmed.Structure:
    top, positions = build_topology(cation, anion)
    system, minimised = minimise(top, positions)
    struct = parmed.openmm.load_topology(top, system, xyz=minimised)
    for res, name, charge in zip(struct.residues, (cation, anion), (1, -1)):
        net = sum(atom.charge for atom in res.atoms)
        if abs(net - charge) > TOLERANCE:
            raise Refused(f"{name} carries {net:+.3f} in amber14; ionmbe computes a POS as +1 and a NEG as -1")
    residue_names = {cation: "POS", anion: "NEG", "HOH": "WAT"}
    for res in struct.residues:
        res.name = residue_names[res.name]
    return struct


def save(struct: parmed.Structure, directory: str) -> None:
    os.makedirs(directory, exist_ok=True)
    struct.save(os.path.join(directory, "ionic.prmtop"), format="amber", overwrite=True)
    struct.save(os.path.join(directory, "ionic.inpcrd"), format="rst7", overwrite=True)
    write_pdb_with_atom_records(struct, os.path.join(directory, "ionic_min.pdb"))


def main(argv: list[str]) -> int:
    if len(argv) == 3 and not set(argv) <= EXAMPLES.keys():
        cation, anion, directory = argv
        try:
            struct = build(cation, anion)
        except Refused as e:
            print(f"build.py: cannot build the ion pair {cation} {anion}: {e}", file=sys.stderr)
            return 2
        except Exception as e:  # OpenMM's for a residue without exactly one template
            print(f"build.py: cannot build the ion pair {cation} {anion}: {e!r}", file=sys.stderr)
            return 2
        save(struct, directory)
        return 0
    unknown = [name for name in argv if name not in EXAMPLES]
    if unknown:
        print(
            f"build.py: expected example names ({', '.join(EXAMPLES)}) or CATION ANION DIRECTORY, "
            f"found {' '.join(argv)}",
            file=sys.stderr,
        )
        return 2
    for name in argv or EXAMPLES:
        save(build(*EXAMPLES[name]), os.path.join(HERE, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Builds the bundled examples, small ionic clusters minimised with OpenMM's
amber14 parameters and saved as ionic_min.pdb, ionic.prmtop and
ionic.inpcrd:

    kf-water, nacl-water   one cation ("POS"), one anion ("NEG") and four
                           TIP3P waters ("WAT")
    mgcl2-water            Mg2+ in six TIP3P waters and two Cl-, with the force
                           field's residue names (MG, CL, HOH)
    nacl-tip4pew           Na+ and Cl- with four TIP4P-Ew waters, names kept
                           (NA, CL, HOH); each water has its extra point M
    nacl-tleap             Na+ and Cl- with four TIP3P waters, named as tleap
                           names them (Na+, Cl-, WAT)
    cacl2-tleap            Ca2+ in six TIP3P waters and two Cl-, named as tleap
                           names them (CA, Cl-, WAT)

    examples/build.py                     every bundled example, in place
    examples/build.py nacl-water          one of them
    examples/build.py LI BR DIRECTORY     another ion pair, as kf-water (POS, NEG,
                                          WAT), named as amber14's ion residues
                                          are (NA, K, LI, CL, BR, ...)
    examples/build.py --ions CA CL CL [--water tip4pew] -o DIRECTORY
                                          two ions (laid out as kf-water) or three
                                          (the first in six waters, as
                                          mgcl2-water), the force field's names kept
    examples/build.py --residues N [--seed S] K F DIRECTORY
                                          a cluster of N residues of that ion pair,
                                          as kf-water (POS, NEG, WAT): one cation
                                          and one anion per seven residues (at
                                          least one of each), the others waters,
                                          placed at random (seed S, default 1) and
                                          minimised the same way

Needs Debian's python3-simtk (OpenMM) and python3-parmed. The examples'
files are committed, so running them does not; rerun this script only to
change a cluster.
"""
import argparse
import io
import math
import os
import sys
from dataclasses import dataclass

import numpy as np
import openmm as mm
import openmm.app as app
import openmm.unit as unit
import parmed

HERE = os.path.dirname(os.path.abspath(__file__))
WATER_MODELS = {"tip3p": "amber14/tip3p.xml", "tip4pew": "amber14/tip4pew.xml"}


@dataclass(frozen=True)
class Cluster:
    """The ions (amber14's residue names), the water model, and whether the
    residues keep the force field's names or are named POS, NEG and WAT."""

    ions: tuple[str, ...]
    water: str = "tip3p"
    keep_names: bool = True
    tleap_names: bool = False  # the names of AMBER's tleap in place of amber14's
    residues: int | None = None  # a cluster of that many residues placed at random
    seed: int = 1  # of the random placement


EXAMPLES = {
    "kf-water": Cluster(("K", "F"), keep_names=False),
    "nacl-water": Cluster(("NA", "CL"), keep_names=False),
    "mgcl2-water": Cluster(("MG", "CL", "CL")),
    "nacl-tip4pew": Cluster(("NA", "CL"), water="tip4pew"),
    "nacl-tleap": Cluster(("NA", "CL"), tleap_names=True),
    "cacl2-tleap": Cluster(("CA", "CL", "CL"), tleap_names=True),
}
# AMBER's tleap names the monovalent ions with their sign and water WAT; the
# divalent ions keep the symbol, as amber14 names them.
TLEAP_NAMES = {"LI": "Li+", "NA": "Na+", "K": "K+", "F": "F-", "CL": "Cl-", "BR": "Br-", "HOH": "WAT"}
# How far an ion's charge may lie from the +1 or -1 that ionmbe gives POS
# and NEG (in e), as ionmbe-prepare takes it.
TOLERANCE = 0.02


class Refused(Exception):
    """An ion pair that the names POS and NEG would compute wrongly."""


# Starting positions in angstrom, by the number of ions. Two: the ion pair
# along x, two waters turning their oxygen to the cation and two turning a
# hydrogen to the anion. Three: the first ion in an octahedron of six waters
# (oxygens 2.1 from it), the other two beyond the faces of the octahedron.
def _octahedron() -> list[tuple[tuple[float, float, float], ...]]:
    waters = []
    for axis in range(3):
        for sign in (1.0, -1.0):

            def at(along: float, across: float) -> tuple[float, float, float]:
                p = [0.0, 0.0, 0.0]
                p[axis] = sign * along
                p[(axis + 1) % 3] = across
                return (p[0], p[1], p[2])

            waters.append((at(2.1, 0.0), at(2.7, 0.75), at(2.7, -0.75)))
    return waters


LAYOUTS = {
    2: (
        ((0.0, 0.0, 0.0), (2.7, 0.0, 0.0)),
        [
            ((-1.2, 2.4, 0.0), (-1.9, 3.0, 0.3), (-0.6, 2.9, -0.6)),
            ((-1.2, -2.4, 0.0), (-1.9, -3.0, -0.3), (-0.6, -2.9, 0.6)),
            ((4.0, 1.8, 1.2), (3.4, 1.1, 0.8), (4.8, 1.3, 1.4)),
            ((4.0, -1.8, -1.2), (3.4, -1.1, -0.8), (4.8, -1.3, -1.4)),
        ],
    ),
    3: (((0.0, 0.0, 0.0), (2.9, 2.9, 2.9), (-2.9, -2.9, -2.9)), _octahedron()),
}


def build_topology(cluster: Cluster) -> tuple[app.Topology, unit.Quantity]:
    """An ion is a residue of one atom, named as its amber14 template; a water
    is O, H1, H2 (and, for TIP4P-Ew, its extra point, added by minimise)."""
    ion_positions, waters = LAYOUTS[len(cluster.ions)]
    top = app.Topology()
    chain = top.addChain("A")
    positions = list(ion_positions)
    for name in cluster.ions:
        res = top.addResidue(name, chain)
        top.addAtom(name, app.Element.getBySymbol(name.capitalize()), res)
    for water in waters:
        res = top.addResidue("HOH", chain)
        o = top.addAtom("O", app.element.oxygen, res)
        h1 = top.addAtom("H1", app.element.hydrogen, res)
        h2 = top.addAtom("H2", app.element.hydrogen, res)
        top.addBond(o, h1)
        top.addBond(o, h2)
        positions.extend(water)
    return top, unit.Quantity([mm.Vec3(*p) for p in positions], unit.angstrom)


# A TIP3P water's atoms about its oxygen (angstrom), turned at random in a
# cluster; the residues' centres at least CLOSEST apart, in a sphere that
# holds VOLUME per residue (cubic angstrom), loose enough to fill at random.
WATER_SHAPE = ((0.0, 0.0, 0.0), (0.9572, 0.0, 0.0), (-0.2400, 0.9266, 0.0))
CLOSEST, VOLUME = 3.0, 45.0


def cluster_residues(residues: int) -> list[str]:
    """The residue names of a cluster of residues: the ion pairs first, cation
    then anion, then the waters."""
    pairs = max(1, round(residues / 7))
    return ["POS", "NEG"] * pairs + ["HOH"] * (residues - 2 * pairs)


def random_rotation(rng: np.random.Generator) -> np.ndarray:
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q *= np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def random_centres(count: int, rng: np.random.Generator) -> np.ndarray:
    radius = (3 * count * VOLUME / (4 * math.pi)) ** (1 / 3)
    points: list[np.ndarray] = []
    while len(points) < count:
        p = rng.uniform(-radius, radius, 3)
        if np.linalg.norm(p) <= radius and all(np.linalg.norm(p - q) >= CLOSEST for q in points):
            points.append(p)
    return np.array(points)


def cluster_topology(cluster: Cluster) -> tuple[app.Topology, unit.Quantity]:
    """A cluster of cluster.residues residues (at least two): the residue
    names of cluster_residues, each residue at a random centre, each water
    turned at random."""
    cation, anion = cluster.ions
    rng = np.random.default_rng(cluster.seed)
    names = cluster_residues(cluster.residues)
    top = app.Topology()
    chain = top.addChain("A")
    positions = []
    for name, centre in zip(names, random_centres(len(names), rng)):
        if name == "HOH":
            res = top.addResidue("HOH", chain)
            o = top.addAtom("O", app.element.oxygen, res)
            top.addBond(o, top.addAtom("H1", app.element.hydrogen, res))
            top.addBond(o, top.addAtom("H2", app.element.hydrogen, res))
            positions.extend(centre + np.array(WATER_SHAPE) @ random_rotation(rng).T)
        else:
            ion = cation if name == "POS" else anion
            top.addAtom(ion, app.Element.getBySymbol(ion.capitalize()), top.addResidue(ion, chain))
            positions.append(centre)
    return top, unit.Quantity([mm.Vec3(*map(float, p)) for p in positions], unit.angstrom)


def minimise(top: app.Topology, positions: unit.Quantity, water: str) -> tuple[app.Topology, mm.System, unit.Quantity]:
    ff = app.ForceField("amber14-all.xml", WATER_MODELS[water])
    if water != "tip3p":  # the water model's extra points, placed by the model
        modeller = app.Modeller(top, positions)
        modeller.addExtraParticles(ff)
        top, positions = modeller.topology, modeller.positions
    system = ff.createSystem(top, nonbondedMethod=app.NoCutoff, constraints=None, rigidWater=False)
    integrator = mm.VerletIntegrator(1.0 * unit.femtoseconds)
    context = mm.Context(system, integrator, mm.Platform.getPlatformByName("Reference"))
    context.setPositions(positions)
    mm.LocalEnergyMinimizer.minimize(context, 1e-3, 0)
    context.computeVirtualSites()
    state = context.getState(getPositions=True, getEnergy=True)
    print("minimised energy:", state.getPotentialEnergy(), file=sys.stderr)
    return top, system, state.getPositions()


def write_pdb_with_atom_records(struct: parmed.Structure, path: str) -> None:
    # ParmEd writes ions and waters as HETATM; ionmbe reads ATOM records only.
    text = io.StringIO()
    struct.save(text, format="pdb")
    with open(path, "w") as out:
        for line in text.getvalue().splitlines(keepends=True):
            if line.startswith("HETATM"):
                line = "ATOM  " + line[6:]
            out.write(line)


def build(cluster: Cluster) -> parmed.Structure:
    if cluster.residues is None:
        top, positions = build_topology(cluster)
    else:
        top, positions = cluster_topology(cluster)
    top, system, minimised = minimise(top, positions, cluster.water)
    struct = parmed.openmm.load_topology(top, system, xyz=minimised)
    if cluster.tleap_names:
        for res in struct.residues:
            res.name = TLEAP_NAMES.get(res.name, res.name)
    if cluster.keep_names:
        return struct
    cation, anion = cluster.ions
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


def build_into(cluster: Cluster, directory: str) -> int:
    """Builds a cluster that is not one of the examples; 2 when it cannot be."""
    what = f"the ions {' '.join(cluster.ions)}"
    try:
        struct = build(cluster)
    except Refused as e:
        print(f"build.py: cannot build {what}: {e}", file=sys.stderr)
        return 2
    except Exception as e:  # OpenMM's for a residue without exactly one template
        print(f"build.py: cannot build {what}: {e!r}", file=sys.stderr)
        return 2
    save(struct, directory)
    return 0


def ions_cluster(argv: list[str]) -> tuple[Cluster, str]:
    p = argparse.ArgumentParser(prog="build.py", description="A cluster of two or three ions in water.")
    p.add_argument("--ions", nargs="+", required=True, metavar="ION", help="amber14's residue names of the ions")
    p.add_argument("--water", choices=WATER_MODELS, default="tip3p", help="the water model (default: tip3p)")
    p.add_argument(
        "-o", "--output", dest="directory", required=True, metavar="DIRECTORY", help="where to write the three files"
    )
    args = p.parse_args(argv)
    if len(args.ions) not in LAYOUTS:
        p.error(f"expected two or three ions, found {len(args.ions)}")
    return Cluster(tuple(args.ions), args.water), args.directory


def options(argv: list[str]) -> tuple[int | None, int, list[str]]:
    """(--residues N, --seed S, the other arguments); raises ValueError for
    an option without a whole number, or fewer than two residues."""
    residues, seed, rest = None, 1, []
    words = iter(argv)
    for word in words:
        if word in ("--residues", "--seed"):
            value = next(words, "")
            if not value.isdigit():
                raise ValueError(f"{word} needs a whole number, found {value or 'nothing'}")
            residues, seed = (int(value), seed) if word == "--residues" else (residues, int(value))
        else:
            rest.append(word)
    if residues is not None and residues < 2:
        raise ValueError(f"--residues needs at least 2 (one cation, one anion), found {residues}")
    return residues, seed, rest


def residues_cluster(argv: list[str]) -> int:
    try:
        residues, seed, argv = options(argv)
    except ValueError as e:
        print(f"build.py: {e}", file=sys.stderr)
        return 2
    if residues is None or len(argv) != 3:
        print(f"build.py: --residues builds CATION ANION DIRECTORY, found {' '.join(argv)}", file=sys.stderr)
        return 2
    cation, anion, directory = argv
    return build_into(Cluster((cation, anion), keep_names=False, residues=residues, seed=seed), directory)


def main(argv: list[str]) -> int:
    if "--residues" in argv or "--seed" in argv:
        return residues_cluster(argv)
    if any(arg.startswith("--") for arg in argv):
        cluster, directory = ions_cluster(argv)
        return build_into(cluster, directory)
    if len(argv) == 3 and not set(argv) <= EXAMPLES.keys():
        cation, anion, directory = argv
        return build_into(Cluster((cation, anion), keep_names=False), directory)
    unknown = [name for name in argv if name not in EXAMPLES]
    if unknown:
        print(
            f"build.py: expected example names ({', '.join(EXAMPLES)}), CATION ANION DIRECTORY or "
            f"--ions ION... -o DIRECTORY, found {' '.join(argv)}",
            file=sys.stderr,
        )
        return 2
    for name in argv or EXAMPLES:
        save(build(EXAMPLES[name]), os.path.join(HERE, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

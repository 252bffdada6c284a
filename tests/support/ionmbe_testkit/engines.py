"""One small periodic system, two ions and some 60 waters (TIP3P or
TIP4P-Ew), written in the files of every MD engine ionmbe-prepare reads,
as each engine's user would have them:

- AMBER: box.prmtop and box.rst7, saved by ParmEd from the OpenMM system;
- GROMACS: topol.top, which includes the amber99sb-ildn force field of
  GROMACS's share/top, conf.gro, topol.tpr made by gmx grompp, and md.xtc
  and md.trr, a few steps of gmx mdrun (its frames every 0.02 ps);
- CHARMM/NAMD: box.psf written by ParmEd, and the coordinates as box.crd
  (CHARMM card), box.pdb, box.coor (NAMD binary) and box.dcd (a trajectory
  of the atoms jiggled, frame K at CHARMM_TIMES[K-1], with its unit cell);
- OpenMM: system.xml (XmlSerializer), box.pdb or box.cif as its topology
  (PDBFile, PDBxFile, with the box) and md.dcd (the file of OpenMM's DCD reporter, the frames
  of box.dcd at OPENMM_TIMES, with the unit cell).

The Na+ (residue 1) lies near the middle of the box and the Cl- (residue 2)
touches it; every other atom is put into the box on its own, so waters are
split across its faces as engines write them. A TIP4P-Ew water's extra
point is placed where both engines construct it, so GROMACS leaves it there.
"""
import os
import random
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

import numpy as np

from ionmbe_tools.console import quietly

with quietly():
    import xdrlib  # noqa: F401
    import MDAnalysis
    import openmm
    import openmm.app as app
    import openmm.unit as unit
    import parmed

WATERS = {"tip3p": "amber14/tip3p.xml", "tip4pew": "amber14/tip4pew.xml"}
BOX_NM = 1.32
# The extra point of TIP4P-Ew: this share of each H's position from the O,
# in OpenMM (amber14/tip4pew.xml) as in GROMACS (tip4pew.itp).
TIP4PEW_WEIGHT = 0.106676721
# The CHARMM/NAMD and OpenMM trajectories: their frames' times, ps (a
# CHARMM DCD written by MDAnalysis starts at 0, OpenMM's reporter after its
# first interval).
CHARMM_TIMES = (0.0, 2.0, 4.0, 6.0)
OPENMM_TIMES = (2.0, 4.0, 6.0, 8.0)
# gmx mdrun: a frame every 10 steps of 2 fs.
MDP = """integrator = md
dt = 0.002
nsteps = 40
nstxout-compressed = 10
nstxout = 10
cutoff-scheme = Verlet
rlist = 0.6
rcoulomb = 0.6
rvdw = 0.6
coulombtype = PME
tcoupl = no
continuation = yes
"""
GMX_TIMES = (0.0, 0.02, 0.04, 0.06, 0.08)
GROMACS_NAMES = {"O": "OW", "H1": "HW1", "H2": "HW2", "M": "MW"}


@dataclass
class EngineFiles:
    directory: str
    water: str
    atoms: int = 0
    residues: int = 0
    paths: dict[str, str] = field(default_factory=dict)

    def __getitem__(self, name: str) -> str:
        return self.paths[name]


def gmx() -> str | None:
    return shutil.which("gmx")


def openmm_system(water: str):
    """The topology, positions (nm) and OpenMM system of the box."""
    topology = app.Topology()
    chain = topology.addChain()
    for name, symbol in (("NA", "Na"), ("CL", "Cl")):
        residue = topology.addResidue(name, chain)
        topology.addAtom(name, app.Element.getBySymbol(symbol), residue)
    random.seed(16)
    forcefield = app.ForceField("amber14-all.xml", WATERS[water])
    modeller = app.Modeller(topology, [openmm.Vec3(0, 0, 0), openmm.Vec3(0.28, 0, 0)] * unit.nanometer)
    modeller.addSolvent(forcefield, model=water, boxSize=openmm.Vec3(BOX_NM, BOX_NM, BOX_NM) * unit.nanometer)
    xyz = np.array(modeller.positions.value_in_unit(unit.nanometer))
    xyz += BOX_NM * 0.45 - xyz[0]
    if water == "tip4pew":
        for residue in list(modeller.topology.residues())[2:]:
            o, h1, h2, m = (a.index for a in residue.atoms())
            xyz[m] = xyz[o] + TIP4PEW_WEIGHT * (xyz[h1] - xyz[o]) + TIP4PEW_WEIGHT * (xyz[h2] - xyz[o])
    xyz = np.mod(xyz, BOX_NM)
    system = forcefield.createSystem(
        modeller.topology, nonbondedMethod=app.PME, nonbondedCutoff=0.6 * unit.nanometer, rigidWater=False
    )
    return modeller.topology, xyz, system


def write_gro(path: str, structure, xyz_nm: np.ndarray) -> None:
    lines = ["NaCl in water", f"{len(structure.atoms):5d}"]
    for i, atom in enumerate(structure.atoms):
        water = atom.residue.name == "HOH"
        residue = "SOL" if water else atom.residue.name
        name = GROMACS_NAMES.get(atom.name, atom.name) if water else atom.name
        x, y, z = xyz_nm[i]
        lines.append(f"{atom.residue.idx + 1:5d}{residue:<5}{name:>5}{i + 1:5d}{x:8.3f}{y:8.3f}{z:8.3f}")
    lines.append(f"{BOX_NM:10.5f}{BOX_NM:10.5f}{BOX_NM:10.5f}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_top(path: str, water: str, waters: int) -> None:
    with open(path, "w") as f:
        f.write(
            '#include "amber99sb-ildn.ff/forcefield.itp"\n'
            f'#include "amber99sb-ildn.ff/{water}.itp"\n'
            '#include "amber99sb-ildn.ff/ions.itp"\n\n'
            "[ system ]\nNaCl in water\n\n"
            f"[ molecules ]\nNA 1\nCL 1\nSOL {waters}\n"
        )


def run_gromacs(directory: str) -> None:
    """topol.tpr from topol.top and conf.gro, then md.xtc and md.trr."""
    with open(os.path.join(directory, "md.mdp"), "w") as f:
        f.write(MDP)
    for command in (
        ["grompp", "-f", "md.mdp", "-c", "conf.gro", "-p", "topol.top", "-o", "topol.tpr", "-maxwarn", "2"],
        ["mdrun", "-s", "topol.tpr", "-deffnm", "md", "-nt", "1"],
    ):
        done = subprocess.run([gmx(), "-quiet", *command], cwd=directory, capture_output=True, text=True)
        if done.returncode:
            raise RuntimeError(f"gmx {command[0]} failed: {done.stderr[-2000:]}")


def write_namd_coor(path: str, xyz_angstrom: np.ndarray) -> None:
    """NAMD's binary coordinates: the atom count, then x, y, z of each atom
    as doubles, little-endian."""
    with open(path, "wb") as f:
        f.write(np.int32(len(xyz_angstrom)).tobytes())
        f.write(np.asarray(xyz_angstrom, dtype="<f8").tobytes())


def jiggled(xyz_angstrom: np.ndarray, count: int) -> list[np.ndarray]:
    """Frame 1 the positions, each later one jiggled and put into the box."""
    rng = np.random.default_rng(7)
    box = BOX_NM * 10
    return [xyz_angstrom] + [
        np.mod(xyz_angstrom + rng.normal(0.0, 0.1, xyz_angstrom.shape), box) for _ in range(count - 1)
    ]


def write_charmm_dcd(path: str, structure, frames: list[np.ndarray], box: bool = True) -> None:
    """The frames, each with the unit cell unless box is False."""
    dt = CHARMM_TIMES[1] - CHARMM_TIMES[0]
    universe = MDAnalysis.Universe.empty(len(structure.atoms), trajectory=True)
    with quietly(), MDAnalysis.Writer(path, n_atoms=len(structure.atoms), dt=dt, nstart=0) as w:
        for xyz in frames:
            universe.atoms.positions = xyz
            universe.dimensions = [BOX_NM * 10] * 3 + [90.0] * 3 if box else None
            w.write(universe)


def write_openmm_dcd(path: str, topology, frames: list[np.ndarray]) -> None:
    """OpenMM's DCD reporter's file: frame K after K * 1000 steps of 2 fs."""
    with open(path, "wb") as f:
        dcd = app.DCDFile(f, topology, 0.002 * unit.picoseconds, firstStep=1000, interval=1000)
        for xyz in frames:
            dcd.writeModel(xyz * unit.angstrom, periodicBoxVectors=topology.getPeriodicBoxVectors())


def build(directory: str, water: str = "tip3p", gromacs: bool = True) -> EngineFiles:
    """The box in every engine's files, in directory."""
    topology, xyz_nm, system = openmm_system(water)
    files = EngineFiles(directory, water)
    path = files.paths
    for name in ("box.prmtop", "box.rst7", "box.psf", "box.crd", "box.pdb", "box.coor", "box.dcd"):
        path[name] = os.path.join(directory, name)
    with quietly():
        structure = parmed.openmm.load_topology(topology, system, xyz=xyz_nm * 10)
        structure.save(path["box.prmtop"], format="amber", overwrite=True)
        structure.save(path["box.rst7"], format="rst7", overwrite=True)
        structure.save(path["box.psf"], format="psf", overwrite=True)
        structure.save(path["box.crd"], format="charmmcrd", overwrite=True)
    files.atoms, files.residues = len(structure.atoms), len(structure.residues)
    path["box.cif"] = os.path.join(directory, "box.cif")
    for name, writer in (("box.pdb", app.PDBFile), ("box.cif", app.PDBxFile)):
        with open(path[name], "w") as f:
            writer.writeFile(topology, xyz_nm * unit.nanometer, f)
    write_namd_coor(path["box.coor"], xyz_nm * 10)
    frames = jiggled(xyz_nm * 10, len(CHARMM_TIMES))
    write_charmm_dcd(path["box.dcd"], structure, frames)
    path["system.xml"] = os.path.join(directory, "system.xml")
    with open(path["system.xml"], "w") as f:
        f.write(openmm.XmlSerializer.serialize(system))
    path["md.dcd"] = os.path.join(directory, "md.dcd")
    write_openmm_dcd(path["md.dcd"], topology, frames)
    for name in ("topol.top", "conf.gro", "topol.tpr", "md.xtc", "md.trr"):
        path[name] = os.path.join(directory, name)
    write_top(path["topol.top"], water, files.residues - 2)
    write_gro(path["conf.gro"], structure, xyz_nm)
    if gromacs:
        run_gromacs(directory)
    return files


def build_in_temp(water: str) -> EngineFiles:
    return build(tempfile.mkdtemp(prefix=f"engines-{water}-"), water, gromacs=gmx() is not None)

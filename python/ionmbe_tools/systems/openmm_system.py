"""OpenMM systems: a System serialised with XmlSerializer (system.xml) and
its topology as PDB or PDBx. The charges are the NonbondedForce's, the
elements the topology's, and a virtual site (a TIP4P water's M) is an
extra point."""
from typing import Optional

from .. import console
from ..console import Refused
from ..cut.inputs import reason
from ..cut.libraries import np, parmed
from . import formats, structures
from .structures import AtomRecord

with console.quietly():
    import openmm
    import openmm.app as app
    import openmm.unit as unit


def read_system(path: str) -> "openmm.System":
    problem = None
    try:
        with open(path) as f:
            system = openmm.XmlSerializer.deserialize(f.read())
    except Exception as e:
        problem = f"OpenMM cannot read it ({reason(e)})"
    else:
        if not isinstance(system, openmm.System):
            problem = f"found a serialised {type(system).__name__}"
    if problem:
        raise Refused(f"{path}: expected an OpenMM System serialised with XmlSerializer; {problem}")
    return system


def read_pdb(path: str) -> tuple["app.Topology", np.ndarray, Optional[np.ndarray]]:
    """The topology, positions (angstrom) and box (a, b, c, alpha, beta,
    gamma; None without one) of a PDB or PDBx file."""
    fmt = formats.coordinates_format(path)
    if fmt not in ("PDB", "PDBX"):
        raise Refused(f"{path}: expected the topology of the OpenMM system as PDB or PDBx")
    try:
        with console.quietly():
            pdb = (app.PDBFile if fmt == "PDB" else app.PDBxFile)(path)
    except Exception as e:
        raise Refused(
            f"{path}: expected a {formats.COORDINATE_NAMES[fmt]} topology; OpenMM cannot read it ({reason(e)})"
        )
    xyz = np.array(pdb.getPositions(asNumpy=True).value_in_unit(unit.angstrom), dtype=np.float64)
    vectors = pdb.topology.getPeriodicBoxVectors()
    return pdb.topology, xyz, None if vectors is None else box_of(vectors)


def box_of(vectors) -> np.ndarray:
    """a, b, c (angstrom), alpha, beta, gamma (degrees) of box vectors."""
    with console.quietly():
        lengths, angles = parmed.geometry.box_vectors_to_lengths_and_angles(*vectors)
    return np.array([x.value_in_unit(unit.angstrom) for x in lengths] + [x.value_in_unit(unit.degree) for x in angles])


def nonbonded_force(system: "openmm.System", path: str) -> "openmm.NonbondedForce":
    for force in system.getForces():
        if isinstance(force, openmm.NonbondedForce):
            return force
    raise Refused(f"{path}: expected an OpenMM System with a NonbondedForce, which holds the charges; found none")


def bare(topology: "app.Topology", system: "openmm.System", force: "openmm.NonbondedForce") -> "parmed.Structure":
    """The atoms, residues, charges and masses of the system, no parameter."""
    records = []
    for atom in topology.atoms():
        charge = force.getParticleParameters(atom.index)[0].value_in_unit(unit.elementary_charge)
        mass = system.getParticleMass(atom.index).value_in_unit(unit.dalton)
        number = atom.element.atomic_number if atom.element is not None else 0
        records.append(AtomRecord(atom.name, atom.name, charge, mass, number, atom.residue.name, atom.residue.index))
    bonds = [(a.index, b.index) for a, b in topology.bonds()]
    return structures.bare_structure(records, bonds)


def read_openmm(path: str, structure_path: str) -> "parmed.amber.AmberParm":
    """The system of path with the topology of structure_path."""
    system = read_system(path)
    topology, xyz, box = read_pdb(structure_path)
    if topology.getNumAtoms() != system.getNumParticles():
        raise Refused(
            f"{structure_path}: holds {topology.getNumAtoms()} atoms, expected the "
            f"{system.getNumParticles()} particles of {path}"
        )
    force = nonbonded_force(system, path)
    with console.quietly():
        try:
            structure = parmed.openmm.load_topology(topology, system, xyz=xyz)
        except Exception:
            structure = bare(topology, system, force)
    for atom in structure.atoms:
        if system.isVirtualSite(atom.idx):
            atom.atomic_number = 0
    # The box tells ionmbe-prepare that the system is periodic: a frame
    # without one is refused. The frames' own boxes are cut with.
    structure.box = None
    if system.usesPeriodicBoundaryConditions():
        structure.box = box if box is not None else box_of(system.getDefaultPeriodicBoxVectors())
    return structures.amber_of(structure, path)

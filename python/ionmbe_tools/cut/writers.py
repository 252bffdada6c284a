"""The files of a cluster, written into the scratch directory: ionic.prmtop
(the system's topology stripped to the cut, as an AMBER topology),
ionic.inpcrd, ionic_min.pdb (ATOM records in the columns ionmbe reads) and
selection.tsv, which traces every residue back to the simulation."""
from __future__ import annotations

import contextlib
import os
from collections.abc import Iterator, Sequence

from .. import console, program
from ..console import Failed
from ..publish import SELECTION
from .libraries import np, parmed
from .residues import ClusterResidue


def one_line(text: str, width: int = 80) -> str:
    """text as the title line of a file: printable ASCII only, at most width
    columns. A line break would start another line, and readers take the
    lines that follow the title by their number."""
    return "".join(c if " " <= c <= "~" else "?" for c in text)[:width]


def pdb_atom_name(name: str, element: str) -> str:
    """Columns 13-16: a name of one-letter element shorter than four
    characters starts in column 14, as the PDB format writes it."""
    return f" {name:<3}" if len(name) < 4 and len(element) == 1 else f"{name:<4.4}"


def pdb_record(
    serial: int, atom_name: str, residue: ClusterResidue, xyz: Sequence[float], element: str, formal: str = ""
) -> str:
    """An ATOM record; formal is the formal charge of columns 79-80 ("2+"),
    or blank."""
    return (
        f"ATOM  {serial:5d} {pdb_atom_name(atom_name, element)} {residue.name:>3.3} "
        f"A{residue.number:4d}    {xyz[0]:8.3f}{xyz[1]:8.3f}{xyz[2]:8.3f}"
        f"{1.0:6.2f}{0.0:6.2f}          {element.upper():>2}{formal}"
    )


def element_symbol(atom: parmed.Atom) -> str:
    """The element of a topology atom; EP for an extra point, as ParmEd
    writes it; blank for an atom of no known element."""
    if atom.atomic_number == 0:
        return "EP"
    return parmed.periodic_table.Element[atom.atomic_number] if atom.atomic_number > 0 else ""


def write_structure(
    path: str, parm: parmed.amber.AmberParm, cluster: list[ClusterResidue], positions: np.ndarray
) -> None:
    lines = []
    for residue, topology_residue in zip(cluster, parm.residues):
        for n, atom in enumerate(topology_residue.atoms):
            formal = program.formal_charge_field(residue.formal_charge) if n == 0 and residue.formal_charge else ""
            lines.append(
                pdb_record(len(lines) + 1, atom.name, residue, positions[atom.idx], element_symbol(atom), formal)
            )
    with open(path, "w") as out:
        out.write("\n".join(lines + ["END"]) + "\n")


def write_selection(path: str, cluster: list[ClusterResidue]) -> None:
    with open(path, "w") as out:
        out.write(
            "residue\toriginal_residue\toriginal_name\tname\tcharge\tnet_charge\tatoms\tdistance\tscale\tcharges\n"
        )
        for r in cluster:
            distance = "-" if r.distance is None else f"{r.distance:.3f}"
            out.write(
                f"{r.number}\t{r.original}\t{r.original_name}\t{r.name}\t{r.charge:+.4f}\t{r.net_charge}\t"
                f"{r.atoms}\t{distance}\t{r.scale:g}\t{r.charges_held}\n"
            )


def write_cluster(
    directory: str,
    parm: parmed.amber.AmberParm,
    chosen: np.ndarray,
    cluster: list[ClusterResidue],
    positions: np.ndarray,
    title: str,
) -> None:
    """The three inputs of ionmbe. The topology is the system's with every
    other atom stripped, in place, so that its parameter tables are rebuilt
    for the atoms kept, and without the box."""
    keep = np.zeros(len(parm.atoms), dtype=bool)
    for index in chosen:
        keep[[a.idx for a in parm.residues[int(index)].atoms]] = True
    parm.strip(~keep)
    parm.box = None
    for residue, topology_residue in zip(cluster, parm.residues):
        topology_residue.name = residue.name
        if residue.restored:
            restore_charges(topology_residue, residue.scale)
    parm = amber_layout(parm)
    title = one_line(title)
    parm.parm_data["TITLE"] = [title]
    kept = positions[keep]
    with written(directory, program.TOPOLOGY) as path:
        parm.save(path, format="amber", overwrite=True)
    restart = parmed.amber.Rst7(natom=len(kept), title=title)
    restart.coordinates = kept
    with written(directory, program.COORDINATES) as path:
        restart.write(path)
    with written(directory, program.STRUCTURE) as path:
        write_structure(path, parm, cluster, kept)


def restore_charges(residue: parmed.Residue, scale: float) -> None:
    """The residue's charges as the force field scaled them, divided by the
    scale: whole again, as the other fragments' jobs and the double-counting
    term then see them."""
    for atom in residue.atoms:
        atom.charge /= scale


def write_selection_table(directory: str, cluster: list[ClusterResidue]) -> None:
    """selection.tsv, once ionmbe's plan has given the net charges."""
    with written(directory, SELECTION) as path:
        write_selection(path, cluster)


def amber_layout(parm: parmed.amber.AmberParm) -> parmed.amber.AmberParm:
    """The topology as ionmbe reads it. A CHARMM topology saved by ParmEd
    (chamber) holds its charges in other units and sections of its own:
    its cluster is written as an AMBER topology of the same atoms, charges,
    bonds, angles and dihedrals, without the terms that only CHARMM has
    (Urey-Bradley, impropers, CMAP), which ionmbe does not read."""
    if not isinstance(parm, parmed.amber.ChamberParm):
        return parm
    structure = parm.copy(parmed.Structure)
    for terms in ("urey_bradleys", "impropers", "cmaps"):
        del getattr(structure, terms)[:]
        del getattr(structure, terms[:-1] + "_types")[:]
    with console.quietly():
        return parmed.amber.AmberParm.from_structure(structure)


@contextlib.contextmanager
def written(directory: str, name: str) -> Iterator[str]:
    """The path of a file of the cluster in the scratch directory; a failure
    to write it (a full $TMPDIR) names it, as the libraries' errors may not."""
    path = os.path.join(directory, name)
    try:
        yield path
    except OSError as e:
        raise Failed(f"{path}: cannot write the cluster's {name} ({e.strerror or e}); nothing was written")

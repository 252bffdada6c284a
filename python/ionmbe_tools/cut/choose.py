"""The residues of the cut: the centre, each residue made whole and placed
at its image nearest the centre, their distances from it, and the cut by
--radius, --nearest or --all within the reach of the periodic box and the
tables of ionmbe."""
from __future__ import annotations

import argparse
import math
from dataclasses import dataclass
from typing import Optional

from ..console import Refused
from .inputs import Frame
from .libraries import cKDTree, minimize_vectors, np, parmed, triclinic_vectors

# What ionmbe's tables hold.
MAX_RESIDUES, MAX_ATOMS = 200, 9999


@dataclass
class Residues:
    """The residues of the system: each a run of atoms in topology order."""

    first: np.ndarray  # the index of each residue's first atom
    size: np.ndarray  # its atom count

    @classmethod
    def of(cls, parm: parmed.amber.AmberParm) -> "Residues":
        first = np.array([r.atoms[0].idx for r in parm.residues])
        return cls(first, np.diff(np.append(first, len(parm.atoms))))

    def of_atom(self) -> np.ndarray:
        return np.repeat(np.arange(len(self.first)), self.size)


def centre_point(positions: np.ndarray, box: np.ndarray, centre: np.ndarray) -> np.ndarray:
    """The mean of the centre's atoms, taken whole around its first atom."""
    first = positions[centre[0]]
    return (first + minimize_vectors(positions[centre] - first, box)).mean(axis=0)


def place_near_centre(frame: Frame, residues: Residues, centre: Optional[np.ndarray]) -> tuple[np.ndarray, float]:
    """The positions with every residue whole, each atom at the image nearest
    its residue's first atom, and with a centre each residue moved by the box
    vectors that bring its first atom nearest the centre point; and the
    spread of the centre: how far its atoms lie from that point."""
    if frame.box is None:
        return frame.positions.copy(), 0.0
    first_of_atom = residues.first[residues.of_atom()]
    anchor = frame.positions[first_of_atom]
    whole = anchor + minimize_vectors(frame.positions - anchor, frame.box)
    if centre is None:
        return whole, 0.0
    point = centre_point(frame.positions, frame.box, centre)
    offset = whole[first_of_atom] - point
    placed = whole + minimize_vectors(offset, frame.box) - offset
    return placed, float(np.linalg.norm(placed[centre] - point, axis=1).max())


def residue_distances(positions: np.ndarray, residues: Residues, centre: np.ndarray) -> np.ndarray:
    """Each residue's shortest distance from an atom of the centre."""
    nearest, _ = cKDTree(positions[centre]).query(positions)
    return np.minimum.reduceat(nearest, residues.first)


def fitting_cut(distances: np.ndarray, residues: Residues) -> tuple[float, int]:
    """The largest radius (to 0.001 angstrom) and residue count that fit
    ionmbe's tables, nearest residues first."""
    order = np.argsort(distances, kind="stable")
    atoms = np.cumsum(residues.size[order])
    count = int(min(MAX_RESIDUES, np.searchsorted(atoms, MAX_ATOMS, side="right")))
    if count == len(order):
        return math.inf, count
    limit = distances[order[count]]
    radius = math.floor(limit * 1000) / 1000
    if radius >= limit:
        radius -= 0.001
    return radius, count


def half_width(box: np.ndarray) -> float:
    """Half the smallest distance between opposite faces of the box: a
    residue farther from the centre may be nearer in another image."""
    a, b, c = triclinic_vectors(box).astype(np.float64)
    volume = abs(np.dot(a, np.cross(b, c)))
    return min(volume / np.linalg.norm(np.cross(u, v)) for u, v in ((b, c), (c, a), (a, b))) / 2


@dataclass
class Centre:
    """The centre's atoms, and with --of the residues the nearest are taken among."""

    atoms: np.ndarray
    residues: np.ndarray  # the indices of the residues of its atoms
    among: Optional[np.ndarray] = None  # with --of: whether each residue has an atom in its selection


def nearest_of(options: argparse.Namespace, distances: np.ndarray, centre: Centre) -> tuple[np.ndarray, str]:
    """The centre's residues and the --nearest N residues of --of besides them."""
    what = f"--nearest {options.nearest} --of '{options.of}'"
    candidates = centre.among.copy()
    candidates[centre.residues] = False
    found = np.flatnonzero(candidates)
    if options.nearest > len(found):
        raise Refused(f"{what}: {options.topology} has only {len(found)} such residues besides the centre's")
    nearest = found[np.argsort(distances[found], kind="stable")[: options.nearest]]
    return np.union1d(centre.residues, nearest), what


def cut_residues(
    options: argparse.Namespace, distances: Optional[np.ndarray], count: int, centre: Optional[Centre]
) -> tuple[np.ndarray, str]:
    """The residues of the cut, in topology order, and the option that chose them."""
    if options.all:
        return np.arange(count), f"{options.topology} (--all)"
    if options.radius is not None:
        return np.flatnonzero(distances <= options.radius), f"--radius {options.radius:g}"
    if centre.among is not None:
        return nearest_of(options, distances, centre)
    if options.nearest > count:
        raise Refused(f"--nearest {options.nearest}: {options.topology} has only {count} residues")
    return np.sort(np.argsort(distances, kind="stable")[: options.nearest]), f"--nearest {options.nearest}"


def check_reach(what: str, cut: float, spread: float, box: np.ndarray) -> None:
    """Each residue is taken at its image nearest the centre point: a cut
    that reaches farther from it than half the box may miss a residue that
    is near one of the centre's atoms in another image. It reaches cut
    from the centre's atoms, and they lie up to spread from the point."""
    reach = cut + spread
    if reach > half_width(box):
        spread_note = f"; the centre's atoms lie up to {spread:.3f} angstrom from their middle" if spread else ""
        raise Refused(
            f"{what} reaches {reach:.3f} angstrom from the centre, past half the "
            f"width of the periodic box ({half_width(box):.3f}){spread_note}"
        )


def check_size(what: str, chosen: np.ndarray, distances: Optional[np.ndarray], residues: Residues) -> None:
    """A cut must fit ionmbe's tables; the refusal says which cut would."""
    atoms = int(residues.size[chosen].sum())
    if len(chosen) <= MAX_RESIDUES and atoms <= MAX_ATOMS:
        return
    problem = (
        f"{what} holds {len(chosen)} residues and {atoms} atoms; ionmbe takes at most "
        f"{MAX_RESIDUES} residues and {MAX_ATOMS} atoms"
    )
    if distances is None:
        raise Refused(f"{problem}; cut it with --centre and --radius")
    radius, count = fitting_cut(distances, residues)
    raise Refused(
        f"{problem}; --radius {radius:.3f} fits ({int((distances <= radius).sum())} residues), or --nearest {count}"
    )


def choose(
    options: argparse.Namespace,
    distances: Optional[np.ndarray],
    residues: Residues,
    box: Optional[np.ndarray],
    spread: float,
    centre: Optional[Centre],
) -> np.ndarray:
    """The residues of the cut, in topology order."""
    chosen, what = cut_residues(options, distances, len(residues.first), centre)
    if box is not None and not options.all:
        check_reach(what, options.radius if options.radius is not None else distances[chosen].max(), spread, box)
    check_size(what, chosen, distances, residues)
    return chosen

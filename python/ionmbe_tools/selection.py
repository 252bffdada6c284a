"""The pairs and triples that ionmbe selects, computed in Python: the same
distances, the same comparisons, so the same fragments (ionmbe-prepare
--estimate counts them and prices them before any job file is written).

Residues i and j are a pair when some atom of one lies within the pair
distance (inclusive) of some atom of the other, the distance of two atoms
computed as ionmbe computes it, sqrt((dx*dx + dy*dy) + dz*dz) in double
precision; a distance that is not a number never counts. Triples i < j < k
by the rule (settings.py): numbered, when i-j is a pair and k lies within
the triple distance of both; any, also when i lies within it of j and k and
j-k is a pair, or j of i and k and i-k is a pair.
"""
from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from .settings import Settings


def closest_distances(residues: Sequence[np.ndarray]) -> np.ndarray:
    """The distance of the closest atoms of every two residues (each an
    (atoms, 3) array of angstrom), as an (N, N) array; inf on the diagonal,
    for a residue without atoms, and where no distance is a number."""
    count = len(residues)
    closest = np.full((count, count), np.inf)
    sizes = np.array([len(r) for r in residues], dtype=int)
    if not sizes.sum():
        return closest
    atoms = np.concatenate([np.asarray(r, dtype=np.float64).reshape(-1, 3) for r in residues])
    ends = np.cumsum(sizes)
    starts = ends - sizes
    for i in np.flatnonzero(sizes):
        # Against the atoms of the later residues only, each operation
        # rounded on its own as in ionmbe.
        later = np.flatnonzero(sizes[i + 1 :]) + i + 1
        if not len(later):
            break
        d = atoms[starts[i] : ends[i], None, :] - atoms[None, ends[i] :, :]
        dist = np.sqrt((d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2])
        nearest = np.fmin.reduce(dist, axis=0)  # passes over NaN
        closest[i, later] = np.fmin.reduceat(nearest, starts[later] - ends[i])
    closest = np.fmin(closest, closest.T)
    return np.where(np.isnan(closest), np.inf, closest)


@dataclass
class Selection:
    pairs: np.ndarray  # (P, 2) residue numbers from 1, i < j, in ionmbe's order
    triples: np.ndarray  # (T, 3), i < j < k, in ionmbe's order


def select(closest: np.ndarray, settings: Settings) -> Selection:
    """The pairs and triples of the settings, from closest_distances."""
    count = len(closest)
    upper = np.triu(np.ones((count, count), dtype=bool), 1)
    pair = closest <= settings.pair_cutoff
    near = pair & (closest <= settings.triple_cutoff)
    pairs = np.argwhere(pair & upper) + 1
    # taken[i, j, k] for i < j < k.
    taken = pair[:, :, None] & near[:, None, :] & near[None, :, :]
    if settings.triple_rule == "any":
        i_centre = near[:, None, :] & pair[None, :, :]  # i near k, j-k a pair
        j_centre = near[None, :, :] & pair[:, None, :]  # j near k, i-k a pair
        taken |= near[:, :, None] & (i_centre | j_centre)
    ordered = upper[:, :, None] & upper[None, :, :]
    triples = np.argwhere(taken & ordered) + 1
    return Selection(pairs.reshape(-1, 2), triples.reshape(-1, 3))

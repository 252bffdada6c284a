"""The self energy of a job's point charges: their Coulomb energy among
themselves, which Gaussian's "SCF Done" energy includes (and reports as
"Self energy of the charges") and Psi4's total energy lacks.

In hartree: the sum of q_a q_b / r_ab over the pairs, with r in angstrom,
times BOHR_IN_ANGSTROM. The point charges of a job are every atom of the
cluster outside its fragment, so the run computes the sum for the whole
cluster once, with the potential of all the others at each charge, and a
job subtracts the terms of the charges it lacks: O(N n), not O(N^2).
"""
from __future__ import annotations

import math
import os

import numpy as np

from .console import Refused
from .jobfile import Job, PointCharge, read_job

BOHR_IN_ANGSTROM = 0.52917721067  # Psi4 1.3's value (CODATA 2014)


def _potentials(xyz: np.ndarray, q: np.ndarray, rows: int = 128) -> np.ndarray:
    """The potential at each charge of all the others (e / angstrom)."""
    potential = np.empty(len(q))
    for start in range(0, len(q), rows):
        stop = min(start + rows, len(q))
        squared = sum((xyz[start:stop, None, k] - xyz[None, :, k]) ** 2 for k in range(3))
        squared[np.arange(stop - start), np.arange(start, stop)] = np.inf  # a charge and itself
        potential[start:stop] = (q[None, :] / np.sqrt(squared)).sum(axis=1)
    return potential


def _arrays(charges: list[PointCharge]) -> tuple[np.ndarray, np.ndarray]:
    xyz = np.array([(c.x, c.y, c.z) for c in charges], dtype=float).reshape(-1, 3)
    return xyz, np.array([c.q for c in charges], dtype=float)


def _pair_sum(xyz: np.ndarray, q: np.ndarray) -> float:
    """The sum of q_a q_b / r_ab over the pairs (e^2 / angstrom)."""
    return math.fsum(q * _potentials(xyz, q)) / 2 if len(q) > 1 else 0.0


def self_energy(charges: list[PointCharge]) -> float:
    """Coulomb energy of the point charges among themselves, in hartree."""
    return _pair_sum(*_arrays(charges)) * BOHR_IN_ANGSTROM


class Background:
    """The point charges of a cluster (those of two monomer jobs together:
    every atom), with the potential of all the others at each of them, for
    the self energy of any job's charges in O(N n) rather than O(N^2)."""

    def __init__(self, charges: list[PointCharge]) -> None:
        self.index = {c: i for i, c in enumerate(dict.fromkeys(charges))}
        self.xyz, self.q = _arrays(list(self.index))
        self.potential = _potentials(self.xyz, self.q)
        self.total = math.fsum(self.q * self.potential) / 2

    def self_energy(self, charges: list[PointCharge]) -> float:
        """As self_energy(charges): the whole sum less the terms of the
        charges that the job lacks, or directly when they are not all among
        these (or would be most of them)."""
        held = np.fromiter((self.index.get(c, -1) for c in charges), dtype=np.int64, count=len(charges))
        lacking = len(self.q) - len(charges)
        if (held < 0).any() or len(np.unique(held)) != len(charges) or lacking > len(charges):
            return self_energy(charges)
        mask = np.ones(len(self.q), dtype=bool)
        mask[held] = False
        xyz, q = self.xyz[mask], self.q[mask]
        # The whole sum holds the pairs of the job's charges, those between
        # them and the lacking ones, and the pairs among the lacking ones.
        pairs = self.total - math.fsum(q * self.potential[mask]) + _pair_sum(xyz, q)
        return pairs * BOHR_IN_ANGSTROM


def background_of(directory: str, tags: list[str], loaded: list[Job]) -> Background:
    """The background of the cluster of directory: the point charges of its
    first two monomer jobs with atoms (each holds the atoms of the other),
    taken from loaded where they are there. A job that cannot be read is
    passed over: a job's self energy is then summed directly."""
    by_tag = {j.tag: j for j in loaded}
    charges: list[PointCharge] = []
    taken = 0
    for tag in (t for t in tags if "-" not in t):
        path = os.path.join(directory, tag + ".gjf")
        try:
            job = by_tag.get(tag) or read_job(path)
        except Refused:  # not to be run: its charges are only a shortcut
            continue
        if job.atoms:
            charges += job.charges
            taken += 1
            if taken == 2:
                break
    return Background(charges)

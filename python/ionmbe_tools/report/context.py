"""What report.json adds so that a single report reads right: each selected
pair's Coulomb energy and the first-order estimate of its energy in the
expansion, how the jobs were computed (the method and basis of the job
files' route, the engine of their logs), and each residue's number and name
in the simulation (selection.tsv of ionmbe-prepare).

In the embedded expansion a monomer's energy E1 already holds its
interaction with the point charges of every other residue, so both E1(i)
and E1(j) count the electrostatics of the pair (i, j), and its increment
ΔE2 = E2 − E1(i) − E1(j) carries about minus that Coulomb energy once. The
pair's energy in the expansion, to first order, is therefore ΔE2 plus twice
the Coulomb energy of the two residues' point charges; for a pair not
selected the expansion keeps E1(i) + E1(j), which count it twice, and
ionmbe subtracts it once (the double-counting term).
"""
from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass

import numpy as np

from ..plan import Plan
from . import logs

# The head of a log in which its producer is named.
LOG_HEAD = 1 << 13
_PRODUCED_BY = re.compile(r"^ This file was produced by (.+?), not by Gaussian:", re.MULTILINE)
_GAUSSIAN_BANNER = re.compile(r"^ (Gaussian \d+):\s+(\S+)", re.MULTILINE)
_GAUSSIAN = " Entering Gaussian System"


@dataclass(frozen=True)
class Charges:
    """The point charges of every residue, extra points included, as ionmbe
    puts them into the jobs: coordinates in angstrom, charges in e."""

    xyz: list[np.ndarray]  # residue i at i - 1: (atoms, 3)
    q: list[np.ndarray]  # residue i at i - 1: (atoms,)

    @classmethod
    def of(cls, plan: Plan) -> "Charges":
        xyz = [np.array([a.xyz for a in r.atoms], dtype=float).reshape(-1, 3) for r in plan.residues]
        q = [np.array([a.charge for a in r.atoms], dtype=float) for r in plan.residues]
        return cls(xyz, q)


def coulomb(charges: Charges, i: int, j: int) -> float:
    """The Coulomb energy of the point charges of residues i and j (every
    atom, extra points included, as the double-counting term takes them):
    Σ q_a q_b / r_ab in hartree, charges in elementary charges and distances
    in bohr (the bohr of ionmbe-psi4). ionmbe's double-counting term is the
    same sum in the topology's unit over 627.51, which differs from this by
    its constants alone (3.6e-5 relative)."""
    a, b = charges.xyz[i - 1], charges.xyz[j - 1]
    if not len(a) or not len(b):
        return 0.0
    d = a[:, None, :] - b[None, :, :]
    r = np.sqrt((d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2])
    q = charges.q[i - 1][:, None] * charges.q[j - 1][None, :]
    return math.fsum((q / r).ravel()) * logs.BOHR_IN_ANGSTROM


def coulomb_not_selected(charges: Charges, selected: set[tuple[int, int]]) -> float:
    """The sum of coulomb(i, j) over the residue pairs not selected: what
    ionmbe's double-counting term holds, with the bohr of ionmbe-psi4."""
    count = len(charges.q)
    return math.fsum(
        coulomb(charges, i, j) for i in range(1, count) for j in range(i + 1, count + 1) if (i, j) not in selected
    )


def add_pair_coulomb(data: dict, charges: Charges) -> None:
    """Each pair's coulomb and first_order_energy (ΔE2 + 2 coulomb)."""
    for pair in data["pairs"]:
        c = coulomb(charges, *pair["residues"])
        pair["coulomb"] = c
        pair["first_order_energy"] = None if pair["interaction"] is None else pair["interaction"] + 2 * c


def read_route(path: str) -> str | None:
    """The route line of a job file (the first that begins with #, blanks before it aside)."""
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.lstrip().startswith("#"):
                    return line.strip()
    except OSError:
        pass
    return None


def method_of(route: str | None) -> dict | None:
    """The route, and its method and basis (the word with a slash: HF/6-31G*)."""
    if route is None:
        return None
    level = next((w for w in route.split()[1:] if "/" in w), None)
    method, _, basis = level.partition("/") if level else (None, "", None)
    return {"route": route, "method": method, "basis": basis or None}


def engine_of(path: str) -> str | None:
    """Who computed a log: Psi4 (as ionmbe-psi4 names it in its first line),
    Gaussian (its banner), or None for no log, a log of a fragment without
    atoms, or one that names nobody."""
    try:
        with open(path, "rb") as f:
            head = f.read(LOG_HEAD).decode("latin-1")
    except OSError:
        return None
    if logs.NOTHING_TO_COMPUTE in head:
        return None
    produced = _PRODUCED_BY.search(head)
    if produced:
        return produced.group(1).rpartition(" with ")[2]
    banner = _GAUSSIAN_BANNER.search(head)
    if banner:
        return f"{banner.group(1)} ({banner.group(2).rstrip(',')})"
    return "Gaussian" if head.startswith(_GAUSSIAN) else None


def engines(directory: str, tags: list[str]) -> dict[str, int]:
    """How many logs of the job list each engine computed."""
    counts: dict[str, int] = {}
    for tag in tags:
        engine = engine_of(os.path.join(directory, tag + ".log"))
        if engine is not None:
            counts[engine] = counts.get(engine, 0) + 1
    return dict(sorted(counts.items()))


def add_originals(data: dict, selection: dict[int, tuple[int, str]]) -> None:
    """Each residue's original_residue and original_name (None without selection.tsv)."""
    for r in data["residues"]:
        number, name = selection.get(r["index"], (None, None))
        r["original_residue"], r["original_name"] = number, name


def add_context(data: dict, directory: str, plan: Plan, selection: dict[int, tuple[int, str]]) -> dict:
    """report.json's pairs[].coulomb and first_order_energy,
    coulomb_not_selected, method, engines and the residues' originals."""
    tags = [f.tag for f in plan.fragments]
    charges = Charges.of(plan)
    add_pair_coulomb(data, charges)
    add_originals(data, selection)
    selected = {tuple(p["residues"]) for p in data["pairs"]}
    route = read_route(os.path.join(directory, tags[0] + ".gjf")) if tags else None
    return data | {
        "coulomb_not_selected": coulomb_not_selected(charges, selected),
        "method": method_of(route),
        "engines": engines(directory, tags),
    }

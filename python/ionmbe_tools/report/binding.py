"""What report.json adds to out.data's totals for comparing clusters: the
binding energy and the increments split by the kinds of their residues.

In the embedded expansion a monomer's energy E1 already holds its
interaction with the point charges of all other residues, so the two-body
increments carry minus that Coulomb energy and their sum is no binding
energy. The binding energy is the energy of the QM zone minus the energies
of the same residues alone, without point charges (ionmbe-psi4 --isolated
writes those as isolated_ionNNN.log). It splits exactly into the monomers'
embedding energy (Σ E1 − Σ E_isolated), the two- and three-body sums and
minus the double-counting term.

A kind is the residues' names (their names in the simulation when
selection.tsv gives them): NA–HOH, NA–CL, HOH–HOH, NA–HOH–HOH. Within a
kind the cations come first, then the anions, then the neutral residues,
each alphabetically.
"""
from __future__ import annotations

import os

from . import logs

ISOLATED_LOG = "isolated_ion{:03d}.log"
SELECTION = "selection.tsv"
DASH = "\u2013"  # en dash, between the names of a kind
BINDING_PARTS = ("embedding", "two_body", "three_body", "four_body", "minus_double_counting")


def read_selection(directory: str) -> dict[int, tuple[int, str]]:
    """selection.tsv of ionmbe-prepare: each cluster residue's number and
    name in the simulation; empty without the file or with other columns."""
    try:
        with open(os.path.join(directory, SELECTION)) as f:
            lines = f.read().splitlines()
    except OSError:
        return {}
    if not lines:
        return {}
    header = lines[0].split("\t")
    if not {"residue", "original_residue", "original_name"} <= set(header):
        return {}
    rows = {}
    for line in lines[1:]:
        row = dict(zip(header, line.split("\t")))
        try:
            rows[int(row["residue"])] = (int(row["original_residue"]), row["original_name"])
        except (KeyError, ValueError):
            return {}
    return rows


def isolated_energies(directory: str, residues: list[dict]) -> list[float] | None:
    """The energy of each residue alone, in residue order (0 for a residue
    without atoms); None unless every residue with atoms has a finished log."""
    energies = []
    for r in residues:
        if not r["atoms"]:
            energies.append(0.0)
            continue
        energy = logs.scf_energy(os.path.join(directory, ISOLATED_LOG.format(r["index"])))
        if energy is None:
            return None
        energies.append(energy)
    return energies


def _sum(values: list[float | None]) -> float | None:
    return None if any(v is None for v in values) else float(sum(values))


def binding_energy(data: dict, isolated: list[float] | None) -> dict | None:
    """The binding energy and its four parts, in hartree."""
    totals = data["totals"]
    if isolated is None or totals["qm_zone"] is None or totals["one_body"] is None:
        return None
    dc = totals["double_counting"]
    parts = {
        # Σ E1 as out.data's summary prints it (15 digits), not the monomer
        # records' 8 decimals: the parts then add up to the total.
        "embedding": totals["one_body"] - float(sum(isolated)),
        "two_body": totals["two_body"],
        "three_body": totals["three_body"],
        **({"four_body": totals["four_body"]} if "four_body" in totals else {}),
        "minus_double_counting": None if dc is None else -dc,
    }
    return {"total": totals["qm_zone"] - float(sum(isolated))} | parts


def name_order(name: str, charge: float) -> tuple[int, str]:
    """Cations first, then anions, then neutral residues, each by name."""
    return (0 if charge > 0.5 else 1 if charge < -0.5 else 2, name)


def kind_of(names: list[str], charges: list[float]) -> str:
    return DASH.join(n for n, _ in sorted(zip(names, charges), key=lambda nc: name_order(*nc)))


def kind_key(kind: str, charge_of_name: dict[str, float]) -> list[tuple[int, str]]:
    """The order of kinds: by their names in name_order, one after the other."""
    return [name_order(name, charge_of_name.get(name, 0)) for name in kind.split(DASH)]


def splits(data: dict, names: dict[int, str]) -> dict:
    """The two- and three-body (and four-body) sums by kind, each adding up
    to its sum, the kinds in one order (cations first); each fragment's kind."""
    charge = {r["index"]: r["net_charge"] for r in data["residues"]}
    charge_of_name = {names[i]: c for i, c in charge.items()}
    result = {}
    bodies = [("two_body", data["pairs"]), ("three_body", data["triples"])]
    if "tetramers" in data:
        bodies.append(("four_body", data["tetramers"]))
    for what, entries in bodies:
        by_kind: dict[str, list[float | None]] = {}
        for entry in entries:
            entry["kind"] = kind_of([names[i] for i in entry["residues"]], [charge[i] for i in entry["residues"]])
            by_kind.setdefault(entry["kind"], []).append(entry["interaction"])
        ordered = sorted(by_kind, key=lambda kind: kind_key(kind, charge_of_name))
        result[what] = {kind: _sum(by_kind[kind]) for kind in ordered}
    return result


def kind_names(data: dict, selection: dict[int, tuple[int, str]]) -> dict[int, str]:
    """Each residue's name for its kind: its name in the simulation, else in the cluster."""
    return {r["index"]: selection.get(r["index"], (0, r["name"]))[1] for r in data["residues"]}


def add_binding(data: dict, directory: str, selection: dict[int, tuple[int, str]]) -> dict:
    """report.json's composition, isolated_energies, binding_energy and splits."""
    isolated = isolated_energies(directory, data["residues"])
    names = kind_names(data, selection)
    charge_of_name = {names[r["index"]]: r["net_charge"] for r in data["residues"]}
    composition: dict[str, int] = {}
    for name in sorted(names.values(), key=lambda n: name_order(n, charge_of_name[n])):
        composition[name] = composition.get(name, 0) + 1
    return data | {
        "composition": composition,
        "isolated_energies": isolated,
        "binding_energy": binding_energy(data, isolated),
        "splits": splits(data, names),
    }

"""plan.json: what ionmbe decided for a job directory, as it wrote it.

ionmbe writes plan.json with every job set (and prints it for `ionmbe
--plan`): its settings, its residues with their net charges, its fragments
in job-list order and the pair distances its selection measured. The tools
read these records instead of deciding any of them again; the schema is
documented in docs/files.md.
"""
from __future__ import annotations

import json
import os
from dataclasses import dataclass

from .console import Refused

PLAN = "plan.json"
SCHEMA, SCHEMA_VERSION = "ionmbe-plan", 1


@dataclass(frozen=True)
class Setting:
    value: float | int | str
    source: str  # "default" or "ionmbe.cfg line N"


@dataclass(frozen=True)
class PlanAtom:
    number: int
    name: str
    element: str | None  # None for an extra point
    charge: float  # e
    xyz: tuple[float, float, float]  # angstrom


@dataclass(frozen=True)
class PlanResidue:
    number: int
    name: str
    first_atom: int
    last_atom: int
    nuclei: int
    extra_points: int
    atoms: tuple[PlanAtom, ...]
    charge_sum: float
    net_charge: int
    net_charge_rule: str  # "formal", "whole" or "scaled-ion"


@dataclass(frozen=True)
class PlanFragment:
    tag: str
    residues: tuple[int, ...]
    body: int
    net_charge: int
    multiplicity: int
    atoms: int
    point_charges: int


@dataclass(frozen=True)
class PlanPair:
    residues: tuple[int, int]
    distance: float
    selected: bool


@dataclass(frozen=True)
class Plan:
    version: str
    fingerprint: str
    inputs: tuple[str, ...]
    settings: dict[str, Setting]
    residues: tuple[PlanResidue, ...]
    fragments: tuple[PlanFragment, ...]
    pairs: tuple[PlanPair, ...]

    def setting(self, name: str) -> float | int | str:
        return self.settings[name].value

    def residue(self, number: int) -> PlanResidue:
        return self.residues[number - 1]

    def distance(self, i: int, j: int) -> float | None:
        """The closest-atom distance of residues i and j as the selection
        measured it; None when it did not measure it."""
        return self._distances().get((min(i, j), max(i, j)))

    def _distances(self) -> dict[tuple[int, int], float]:
        cached = self.__dict__.get("_distance_table")
        if cached is None:
            cached = {p.residues: p.distance for p in self.pairs}
            object.__setattr__(self, "_distance_table", cached)
        return cached


def _atom(a: dict) -> PlanAtom:
    return PlanAtom(a["number"], a["name"], a["element"], a["charge"], tuple(a["xyz"]))


def _residue(r: dict) -> PlanResidue:
    atoms = tuple(_atom(a) for a in r["atoms"])
    return PlanResidue(
        r["number"],
        r["name"],
        r["first_atom"],
        r["last_atom"],
        r["nuclei"],
        r["extra_points"],
        atoms,
        r["charge_sum"],
        r["net_charge"],
        r["net_charge_rule"],
    )


def _fragment(f: dict) -> PlanFragment:
    return PlanFragment(
        f["tag"],
        tuple(f["residues"]),
        f["body"],
        f["net_charge"],
        f["multiplicity"],
        f["atoms"],
        f["point_charges"],
    )


def plan_of_text(text: str, name: str) -> Plan:
    """The plan of a plan.json's text; name is the file (or command) it came
    from, for a refusal."""
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise Refused(f"{name}: expected ionmbe's plan as JSON, found what JSON cannot read ({e})") from None
    if not isinstance(doc, dict) or doc.get("schema") != SCHEMA:
        raise Refused(f"{name}: expected ionmbe's plan (schema {SCHEMA}), found another document")
    if doc.get("schema_version") != SCHEMA_VERSION:
        raise Refused(
            f"{name}: expected plan schema version {SCHEMA_VERSION}, found {doc.get('schema_version')!r} "
            "(written by another version of ionmbe: run this ionmbe again)"
        )
    try:
        return Plan(
            doc["program"]["version"],
            doc["fingerprint"],
            tuple(doc["inputs"]),
            {k: Setting(s["value"], s["source"]) for k, s in doc["settings"].items()},
            tuple(_residue(r) for r in doc["residues"]),
            tuple(_fragment(f) for f in doc["fragments"]),
            tuple(PlanPair(tuple(p["residues"]), p["distance"], p["selected"]) for p in doc["pairs"]),
        )
    except (KeyError, TypeError, ValueError) as e:
        raise Refused(f"{name}: expected ionmbe's plan, found a record without {e}") from None


def read_plan(directory: str) -> Plan:
    """The plan ionmbe wrote into directory with its job set."""
    path = os.path.join(directory, PLAN)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise Refused(f"{path}: not found; run ionmbe first") from None
    except (OSError, UnicodeDecodeError) as e:
        raise Refused(f"{path}: cannot read ({getattr(e, 'strerror', None) or e})") from None
    return plan_of_text(text, path)

"""report.json of ionmbe-report: the data of the result of ionmbe's second
run. The report's values are those out.data prints (taken as printed, never
recomputed); the residues, their charges, coordinates and net charges, the
settings and the fragments are those ionmbe decided (`ionmbe --plan`); the
report must be the one ionmbe's second run appended from those very inputs
(out.fingerprint). supersystem.log joins when ionmbe-psi4 --supersystem has
written it."""
from __future__ import annotations

import json
import math
import os
from collections import Counter

from .. import charges, console, isolated, outdata
from ..plan import Plan
from . import binding, context, inputs, logs

FORMAT = "ionmbe-report 2"
SUPERSYSTEM_LOG = "supersystem.log"
SETTINGS_FILE = "ionmbe.cfg"


# ---------------------------------------------------------------- checks


def _first_difference(found: list, expected: list) -> str:
    for a, b in zip(found, expected):
        if a != b:
            return f"{'-'.join(map(str, a))} where {'-'.join(map(str, b))} was expected"
    return f"{len(found)} where {len(expected)} were expected"


def check_report(report: outdata.Report, plan: Plan, path: str) -> None:
    """Refuses a report of other residues or other fragments than the plan's."""
    where = f"{path}, line {report.first_line}"
    monomers = [(r.number,) for r in plan.residues]
    found = [(m.index,) for m in report.monomers]
    if found != monomers:
        raise console.Refused(
            f"{where}: expected a report of the {len(monomers)} residues of ionmbe's plan, "
            f"found monomer records {_first_difference(found, monomers)}"
        )
    for what, found, body in (
        ("pairs", [(p.i, p.j) for p in report.pairs], 2),
        ("triples", [(t.i, t.j, t.k) for t in report.triples], 3),
        ("tetramers", [(q.i, q.j, q.k, q.l) for q in report.tetramers], 4),
    ):
        expected = [f.residues for f in plan.fragments if f.body == body]
        if found != expected:
            raise console.Refused(
                f"{where}: expected the {len(expected)} {what} of ionmbe's plan, "
                f"found {_first_difference(found, expected)}"
            )


# ---------------------------------------------------------------- report.json


def _sum(a: float | None, b: float | None) -> float | None:
    return None if a is None or b is None else a + b


def totals(summary: outdata.Summary) -> dict:
    """out.data's sums, and the same under QCManyBody's names: the total
    through n bodies of the embedded expansion holds the double-counting
    term, as out.data's energy of the QM zone does (through the highest
    order it is that energy); the contributions are the sums of the
    increments. The four-body entries only in a report of four bodies."""
    dc = summary.double_counting
    through_1 = None if summary.one_body is None or dc is None else summary.one_body - dc
    through_2 = _sum(through_1, summary.two_body)
    four = summary.has_four_body
    values = {
        "one_body": summary.one_body,
        "two_body": summary.two_body,
        "three_body": summary.three_body,
        **({"four_body": summary.four_body} if four else {}),
        "double_counting": dc,
        "qm_zone": summary.qm_zone,
        "nocp_corrected_total_energy_through_1_body": through_1,
        "nocp_corrected_total_energy_through_2_body": through_2,
        "nocp_corrected_total_energy_through_3_body": _sum(through_2, summary.three_body) if four else summary.qm_zone,
    }
    if four:
        values["nocp_corrected_total_energy_through_4_body"] = summary.qm_zone
    values["nocp_corrected_2_body_contribution_to_energy"] = summary.two_body
    values["nocp_corrected_3_body_contribution_to_energy"] = summary.three_body
    if four:
        values["nocp_corrected_4_body_contribution_to_energy"] = summary.four_body
    return values


def residues_json(report: outdata.Report, plan: Plan) -> list[dict]:
    return [
        {
            "index": r.number,
            "name": r.name,
            "atoms": r.nuclei,
            "extra_points": r.extra_points,
            "net_charge": r.net_charge,
            "net_charge_rule": r.net_charge_rule,
            "charge_sum": round(r.charge_sum, 6) + 0.0,  # + 0.0: no negative zero
            "qm_energy": m.qm_energy,
            "charge_energy": m.charge_energy,
            "embedded_energy": m.embedded_energy,
        }
        for r, m in zip(plan.residues, report.monomers)
    ]


def closest(plan: Plan, i: int, j: int) -> float | None:
    """The distance of the closest nuclei of residues i and j: as ionmbe's
    selection measured it for the pairs it lists, else from the plan's
    coordinates (a pair that a tetramer brings, a triple's pair under the
    any rule); None when a residue has no nucleus."""
    measured = plan.distance(i, j)
    if measured is not None:
        return measured
    a = [atom.xyz for atom in plan.residue(i).atoms if atom.element is not None]
    b = [atom.xyz for atom in plan.residue(j).atoms if atom.element is not None]
    if not a or not b:
        return None
    return min(math.sqrt((p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2) for p in a for q in b)


def pairs_json(report: outdata.Report, plan: Plan) -> list[dict]:
    return [
        {
            "residues": [p.i, p.j],
            "names": [plan.residue(p.i).name, plan.residue(p.j).name],
            "distance": closest(plan, p.i, p.j),
            "interaction": p.interaction,
            "embedded_energy": p.pair_energy,
        }
        for p in report.pairs
    ]


def triples_json(report: outdata.Report, plan: Plan) -> list[dict]:
    return [
        {
            "residues": [t.i, t.j, t.k],
            "names": [plan.residue(i).name for i in (t.i, t.j, t.k)],
            "distances": [closest(plan, t.i, t.k), closest(plan, t.j, t.k)],
            "interaction": t.interaction,
        }
        for t in report.triples
    ]


def tetramers_json(report: outdata.Report, plan: Plan) -> list[dict]:
    return [
        {
            "residues": [q.i, q.j, q.k, q.l],
            "names": [plan.residue(i).name for i in (q.i, q.j, q.k, q.l)],
            "interaction": q.interaction,
        }
        for q in report.tetramers
    ]


def supersystem_json(energy: float | None, zone: float | None) -> dict | None:
    if energy is None:
        return None
    difference = None if zone is None else zone - energy
    return {
        "energy": energy,
        "difference": difference,
        "difference_kcal_per_mol": None if difference is None else difference * outdata.KCAL_PER_HARTREE,
    }


def sources_json(report: outdata.Report, plan: Plan, seal: inputs.Seal, has_supersystem: bool) -> dict:
    return {
        "report": inputs.REPORT,
        "report_first_line": report.first_line,
        "report_offset": seal.offset,
        "seal": inputs.SEAL,
        "fingerprint": plan.fingerprint,
        "inputs": list(plan.inputs),
        "settings": SETTINGS_FILE if SETTINGS_FILE in plan.inputs else None,
        "supersystem": SUPERSYSTEM_LOG if has_supersystem else None,
        "ionmbe_version": plan.version,
    }


def report_data(report: outdata.Report, plan: Plan, seal: inputs.Seal, supersystem: float | None) -> dict:
    count = len(plan.residues)
    four = report.summary.has_four_body
    data = {
        "format": FORMAT,
        "units": {
            "energy": "hartree",
            "distance": "angstrom",
            "charge": "elementary charge",
            "kcal_per_mol_per_hartree": outdata.KCAL_PER_HARTREE,
        },
        "sources": sources_json(report, plan, seal, supersystem is not None),
        "selection": {name: s.value for name, s in plan.settings.items()},
        "selection_sources": {name: s.source for name, s in plan.settings.items()},
        "counts": {
            "residues": count,
            "atoms": sum(r.nuclei for r in plan.residues),
            "extra_points": sum(r.extra_points for r in plan.residues),
            "pairs": len(report.pairs),
            "triples": len(report.triples),
            **({"tetramers": len(report.tetramers)} if four else {}),
            "fragments": count + len(report.pairs) + len(report.triples) + len(report.tetramers),
            "pairs_not_selected": count * (count - 1) // 2 - len(report.pairs),
        },
        "net_charge": sum(r.net_charge for r in plan.residues),
        "residue_names": dict(sorted(Counter(r.name for r in plan.residues).items())),
        "totals": totals(report.summary),
        "supersystem": supersystem_json(supersystem, report.summary.qm_zone),
        "residues": residues_json(report, plan),
        "pairs": pairs_json(report, plan),
        "triples": triples_json(report, plan),
    }
    if four:
        data["tetramers"] = tetramers_json(report, plan)
    return data


def _finite(value: object, where: str) -> None:
    """Refuses a value that JSON cannot hold (an energy beyond a double in kcal/mol)."""
    if isinstance(value, float) and not math.isfinite(value):
        raise console.Refused(f"{where}: an energy too large to compute with ({value})")
    if isinstance(value, dict):
        for key, item in value.items():
            _finite(item, f"{where}.{key}")
    elif isinstance(value, list):
        for n, item in enumerate(value):
            _finite(item, f"{where}[{n}]")


def to_json(data: dict) -> str:
    return json.dumps(data, indent=1, allow_nan=False) + "\n"


def collect(directory: str) -> dict:
    """report.json's content; raises Refused before anything is written."""
    seal = inputs.read_seal(directory)
    plan = inputs.current_plan(directory)
    inputs.check_current(directory, plan, seal)
    path = os.path.join(directory, inputs.REPORT)
    report, cut_short = outdata.read_report_at(path, seal.offset)
    check_report(report, plan, path)
    supersystem = logs.scf_energy(os.path.join(directory, SUPERSYSTEM_LOG))
    data = report_data(report, plan, seal, supersystem)
    selection = binding.read_selection(directory)
    data = context.add_context(data, directory, plan, selection)
    data = binding.add_binding(data, directory, selection)
    used = charges.charges_used(directory)
    data["charges_used"] = used.text() if used else None
    data["warnings"] = (
        [f"{path}: an earlier report, before line {report.first_line}, was cut short (an interrupted run)"]
        if cut_short
        else []
    ) + isolated.unbound_warnings(directory, data["residues"])
    _finite(data, path)
    return data

"""report.json of ionmbe-report: the data of the result of ionmbe's second
run. Reads the last report of out.data (its values are taken as printed,
never recomputed), the structure, coordinates and charges of the cluster,
the job list, the selection settings (ionmbe.cfg, when there is one) and,
when ionmbe-psi4 --supersystem has written it, supersystem.log, and checks
that they belong together."""
from __future__ import annotations

import json
import os
import re
from collections import Counter
from dataclasses import dataclass, field

import numpy as np

from .. import console, joblist, logs, outdata, program, settings
from . import binding, context

FORMAT = "ionmbe-report 1"
# The files read, by their key in report.json's sources.
SOURCES = {
    "report": program.REPORT,
    "structure": program.STRUCTURE,
    "topology": program.TOPOLOGY,
    "coordinates": program.COORDINATES,
    "job_list": program.JOB_LIST,
    "settings": program.SETTINGS,
    "supersystem": program.SUPERSYSTEM + ".log",
}


# ---------------------------------------------------------------- the cluster


@dataclass
class Structure:
    """The ATOM records of the structure file as ionmbe reads them."""

    residue_of_atom: list[int]  # residue number of atom a at a - 1
    names: dict[int, str]  # residue name of the last ATOM record of each number
    formal_charges: list[int | None] = field(default_factory=list)  # columns 79-80 of atom a at a - 1


@dataclass
class Residue:
    index: int
    name: str
    atoms: np.ndarray  # 0-based atom indices
    net_charge: int  # as ionmbe takes it (program.net_charge)
    charge_sum: float  # its topology charges summed, rounded to 1e-6
    nuclei: np.ndarray  # those of its atoms that are not extra points: the atoms of its jobs


@dataclass
class Cluster:
    residues: list[Residue]  # residue index i at i - 1
    coordinates: np.ndarray  # (atoms, 3), angstrom
    atom_count: int
    charges: np.ndarray | None = None  # elementary charges, one per atom


def read_structure(path: str) -> Structure:
    """Residue numbers (columns 23-26, blanks inside ignored), names
    (columns 18-20) and formal charges (columns 79-80) of the lines that
    begin with ATOM."""
    residue_of_atom, names, formal_charges = [], {}, []
    try:
        with open(path, encoding="latin-1") as f:
            for n, line in enumerate(f, 1):
                if not line.startswith("ATOM"):
                    continue
                field = line.rstrip("\r\n").ljust(80)[22:26]
                digits = field.replace(" ", "")
                # ASCII digits only: str.isdigit() takes a superscript two.
                if not re.fullmatch(r"[+-]?[0-9]+", digits):
                    raise console.Refused(
                        f"{path}, line {n}, columns 23-26: expected a residue number, found '{field}'"
                    )
                number = int(digits)
                residue_of_atom.append(number)
                names[number] = line.ljust(80)[17:20].strip()
                try:
                    formal_charges.append(program.formal_charge(line.rstrip("\r\n").ljust(80)[78:80]))
                except ValueError as e:
                    raise console.Refused(f"{path}, line {n}, columns 79-80: {e}") from None
    except OSError as e:
        raise console.Refused(f"{path}: cannot read the structure ({e.strerror})") from None
    return Structure(residue_of_atom, names, formal_charges)


def read_amber(topology: str, coordinates: str) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The charges (elementary charges: ParmEd divides the stored values by
    18.2223), the coordinates (angstrom), one row per atom, and which atoms
    are extra points (atomic number 0; none without an ATOMIC_NUMBER
    section)."""
    with console.quietly():
        from parmed.amber import AmberFormat, Rst7
    try:
        parm_data = AmberFormat(topology).parm_data
        charges = np.array(parm_data["CHARGE"], dtype=float)
        numbers = parm_data.get("ATOMIC_NUMBER")
        extra_points = np.zeros(len(charges), dtype=bool)
        if numbers is not None and len(numbers) == len(charges):
            extra_points = np.array(numbers, dtype=int) == 0
    except Exception as e:  # ParmEd raises many kinds
        raise console.Refused(f"{topology}: ParmEd cannot read its charges ({type(e).__name__}: {e})") from None
    try:
        xyz = np.asarray(Rst7.open(coordinates).coordinates, dtype=float).reshape(-1, 3)
    except Exception as e:
        raise console.Refused(f"{coordinates}: ParmEd cannot read its coordinates ({type(e).__name__}: {e})") from None
    if len(xyz) != len(charges):
        raise console.Refused(
            f"{coordinates}: expected the coordinates of the {len(charges)} atoms of {topology}, found {len(xyz)}"
        )
    return charges, xyz, extra_points


def source_paths(directory: str) -> dict[str, str]:
    return {key: os.path.join(directory, name) for key, name in SOURCES.items()}


def read_cluster(directory: str) -> Cluster:
    """The residues 1 to the residue number of the last atom, as ionmbe
    numbers them; the atoms of the three files are matched by position."""
    paths = source_paths(directory)
    structure = read_structure(paths["structure"])
    charges, xyz, extra_points = read_amber(paths["topology"], paths["coordinates"])
    if len(structure.residue_of_atom) != len(charges):
        raise console.Refused(
            f"{paths['structure']}: expected one ATOM record per atom of "
            f"{SOURCES['topology']}, {len(charges)} ATOM records, found {len(structure.residue_of_atom)}"
        )
    numbers = np.array(structure.residue_of_atom, dtype=int)
    count = int(numbers[-1]) if len(numbers) else 0
    residues = []
    for i in range(1, count + 1):
        atoms = np.flatnonzero(numbers == i)
        name = structure.names.get(i, "")
        charge_sum = sum(float(charges[a]) for a in atoms)  # in atom order, as ionmbe sums them
        try:
            net = program.net_charge(name, charge_sum, (structure.formal_charges[a] for a in atoms))
        except program.ChargeUnknown:
            raise console.Refused(
                f"{paths['topology']}: the charges of residue {i} ({name}) sum to {charge_sum:.4f}, not within "
                f"{program.WHOLE_CHARGE_TOLERANCE:.2f} of a whole number, and no formal charge in columns 79-80 "
                f"of {SOURCES['structure']} states its net charge"
            ) from None
        rounded = round(charge_sum, 6) + 0.0  # + 0.0: no negative zero
        residues.append(Residue(i, name, atoms, net, rounded, atoms[~extra_points[atoms]]))
    return Cluster(residues, xyz, len(charges), charges)


def closest_distance(cluster: Cluster, i: int, j: int) -> float | None:
    """The distance of the closest atoms of residues i and j, computed as the
    selection computes it, extra points left out; None when one of them has
    no atoms."""
    a = cluster.coordinates[cluster.residues[i - 1].nuclei]
    b = cluster.coordinates[cluster.residues[j - 1].nuclei]
    if not len(a) or not len(b):
        return None
    d = a[:, None, :] - b[None, :, :]
    return float(np.sqrt((d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2]).min())


# ---------------------------------------------------------------- the job list


def read_fragments(directory: str) -> list[tuple[int, ...]]:
    """The residue indices of every energy job of the job list, in order."""
    return [joblist.tag_residues(tag) for tag in joblist.read_job_list(directory)]


def supersystem_energy(path: str) -> float | None:
    """The energy of supersystem.log; None when there is no such log or it
    holds no finished energy."""
    try:
        return logs.read_scf_energy(path)
    except (OSError, ValueError, IndexError):
        return None


# ---------------------------------------------------------------- checks


def _first_difference(found: list, expected: list) -> str:
    for a, b in zip(found, expected):
        if a != b:
            return f"{'-'.join(map(str, a))} where {'-'.join(map(str, b))} was expected"
    return f"{len(found)} where {len(expected)} were expected"


def check_report(report: outdata.Report, cluster: Cluster, fragments: list, paths: dict) -> None:
    """Refuses a last report of another cluster or another selection."""
    where = f"{paths['report']}, line {report.first_line}"
    count = len(cluster.residues)
    monomers = [(i,) for i in range(1, count + 1)]
    found = [(m.index,) for m in report.monomers]
    if found != monomers:
        raise console.Refused(
            f"{where}: expected a report of the {count} residues of {paths['structure']}, "
            f"found monomer records {_first_difference(found, monomers)}"
        )
    listed = [f for f in fragments if len(f) == 1]
    if listed != monomers or any(i > count for f in fragments for i in f):
        raise console.Refused(
            f"{paths['job_list']}: expected the jobs of the {count} residues of {paths['structure']}, "
            f"found {_first_difference(listed, monomers) if listed != monomers else 'a job of a higher residue'}"
        )
    for what, found, size in (
        ("pairs", [(p.i, p.j) for p in report.pairs], 2),
        ("triples", [(t.i, t.j, t.k) for t in report.triples], 3),
    ):
        expected = [f for f in fragments if len(f) == size]
        if found != expected:
            raise console.Refused(
                f"{where}: expected the {len(expected)} {what} that {paths['job_list']} lists, "
                f"found {_first_difference(found, expected)}"
            )


# ---------------------------------------------------------------- report.json


def _sum(a: float | None, b: float | None) -> float | None:
    return None if a is None or b is None else a + b


def totals(summary: outdata.Summary) -> dict:
    through_2 = _sum(summary.one_body, summary.two_body)
    through_3 = _sum(through_2, summary.three_body)
    return {
        "one_body": summary.one_body,
        "two_body": summary.two_body,
        "three_body": summary.three_body,
        "double_counting": summary.double_counting,
        "qm_zone": summary.qm_zone,
        "nocp_corrected_total_energy_through_1_body": summary.one_body,
        "nocp_corrected_total_energy_through_2_body": through_2,
        "nocp_corrected_total_energy_through_3_body": through_3,
        "nocp_corrected_2_body_contribution_to_energy": summary.two_body,
        "nocp_corrected_3_body_contribution_to_energy": summary.three_body,
    }


def residues_json(report: outdata.Report, cluster: Cluster) -> list[dict]:
    return [
        {
            "index": r.index,
            "name": r.name,
            "atoms": len(r.atoms),
            "net_charge": r.net_charge,
            "charge_sum": r.charge_sum,
            "qm_energy": m.qm_energy,
            "charge_energy": m.charge_energy,
            "embedded_energy": m.embedded_energy,
        }
        for r, m in zip(cluster.residues, report.monomers)
    ]


def pairs_json(report: outdata.Report, cluster: Cluster, distance: dict) -> list[dict]:
    name = {r.index: r.name for r in cluster.residues}
    return [
        {
            "residues": [p.i, p.j],
            "names": [name[p.i], name[p.j]],
            "distance": distance[p.i, p.j],
            "interaction": p.interaction,
            "embedded_energy": p.pair_energy,
        }
        for p in report.pairs
    ]


def triples_json(report: outdata.Report, cluster: Cluster, distance: dict) -> list[dict]:
    name = {r.index: r.name for r in cluster.residues}
    return [
        {
            "residues": [t.i, t.j, t.k],
            "names": [name[t.i], name[t.j], name[t.k]],
            "distances": [distance[t.i, t.k], distance[t.j, t.k]],
            "interaction": t.interaction,
        }
        for t in report.triples
    ]


def pair_distances(report: outdata.Report, cluster: Cluster) -> dict:
    """The closest-atom distance of every selected pair and of the two pairs
    of each triple that the triple rule measures."""
    wanted = {(p.i, p.j) for p in report.pairs}
    wanted |= {(t.i, t.k) for t in report.triples} | {(t.j, t.k) for t in report.triples}
    return {pair: closest_distance(cluster, *pair) for pair in sorted(wanted)}


def supersystem_json(energy: float | None, zone: float | None) -> dict | None:
    if energy is None:
        return None
    difference = None if zone is None else zone - energy
    return {
        "energy": energy,
        "difference": difference,
        "difference_kcal_per_mol": None if difference is None else difference * outdata.KCAL_PER_HARTREE,
    }


def sources_json(first_line: int, has_settings: bool, has_supersystem: bool) -> dict:
    """The files read, the report's first line after its name; no settings
    file when there is none, no supersystem log when it holds no energy."""
    sources = {"report": SOURCES["report"], "report_first_line": first_line} | SOURCES
    if not has_settings:
        sources["settings"] = None
    if not has_supersystem:
        sources["supersystem"] = None
    return sources


def selection_json(chosen: settings.Settings) -> dict:
    return {
        "pair_cutoff": chosen.pair_cutoff,
        "triple_cutoff": chosen.triple_cutoff,
        "triple_rule": chosen.triple_rule,
    }


def report_data(
    report: outdata.Report, cluster: Cluster, chosen: settings.Settings | None, supersystem: float | None
) -> dict:
    """chosen: the settings of ionmbe.cfg; None without the file."""
    distance = pair_distances(report, cluster)
    count = len(cluster.residues)
    return {
        "format": FORMAT,
        "units": {
            "energy": "hartree",
            "distance": "angstrom",
            "charge": "elementary charge",
            "kcal_per_mol_per_hartree": outdata.KCAL_PER_HARTREE,
        },
        "sources": sources_json(report.first_line, chosen is not None, supersystem is not None),
        "selection": selection_json(chosen or settings.DEFAULTS),
        "counts": {
            "residues": count,
            "atoms": cluster.atom_count,
            "pairs": len(report.pairs),
            "triples": len(report.triples),
            "fragments": count + len(report.pairs) + len(report.triples),
            "pairs_not_selected": count * (count - 1) // 2 - len(report.pairs),
        },
        "net_charge": sum(r.net_charge for r in cluster.residues),
        "residue_names": dict(sorted(Counter(r.name for r in cluster.residues).items())),
        "totals": totals(report.summary),
        "supersystem": supersystem_json(supersystem, report.summary.qm_zone),
        "residues": residues_json(report, cluster),
        "pairs": pairs_json(report, cluster, distance),
        "triples": triples_json(report, cluster, distance),
    }


def to_json(data: dict) -> str:
    return json.dumps(data, indent=1, allow_nan=False) + "\n"


def collect(directory: str) -> dict:
    """report.json's content; raises Refused before anything is written."""
    paths = source_paths(directory)
    report = outdata.read_last_report(paths["report"])
    cluster = read_cluster(directory)
    fragments = read_fragments(directory)
    check_report(report, cluster, fragments, paths)
    chosen = settings.read(directory)
    data = report_data(report, cluster, chosen, supersystem_energy(paths["supersystem"]))
    data = context.add_context(data, directory, cluster)
    return binding.add_binding(data, directory)

"""What ionmbe makes of a cut, asked of ionmbe itself: its plan of the
cluster under a selection setting (`ionmbe --plan`, which writes nothing),
its first run (the job files, in the scratch directory), and the estimate of
the ladder of selections priced by the tools' cost model (cost.py). The net
charges, the pairs and triples and the judgement of the settings are all
ionmbe's."""
from __future__ import annotations

import math
import os
import re
import subprocess
from dataclasses import dataclass
from typing import Optional

from .. import console, cost, program
from ..console import Refused
from ..plan import PLAN, Plan, PlanFragment, plan_of_text, read_plan
from ..settings import EVERYTHING, LADDER
from .residues import ClusterResidue
from .settings import CutSettings

BODIES = ("monomers", "pairs", "triples")


@dataclass
class JobKind:
    name: str
    jobs: int = 0
    atoms: int = 0
    bytes: int = 0


def refusal(what: str, stderr: str, returncode: int, cut: CutSettings, cluster: list[ClusterResidue]) -> Refused:
    """ionmbe's refusal of the cluster, as one line: a line of the cut's
    settings told against its option or file, a residue traced back to the
    simulation."""
    why = console.first_line_of(stderr) or f"exit status {returncode}"
    told = cut.told(why)
    if told:
        return Refused(told)
    notes = []
    found = re.search(r"\bresidue ([0-9]+)\b", why)
    if found and 1 <= int(found[1]) <= len(cluster):
        r = cluster[int(found[1]) - 1]
        notes.append(f"residue {r.number} of the cluster is residue {r.original} ({r.original_name}) of the topology")
    if "net charge is not known" in why:
        notes.append(
            "with --charge-scale S, ionmbe-prepare states the net charge of a residue whose charges the force "
            "field scales by S"
        )
    return Refused(f"{what}: {why}" + (f" ({'; '.join(notes)})" if notes else ""))


def use_settings(directory: str, text: Optional[bytes]) -> None:
    """ionmbe.cfg of the directory: text, or none."""
    path = os.path.join(directory, program.SETTINGS)
    if text is None:
        if os.path.lexists(path):
            os.remove(path)
        return
    with open(path, "wb") as f:
        f.write(text)


def plan_of(ionmbe: str, directory: str, cut: CutSettings, cluster: list[ClusterResidue]) -> Plan:
    """ionmbe's plan of the cluster in directory under the cut's settings."""
    use_settings(directory, cut.text)
    run = subprocess.run([ionmbe, "--plan"], cwd=directory, capture_output=True, text=True)
    if run.returncode != 0:
        raise refusal("ionmbe refuses the cluster", run.stderr, run.returncode, cut, cluster)
    return plan_of_text(run.stdout, "ionmbe --plan")


def first_run(ionmbe: str, scratch: str, cut: CutSettings, cluster: list[ClusterResidue]) -> Plan:
    """ionmbe's first run on the cluster's files in the scratch directory
    that holds them, and the plan it wrote with its jobs. It stops at the
    first job output that does not exist yet, after its job set is sealed;
    without the plan ionmbe stopped on the cluster itself."""
    use_settings(scratch, cut.text)
    run = subprocess.run([ionmbe], cwd=scratch, capture_output=True, text=True)
    if not os.path.exists(os.path.join(scratch, PLAN)):
        raise refusal("ionmbe's first run on the cluster failed", run.stderr, run.returncode, cut, cluster)
    return read_plan(scratch)


def take_net_charges(cluster: list[ClusterResidue], plan: Plan) -> None:
    """Each residue's net charge as ionmbe gave it."""
    for residue in cluster:
        residue.net_charge = plan.residue(residue.number).net_charge


def job_kinds(plan: Plan, directory: Optional[str] = None) -> list[JobKind]:
    """Monomers, pairs and triples of the plan, with their atoms (extra
    points are not among them) and, in a directory that holds the jobs, the
    bytes of their energy and field jobs."""
    kinds = [JobKind(name) for name in BODIES]
    for fragment in plan.fragments:
        kind = kinds[fragment.body - 1]
        kind.jobs += 1
        kind.atoms += fragment.atoms
        if directory is not None:
            names = (fragment.tag + ".gjf", "field_" + fragment.tag + ".gjf")
            kind.bytes += sum(os.path.getsize(os.path.join(directory, name)) for name in names)
    return kinds


# ---------------------------------------------------------------- the estimate


def core_hours(plan: Plan, fragments: list[PlanFragment]) -> float:
    """The cost model's time of the energy jobs of the fragments, each
    with the basis of its nuclei and the point charges of its job."""
    functions = [
        cost.basis_functions(cost.atomic_number(a.element) for a in r.atoms if a.element) for r in plan.residues
    ]
    seconds = sum(cost.job_seconds(sum(functions[n - 1] for n in f.residues), f.point_charges) for f in fragments)
    return seconds / 3600


def hours_text(hours: float) -> str:
    """Three significant digits, as a plain decimal."""
    return f"{hours:.{max(0, 2 - math.floor(math.log10(hours)))}f}" if hours > 0 else "0"


def decimal(value: float | int | str) -> str:
    """A distance as the tools print it: 6.0, 7.25."""
    return repr(float(value)) if isinstance(value, (int, float)) else str(value)


def selection_of(plan: Plan) -> tuple[str, str, str]:
    """The plan's pair and triple distances and triple rule, as printed."""
    return (
        decimal(plan.setting("pair_cutoff")),
        decimal(plan.setting("triple_cutoff")),
        str(plan.setting("triple_rule")),
    )


def describe(plan: Plan) -> str:
    """The plan's selection in words, as the summary prints it."""
    pair, triple, rule = selection_of(plan)
    return f"pairs within {pair} angstrom, triples within {triple} by the {rule} rule"


def all_defaults(plan: Plan) -> bool:
    return all(s.source == "default" for s in plan.settings.values())


def estimate(ionmbe: str, scratch: str, own: CutSettings, own_plan: Plan, cluster: list[ClusterResidue]) -> list[str]:
    """The jobs and core-hours of each selection of the ladder, and of the
    cut's own (own_plan) when it is none of them, each of ionmbe's plan of
    the cluster written into scratch."""
    rungs = [(given, plan_of(ionmbe, scratch, CutSettings("", given.file_text("a rung")), cluster)) for given in LADDER]
    if selection_of(own_plan) not in [selection_of(plan) for _, plan in rungs]:
        rungs.append((None, own_plan))
    lines = [
        f"{'pair':>7}{'triple':>8}  {'rule':<9}{'monomers':>9}{'pairs':>9}{'triples':>9}{'jobs':>9}"
        f"{'core-hours':>12}"
    ]
    count = len(cluster)
    for given, plan in rungs:
        counts = [sum(1 for f in plan.fragments if f.body == body) for body in (1, 2, 3)]
        notes = []
        if all_defaults(plan):
            notes.append("the defaults")
        if given == EVERYTHING and counts[1:] == [math.comb(count, 2), math.comb(count, 3)]:
            notes.append("every pair and triple")
        if selection_of(plan) == selection_of(own_plan) and not all_defaults(own_plan):
            notes.append(own.source)
        pair, triple, rule = selection_of(plan)
        lines.append(
            f"{pair:>7}{triple:>8}  {rule:<9}"
            + "".join(f"{n:>9}" for n in counts + [sum(counts)])
            + f"{hours_text(core_hours(plan, list(plan.fragments))):>12}"
            + (f"  ({'; '.join(notes)})" if notes else "")
        )
    return lines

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

BODIES = ("monomers", "pairs", "triples", "tetramers")


@dataclass
class JobKind:
    name: str
    jobs: int = 0
    atoms: int = 0
    bytes: int = 0


def run_ionmbe(ionmbe: str, directory: str, *args: str) -> tuple[int, str, str]:
    """ionmbe run in directory: its exit status, standard output and
    standard error, bytes that are not UTF-8 escaped (ionmbe quotes the
    bytes of its inputs as they are)."""
    run = subprocess.run([ionmbe, *args], cwd=directory, capture_output=True)
    return tuple([run.returncode] + [out.decode(errors="backslashreplace") for out in (run.stdout, run.stderr)])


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
    status, stdout, stderr = run_ionmbe(ionmbe, directory, "--plan")
    if status != 0:
        raise refusal("ionmbe refuses the cluster", stderr, status, cut, cluster)
    return plan_of_text(stdout, "ionmbe --plan")


def first_run(ionmbe: str, scratch: str, cut: CutSettings, cluster: list[ClusterResidue]) -> Plan:
    """ionmbe's first run on the cluster's files in the scratch directory
    that holds them, and the plan it wrote with its jobs. It stops at the
    first job output that does not exist yet, after its job set is sealed;
    without the plan ionmbe stopped on the cluster itself."""
    use_settings(scratch, cut.text)
    status, _, stderr = run_ionmbe(ionmbe, scratch)
    if not os.path.exists(os.path.join(scratch, PLAN)):
        raise refusal("ionmbe's first run on the cluster failed", stderr, status, cut, cluster)
    return read_plan(scratch)


def take_net_charges(cluster: list[ClusterResidue], plan: Plan) -> None:
    """Each residue's net charge as ionmbe gave it."""
    for residue in cluster:
        residue.net_charge = plan.residue(residue.number).net_charge


def job_kinds(plan: Plan, directory: Optional[str] = None) -> list[JobKind]:
    """Monomers, pairs, triples (and tetramers, with max_body 4) of the
    plan, with their atoms (extra points are not among them) and, in a
    directory that holds the jobs, the bytes of their energy and field jobs."""
    kinds = [JobKind(name) for name in BODIES[: bodies(plan)]]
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
    """A distance as the tools print it: 6.0, 7.25; a rule as it is."""
    return repr(float(value)) if isinstance(value, float) else str(value)


def bodies(plan: Plan) -> int:
    """The highest order of the plan's expansion: 3, or 4 with tetramers."""
    return 4 if "max_body" in plan.settings and int(plan.setting("max_body")) == 4 else 3


def selection_of(plan: Plan) -> tuple[str, ...]:
    """The plan's pair and triple distances and triple rule, as printed,
    and with tetramers their contact distance."""
    chosen = tuple(decimal(plan.setting(name)) for name in ("pair_cutoff", "triple_cutoff", "triple_rule"))
    return chosen + ((decimal(plan.setting("quad_cutoff")),) if bodies(plan) == 4 else ())


def describe(plan: Plan) -> str:
    """The plan's selection in words, as the summary prints it."""
    pair, triple, rule, *quad = selection_of(plan)
    tetramers = f", tetramers of contacts within {quad[0]}" if quad else ""
    return f"pairs within {pair} angstrom, triples within {triple} by the {rule} rule{tetramers}"


def all_defaults(plan: Plan) -> bool:
    return all(s.source == "default" for s in plan.settings.values())


def estimate(ionmbe: str, scratch: str, own: CutSettings, own_plan: Plan, cluster: list[ClusterResidue]) -> list[str]:
    """The jobs and core-hours of each selection of the ladder, and of the
    cut's own (own_plan) when it is none of them, each of ionmbe's plan of
    the cluster written into scratch."""
    rungs = [(given, plan_of(ionmbe, scratch, CutSettings("", given.file_text("a rung")), cluster)) for given in LADDER]
    if selection_of(own_plan) not in [selection_of(plan) for _, plan in rungs]:
        rungs.append((None, own_plan))
    four = max(bodies(plan) for _, plan in rungs) == 4  # the cut's own goes on to tetramers
    lines = [
        f"{'pair':>7}{'triple':>8}  {'rule':<9}"
        + (f"{'quad':>6}" if four else "")
        + f"{'monomers':>9}{'pairs':>9}{'triples':>9}"
        + (f"{'tetramers':>10}" if four else "")
        + f"{'jobs':>9}{'core-hours':>12}"
    ]
    for given, plan in rungs:
        notes = []
        if all_defaults(plan):
            notes.append("the defaults")
        if given == EVERYTHING and every_pair_and_triple(plan, len(cluster)):
            notes.append("every pair and triple")
        if selection_of(plan) == selection_of(own_plan) and not all_defaults(own_plan):
            notes.append(own.source)
        lines.append(estimate_row(plan, four) + (f"  ({'; '.join(notes)})" if notes else ""))
    return lines


def every_pair_and_triple(plan: Plan, residues: int) -> bool:
    counts = [sum(1 for f in plan.fragments if f.body == body) for body in (2, 3)]
    return counts == [math.comb(residues, 2), math.comb(residues, 3)]


def estimate_row(plan: Plan, four: bool) -> str:
    """A row of the estimate: the selection, its jobs of each kind (with
    four, a column for the tetramers' contact distance and one for their
    count), all its jobs and their core-hours."""
    pair, triple, rule, *quad = selection_of(plan)
    counts = [sum(1 for f in plan.fragments if f.body == body) for body in (1, 2, 3, 4)]
    row = f"{pair:>7}{triple:>8}  {rule:<9}" + (f"{(quad or ['-'])[0]:>6}" if four else "")
    row += "".join(f"{n:>9}" for n in counts[:3]) + (f"{counts[3]:>10}" if four else "")
    return row + f"{len(plan.fragments):>9}{hours_text(core_hours(plan, list(plan.fragments))):>12}"

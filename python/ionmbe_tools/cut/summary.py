"""What ionmbe-prepare prints of a cut: the cluster (its residues by name
and net charge, its atoms), the selection it is computed with and the jobs
of ionmbe's first run."""
from __future__ import annotations

import argparse
from collections import Counter

from .. import program
from ..plan import Plan
from ..publish import OUTPUTS
from .ionmbe import JobKind, describe
from .residues import ClusterResidue
from .settings import CutSettings


def size_text(count: int) -> str:
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count} B"


def describe_cut(options: argparse.Namespace, residues: str, parm_residues: int) -> str:
    """The cut in words; residues is its count of residues ('7', or '6-7' over frames)."""
    if options.all:
        return f"all {residues} residues of {options.topology}"
    if options.radius is not None:
        how = f"within {options.radius:g} angstrom of '{options.centre}'"
    elif options.of is not None:
        how = f"'{options.centre}' and the {options.nearest} of '{options.of}' nearest to it"
    else:
        how = f"nearest to '{options.centre}'"
    return f"{residues} residues (of {parm_residues} in {options.topology}) {how}"


def charge_text(charge: int) -> str:
    return f"{charge:+d}" if charge else "0"


def residue_kinds(cluster: list[ClusterResidue]) -> str:
    """'8 HOH, 1 NA (+1), 1 CL (-1)': each name with each net charge it has."""
    kinds = Counter((r.name, r.net_charge) for r in cluster)
    return ", ".join(f"{n} {name}" + (f" ({q:+d})" if q else "") for (name, q), n in kinds.most_common())


def describe_scaled(cluster: list[ClusterResidue]) -> list[str]:
    """Which residues the simulation scaled, and the charges the cut holds for them."""
    scaled = [r for r in cluster if r.scale != 1]
    if not scaled:
        return []
    names, scale = ", ".join(sorted({r.name for r in scaled})), scaled[0].scale
    if scaled[0].restored:
        return [
            f"  charges scaled by {scale:g} in the simulation: {names}; restored in the cut (divided by {scale:g}, "
            "whole charges in every embedding and the double-counting term; --keep-scaled-charges keeps them)"
        ]
    return [
        f"  charges scaled by {scale:g}: {names}, kept in the cut's embedding (--keep-scaled-charges; whole "
        f"charges written into columns 79-80 of {program.STRUCTURE})"
    ]


def describe_cluster(options: argparse.Namespace, cluster: list[ClusterResidue], parm_residues: int) -> list[str]:
    extra_points = sum(r.extra_points for r in cluster)
    atoms = f"  atoms: {sum(r.atoms for r in cluster)}"
    if extra_points:
        atoms += f", of which {extra_points} extra points (point charges, not atoms of the jobs)"
    lines = [
        f"cluster: {describe_cut(options, str(len(cluster)), parm_residues)}",
        f"  residues: {residue_kinds(cluster)}",
        atoms,
        f"  net charge: {charge_text(sum(r.net_charge for r in cluster))}",
    ]
    lines += describe_scaled(cluster)
    return lines


def report(
    options: argparse.Namespace,
    cluster: list[ClusterResidue],
    parm_residues: int,
    kinds: list[JobKind],
    cut: CutSettings,
    plan: Plan,
) -> str:
    lines = describe_cluster(options, cluster, parm_residues)
    lines.append(f"selection: {describe(plan)} ({cut.source})")
    total = JobKind("in all", *(sum(getattr(k, f) for k in kinds) for f in ("jobs", "atoms", "bytes")))
    lines.append(f"jobs of ionmbe's first run: {total.jobs} energy jobs, each with its field job")
    for k in kinds + [total]:
        lines.append(f"  {k.name:<9}{k.jobs:>8} jobs {k.atoms:>10} atoms {size_text(k.bytes):>10}")
    lines.append(f"wrote {', '.join(OUTPUTS + ((program.SETTINGS,) if cut.write else ()))} into {options.output}")
    return "\n".join(lines)

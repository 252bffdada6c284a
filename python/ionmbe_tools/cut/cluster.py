"""One cut: from the system at a frame to the cluster's files, ionmbe's
first run on them, and their publication as one set into the output."""
from __future__ import annotations

import argparse
import contextlib
import os
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Optional

from ..console import Failed
from ..plan import Plan
from ..publish import checkpoint, held_until_removed, owned_prefix, publish
from .choose import Centre, Residues, choose, place_near_centre, residue_distances
from .inputs import Frame, selected_atoms, universe_at
from .ionmbe import JobKind, first_run, job_kinds, take_net_charges
from .libraries import np, parmed
from .residues import ClusterResidue, cluster_residues
from .settings import CutSettings
from .writers import write_cluster, write_selection_table


@dataclass
class Cut:
    cluster: list[ClusterResidue]
    kinds: list[JobKind]  # the jobs of ionmbe's first run
    plan: Plan


def centre_of(
    options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame, residues: Residues
) -> Optional[Centre]:
    """The centre of the cut (--centre) and, with --of, the residues its
    nearest are taken among; None for --all."""
    if options.centre is None:
        return None
    universe = universe_at(parm, frame)
    atoms = selected_atoms(universe, options.centre, options.topology, "--centre")
    of_atom = residues.of_atom()
    among = None
    if options.of is not None:
        among = np.zeros(len(residues.first), dtype=bool)
        among[of_atom[selected_atoms(universe, options.of, options.topology, "--of")]] = True
    return Centre(atoms, np.unique(of_atom[atoms]), among)


@contextlib.contextmanager
def cluster_in_scratch(
    options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame
) -> Iterator[tuple[str, list[ClusterResidue]]]:
    """Cuts the cluster of the frame and writes ionmbe's three inputs into a
    scratch directory, removed after. Strips parm to the cluster."""
    residues = Residues.of(parm)
    centre = centre_of(options, parm, frame, residues)
    atoms = None if centre is None else centre.atoms
    positions, spread = place_near_centre(frame, residues, atoms)
    distances = None if centre is None else residue_distances(positions, residues, atoms)
    chosen = choose(options, distances, residues, frame.box, spread, centre)
    cluster = cluster_residues(parm, chosen, distances, options)
    title = f"ionmbe-prepare: {len(cluster)} residues of {os.path.basename(options.coordinates)}"
    with scratch_directory() as scratch:
        write_cluster(scratch, parm, chosen, cluster, positions, title)
        checkpoint("cluster written")
        yield scratch, cluster


@contextlib.contextmanager
def scratch_directory() -> Iterator[str]:
    """The run's scratch directory in $TMPDIR (see publish.owned)."""
    try:
        scratch = tempfile.mkdtemp(prefix=owned_prefix("scratch"))
    except OSError as e:
        raise Failed(f"{tempfile.gettempdir()}: cannot make the scratch directory ({e.strerror}); set TMPDIR")
    with held_until_removed(scratch):
        yield scratch


def cut(
    options: argparse.Namespace,
    parm: parmed.amber.AmberParm,
    frame: Frame,
    ionmbe: str,
    directory: str,
    settings: CutSettings,
    fresh: bool = False,
) -> Cut:
    """Cuts the cluster of the frame, makes ionmbe's first run on it with
    the cut's selection settings, and writes its four files (and ionmbe.cfg)
    into directory (fresh: one that did not exist when the run began, see
    publish). Strips parm to the cluster."""
    with cluster_in_scratch(options, parm, frame) as (scratch, cluster):
        plan = first_run(ionmbe, scratch, settings, cluster)
        checkpoint("first run")
        take_net_charges(cluster, plan)
        write_selection_table(scratch, cluster)
        kinds = job_kinds(plan, scratch)
        publish(scratch, directory, fresh)
    return Cut(cluster, kinds, plan)

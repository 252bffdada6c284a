"""ionmbe-prepare: cuts an ionic cluster out of an AMBER, GROMACS,
CHARMM/NAMD or OpenMM simulation and writes it as the three inputs of
ionmbe (ionic.prmtop, ionic.inpcrd and ionic_min.pdb), with selection.tsv,
which traces every residue of the cluster back to the simulation, and
ionmbe.cfg when selection settings are given. The command line and the
run; the cut is the package cut/ (the other engines' systems read by
systems/), the publication of the set publish.py.

What ionmbe decides of the cluster (the net charge of each residue, the
pairs and triples of each selection, whether a setting stands) is read from
ionmbe itself: its plan (`ionmbe --plan`) and its first run on the cluster,
made in a scratch directory before anything is written. A refusal is one
line on standard error and exit status 2, and then nothing is written.

Run it with Debian's /usr/bin/python3, which has python3-parmed (the
topology and the cluster's sub-topology), python3-mdanalysis (selections,
trajectories and periodic images) and python3-scipy.
"""
from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, NoReturn, Optional

from . import console, frames, lock, program
from .console import Failed
from .cut.settings import option_problem
from .publish import check_output, sweep

if TYPE_CHECKING:
    import numpy as np

PROG = "ionmbe-prepare"


class OneLineParser(argparse.ArgumentParser):
    """Option errors are refusals too: one line, exit status 2."""

    def error(self, message: str) -> NoReturn:
        console.say(self.prog, f"{message} (see --help)")
        sys.exit(console.REFUSED)


def parse_options(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    p = OneLineParser(
        prog=PROG,
        description=(
            "Cut a cluster of whole residues out of an AMBER, GROMACS, CHARMM/NAMD or OpenMM system and write the "
            "inputs of ionmbe (ionic.prmtop, ionic.inpcrd, ionic_min.pdb) and selection.tsv."
        ),
        epilog=console.docs_line("docs/prepare.md"),
    )
    console.add_version(p)
    p.add_argument(
        "topology",
        help="AMBER topology (.prmtop, .parm7), GROMACS run input (.tpr) or topology (.top), CHARMM/NAMD PSF, "
        "or OpenMM system (.xml)",
    )
    p.add_argument(
        "coordinates",
        help="AMBER restart (.inpcrd, .rst7, .ncrst), GROMACS .gro, CHARMM .crd, NAMD .coor, PDB or PDBx, "
        "or a trajectory (NetCDF .nc, DCD .dcd, GROMACS .xtc, .trr) with --frame",
    )
    p.add_argument(
        "--structure",
        metavar="TOPOLOGY.pdb",
        help="the topology of an OpenMM system.xml, PDB or PDBx (default: the coordinates, when they are one)",
    )
    p.add_argument(
        "--box",
        metavar="A,B,C[,ALPHA,BETA,GAMMA]",
        help="the periodic box of every frame (angstrom, degrees), for coordinates that carry none "
        "(CHARMM .crd, NAMD .coor); not for AMBER systems",
    )
    frame = p.add_mutually_exclusive_group()
    frame.add_argument("--frame", type=int, metavar="K", help="the frame of the trajectory, counting from 1")
    frame.add_argument(
        "--frames",
        metavar="FRAMES",
        help="a cluster of each of these frames of the trajectory (FIRST:LAST[:STEP], K,K,..., or all), "
        "one directory OUTPUT/frame-NNNN each, with OUTPUT/frames.tsv",
    )
    p.add_argument(
        "--centre",
        "--center",
        metavar="SELECTION",
        help="the atoms the cut is centred on, in MDAnalysis's selection language ('resname NA and resid 12')",
    )
    cut = p.add_mutually_exclusive_group(required=True)
    cut.add_argument(
        "--radius", type=float, metavar="R", help="every residue with an atom within R angstrom of the centre"
    )
    cut.add_argument("--nearest", type=int, metavar="N", help="the N residues nearest the centre, its own included")
    cut.add_argument("--all", action="store_true", help="the whole system, already a cluster")
    p.add_argument(
        "--of",
        metavar="SELECTION",
        help="with --nearest N: the residues of the centre and the N nearest residues with an atom in SELECTION "
        "('resname HOH')",
    )
    p.add_argument(
        "--charge-scale",
        type=float,
        default=1.0,
        metavar="S",
        help="the factor by which the force field scales ionic charges (0.75 for ECC, 0.8 for ionic "
        "liquids): a residue whose charges sum to S times a whole number, and not to a whole number, "
        "gets that whole number as its net charge, written into columns 79-80 (default 1: none scaled)",
    )
    p.add_argument(
        "--keep-names",
        action="store_true",
        help="accepted and ignored: residues keep their names always",
    )
    p.add_argument("-o", "--output", default=".", metavar="DIRECTORY", help="where the files go (default: .)")
    p.add_argument(
        "--pair-cutoff",
        metavar="X",
        help=f"write {program.SETTINGS}: residues are a pair within X angstrom (without it: ionmbe's default)",
    )
    p.add_argument(
        "--triple-cutoff",
        metavar="Y",
        help=f"write {program.SETTINGS}: the distance of the triple rule, at most X (without it: ionmbe's default)",
    )
    p.add_argument(
        "--triple-rule",
        metavar="RULE",
        help=f"write {program.SETTINGS}: which triples are taken, numbered or any (without it: ionmbe's default)",
    )
    p.add_argument(
        "--max-body",
        metavar="N",
        help=f"write {program.SETTINGS}: the order of the expansion, 3 or 4 (the tetramers too) "
        "(without it: ionmbe's default)",
    )
    p.add_argument(
        "--quad-cutoff",
        metavar="Z",
        help=f"write {program.SETTINGS}: the contact distance of the tetramers (without it: ionmbe's default)",
    )
    p.add_argument(
        "--estimate",
        action="store_true",
        help="write nothing; print the jobs and core-hours of the default and of wider selections",
    )
    options = p.parse_args(argv)
    if options.radius is not None and not options.radius > 0:
        p.error("--radius needs a length above 0")
    if options.nearest is not None and options.nearest < 1:
        p.error("--nearest needs at least 1 residue")
    if options.centre is None and not options.all:
        p.error("--radius and --nearest need --centre")
    if options.of is not None and options.nearest is None:
        p.error("--of needs --nearest N")
    if not options.charge_scale > 0:
        p.error("--charge-scale needs a charge above 0")
    if options.frames is not None:
        try:
            options.frames = frames.parse_spec(options.frames)
        except ValueError as e:
            p.error(f"--frames {options.frames}: {e}")
        if options.estimate:
            p.error("--estimate takes one frame (--frame K), not --frames")
    if options.box is not None:
        options.box = box_of(options.box, p)
    problem = option_problem(options)
    if problem:
        p.error(problem)
    return options


def box_of(text: str, p: OneLineParser) -> np.ndarray:
    """--box A,B,C[,ALPHA,BETA,GAMMA]; the libraries of the systems load for it."""
    from .systems import parse_box

    try:
        return parse_box(text)
    except ValueError as e:
        p.error(f"--box {text}: {e}")


def prepare(options: argparse.Namespace) -> str:
    """Cuts, asks ionmbe, writes (unless --estimate); returns the summary."""
    # The libraries of the cut load here, so that a missing one is a refusal through run_main.
    from .cut.cluster import cut
    from .cut.frames import prepare_frames
    from .cut.settings import cut_settings
    from .cut.summary import report
    from .cut.system import read_system

    sweep(options.output)
    ionmbe = console.find_ionmbe(PROG)
    if options.estimate:
        return estimated(options, ionmbe)
    check_output(options.output)
    fresh = not os.path.isdir(options.output)
    with held(options.output):
        if options.frames is not None:
            return prepare_frames(options, ionmbe)
        chosen = cut_settings(options)
        parm, frame = read_system(options)
        residue_count = len(parm.residues)  # before the cut strips parm
        made = cut(options, parm, frame, ionmbe, options.output, chosen, fresh)
        return report(options, made.cluster, residue_count, made.kinds, chosen, made.plan)


def held(directory: str) -> contextlib.AbstractContextManager:
    """The output directory held against every other writer of it (a second
    ionmbe-prepare, ionmbe-psi4) while the run lasts; one that does not
    exist yet is made whole at the end, never over one made meanwhile."""
    return lock.hold(directory, PROG) if os.path.isdir(directory) else contextlib.nullcontext()


def estimated(options: argparse.Namespace, ionmbe: str) -> str:
    """--estimate: the cut and the ladder of selections priced; nothing written."""
    from .cut.cluster import cluster_in_scratch
    from .cut.ionmbe import estimate, plan_of, take_net_charges
    from .cut.settings import cut_settings
    from .cut.summary import describe_cluster
    from .cut.system import read_system

    chosen = cut_settings(options)
    parm, frame = read_system(options)
    residue_count = len(parm.residues)
    with cluster_in_scratch(options, parm, frame) as (scratch, cluster):
        own = plan_of(ionmbe, scratch, chosen, cluster)
        take_net_charges(cluster, own)
        return "\n".join(
            describe_cluster(options, cluster, residue_count)
            + [
                "estimate (nothing written): the energy jobs of each selection, and their time on one core by "
                "the cost model of Psi4 jobs"
            ]
            + ["  " + line for line in estimate(ionmbe, scratch, chosen, own, cluster)]
        )


def run(argv: Optional[Sequence[str]]) -> int:
    options = parse_options(argv)
    try:
        print(prepare(options))
    except OSError as e:  # the machine's, not the input's: a full disk, a file that vanished
        raise Failed(f"{e.filename or options.output}: {e.strerror or e}") from None
    return console.DONE


def main(argv: Optional[Sequence[str]] = None) -> int:
    return console.run_main(PROG, lambda: run(argv))

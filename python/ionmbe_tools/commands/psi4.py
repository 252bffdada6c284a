"""ionmbe-psi4: runs the energy jobs that ionmbe lists in filename.dat with
Psi4 instead of Gaussian 09, and leaves for each job TAG.gjf a TAG.log that
ionmbe's second run reads (see ionmbe_tools.runner for the work of a run,
ionmbe_tools.engines.psi4 for how Psi4 computes a job, ionmbe_tools.pool
for the workers and the scratch).

Run it with Debian's /usr/bin/python3: Debian's psi4 package is built for
that interpreter only.
"""
from __future__ import annotations

import argparse
import os

from .. import console, program, run
from ..engines import Engine
from ..runner import PROG, Options

CORES = len(os.sched_getaffinity(0))


def argument_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description=(
            f"Run the energy jobs of {program.JOB_LIST} with Psi4 (HF/6-31G*) and write "
            "TAG.log files that ionmbe reads in its second run."
        ),
        epilog=console.docs_line("docs/running-jobs.md"),
    )
    console.add_version(p)
    p.add_argument(
        "directories",
        nargs="*",
        metavar="DIRECTORY",
        help=f"the job directories (default: .): their jobs run in one pool, with ionmbe's first run where there "
        f"is no {program.JOB_LIST} yet and its second where all jobs are done",
    )
    p.add_argument(
        "-j",
        "--jobs",
        type=int,
        default=CORES,
        metavar="N",
        help="worker processes, each running one job at a time on one thread (default: all cores)",
    )
    p.add_argument(
        "--threads",
        type=int,
        default=CORES,
        metavar="N",
        help="threads of one job: of each supersystem, and of each job of --only (default: all cores)",
    )
    p.add_argument("--force", action="store_true", help="rerun jobs whose log already holds an SCF Done record")
    p.add_argument(
        "--supersystem",
        action="store_true",
        help=f"also compute each whole cluster ({program.SUPERSYSTEM}.log), one after another after the other "
        f"jobs, and compare it with the last report in {program.REPORT}",
    )
    p.add_argument(
        "--memory",
        metavar="SIZE",
        help="memory of each supersystem's Psi4, such as 8G or 8000MB (default: half of the memory available)",
    )
    p.add_argument(
        "--scratch",
        metavar="DIR",
        help="where Psi4 writes its files, removed after the run (default: $TMPDIR, else /tmp)",
    )
    p.add_argument(
        "--only",
        metavar="TAG[,TAG...]",
        help=f"run only the jobs TAG.gjf of {program.JOB_LIST} of one directory, one after the other in this "
        "process (as a task of a batch system runs them), skipping those done meanwhile",
    )
    p.add_argument(
        "--isolated",
        action="store_true",
        help="also compute each residue alone, without point charges (isolated_ionNNN.log), for the binding "
        "energy of ionmbe-report",
    )
    return p


def parse_args(argv: list[str] | None) -> tuple[list[str], Options]:
    p = argument_parser()
    args = p.parse_args(argv)
    if args.jobs < 1 or args.threads < 1:
        p.error("-j and --threads need at least one")
    if args.only is not None and args.supersystem:
        p.error("--only and --supersystem cannot be combined")
    if args.only is not None and (len(args.directories) > 1 or args.isolated):
        p.error("--only runs jobs of one directory, without --isolated")
    memory = None
    if args.memory is not None:
        try:
            memory = run.parse_memory(args.memory)
        except ValueError as e:
            p.error(f"--memory: {e}")
        from ..engines.psi4 import MIN_MEMORY

        if memory < MIN_MEMORY:
            p.error(f"--memory: Psi4 needs at least 250 MiB, found {memory} bytes")
    if args.scratch is not None:
        if not os.path.isdir(args.scratch) or not os.access(args.scratch, os.W_OK | os.X_OK):
            p.error(f"--scratch: expected a directory this user can write to, found '{args.scratch}'")
        args.scratch = os.path.abspath(args.scratch)
    only = args.only.split(",") if args.only is not None else None
    options = Options(args.jobs, args.threads, args.force, args.supersystem, args.isolated, memory, args.scratch, only)
    return args.directories, options


def main(argv: list[str] | None = None, engine: Engine | None = None) -> int:
    paths, options = parse_args(argv)

    def body() -> int:
        from ..engines.psi4 import Psi4Engine

        return run.run(paths, options, engine or Psi4Engine())

    return console.run_main(PROG, body, "interrupted; the finished jobs keep their logs, run it again to go on")

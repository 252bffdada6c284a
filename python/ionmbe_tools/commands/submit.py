"""ionmbe-submit: runs the energy jobs that ionmbe lists in filename.dat of
one job directory or several as one Slurm job array, and tells how far the
job sets are (see ionmbe_tools.submit for a submission and its waiting,
ionmbe_tools.batch for the script, ionmbe_tools.status for --status)."""
from __future__ import annotations

import argparse
import os
import re
import sys

from .. import console, program, status, submit
from ..batch import DEFAULT_CPUS, TASK_CAP, Batch
from ..submit import PROG, WAIT_TIMEOUT, Request

# Slurm's forms of a time limit (sbatch --time).
TIME = re.compile(r"([0-9]+-)?[0-9]+(:[0-9]+){0,2}|[0-9]+-[0-9]+|UNLIMITED|INFINITE", re.IGNORECASE)


def argument_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description=(
            f"Submit the energy jobs of {program.JOB_LIST} that are not done as one Slurm job "
            "array, or show how far the job set is."
        ),
        usage="%(prog)s --engine {gaussian,psi4} [options] [DIRECTORY ...] [-- SBATCH-OPTION ...]\n"
        "       %(prog)s --status [DIRECTORY ...]",
        epilog="Further sbatch options follow --; they are written into the batch script. "
        + console.docs_line("docs/running-jobs.md"),
    )
    console.add_version(p)
    p.add_argument(
        "directories",
        nargs="*",
        metavar="DIRECTORY",
        help=f"the job directories (default: .): their jobs in one array (each task within one directory), "
        f"ionmbe's first run where there is no {program.JOB_LIST} yet and, with --wait, its second where all "
        "jobs are done",
    )
    p.add_argument(
        "--isolated",
        action="store_true",
        help="also each residue alone, without point charges (isolated_ionNNN.gjf, written beside the jobs), "
        "for the binding energy of ionmbe-report",
    )
    p.add_argument(
        "--status", action="store_true", help="count the jobs done, failed, not started, pending and running"
    )
    p.add_argument(
        "--engine",
        choices=("gaussian", "psi4"),
        help=f"run each job with g09, as {program.JOB_LIST} lists it, or with ionmbe-psi4",
    )
    p.add_argument("--force", action="store_true", help="submit every job, also those already done")
    p.add_argument(
        "--chunk",
        type=int,
        metavar="K",
        help=f"jobs per array task (default: as few as keep the array within MaxArraySize and {TASK_CAP} tasks)",
    )
    p.add_argument("--throttle", type=int, metavar="M", help="run at most M tasks at once")
    p.add_argument("--partition", metavar="P", help="the Slurm partition (queue) of the tasks (sbatch --partition)")
    p.add_argument(
        "--time",
        metavar="T",
        help="time limit of each task, in Slurm's form: MINUTES, HH:MM:SS, D-HH or D-HH:MM:SS (sbatch --time)",
    )
    p.add_argument(
        "--cpus-per-task",
        type=int,
        metavar="C",
        help="cores of each task (default: 6 for Gaussian, which the jobs ask for, 1 for Psi4)",
    )
    p.add_argument("--wait", action="store_true", help="wait for the array to end; exit status 1 when a job failed")
    p.add_argument(
        "--wait-timeout",
        type=float,
        default=WAIT_TIMEOUT,
        metavar="SECONDS",
        help=f"with --wait: how long squeue may stay silent (slurmctld restarting) before it gives up "
        f"(default {WAIT_TIMEOUT})",
    )
    p.add_argument(
        "--retries",
        type=int,
        default=0,
        metavar="N",
        help="with --wait: submit the jobs not done again, up to N times",
    )
    return p


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argument_parser()
    cut = argv.index("--") if "--" in argv else len(argv)
    args = p.parse_args(argv[:cut])
    args.sbatch = argv[cut + 1 :]
    for name in ("chunk", "throttle", "cpus_per_task"):
        if getattr(args, name) is not None and getattr(args, name) < 1:
            p.error(f"--{name.replace('_', '-')} needs a number of at least 1")
    if args.retries < 0 or args.wait_timeout <= 0:
        p.error("--retries needs a number of at least 0, --wait-timeout a time above 0")
    if args.retries and not args.wait:
        p.error("--retries needs --wait")
    if args.time is not None and not TIME.fullmatch(args.time):
        p.error(f"--time: expected MINUTES, HH:MM:SS, D-HH or D-HH:MM:SS, found '{args.time}'")
    if args.status and args.engine:
        p.error("--status takes no --engine")
    if not args.status and not args.engine:
        p.error("--engine gaussian or --engine psi4 is needed to submit (or --status)")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else list(argv))
    paths = [os.path.abspath(d) for d in args.directories or ["."]]

    def body() -> int:
        if args.status:
            return status.show(paths, submit.root_of(paths))
        cpus = args.cpus_per_task or DEFAULT_CPUS[args.engine]
        batch = Batch(args.engine, cpus, args.force, args.throttle, args.partition, args.time, args.sbatch)
        request = Request(batch, args.chunk, args.isolated, args.wait, args.wait_timeout, args.retries)
        return submit.submit(paths, request, args.force)

    return console.run_main(PROG, body)

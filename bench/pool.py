"""bench/pool: how close ionmbe-psi4 keeps the cores to the ideal. A
generated cluster of K+, F- and water (200 residues by default, about 5700
jobs; bench/molecules builds it) has every job run with `ionmbe-psi4 -j N`
and the real Psi4. Prints the ideal (the sum of the jobs' times in the
workers over N), the wall time of the command, their ratio, the idle
share of the cores it may run on during the run (from /proc/stat, over the
cores of its affinity, os.sched_getaffinity: run it under taskset to keep
other work off them), the load before it, and how well the cost model
(ionmbe_tools.cost) orders the jobs by their measured times. Judges nothing.

--calibrate instead runs a sample of jobs of clusters of several sizes (the
point charges differ from one to the next, the basis functions within one)
and prints the constants fitted to them.

--tools DIR measures the tools of another tree (DIR is its python/).

Usage: bench/pool [--residues R] [-j N] [--seed S] [--calibrate]
                  [--tools DIR] [--dir ROOT] [--keep] [--ionmbe PATH]
"""
from __future__ import annotations

import argparse
import contextlib
import os
import random
import subprocess
import sys
import time
from collections.abc import Iterator

import numpy as np

import molecules  # bench/molecules.py, beside this one
import common  # bench/common.py, beside this one
from ionmbe_testkit import STUBS
from ionmbe_tools import cost, joblist, program, runner
from ionmbe_tools.commands import psi4 as psi4_command

FUNCTIONS = {1: 2, 9: 15, 8: 15, 19: 23}  # 6-31G* of H, O, F, K
_times = ""  # the file where each worker notes its jobs' times
_run_one = runner.JobWorker.run


def timed_run_one(worker: runner.JobWorker, task: runner.Task) -> runner.JobResult:
    """ionmbe-psi4's own run of a job in a worker, its time noted."""
    job = task.job
    start = time.monotonic()
    result = _run_one(worker, task)
    seconds = time.monotonic() - start
    functions = sum(FUNCTIONS[program.ELEMENTS.index(a.symbol.capitalize()) + 1] for a in job.atoms)
    with open(_times, "a") as f:
        f.write(f"{job.tag} {seconds:.4f} {functions} {len(job.charges)}\n")
    return result


@contextlib.contextmanager
def stub_ionmbe() -> Iterator[None]:
    saved = os.environ.get("IONMBE")
    os.environ["IONMBE"] = os.path.join(STUBS, "ionmbe")
    try:
        yield
    finally:
        os.environ.pop("IONMBE")
        if saved is not None:
            os.environ["IONMBE"] = saved


def cpu_times(cores: set[int]) -> tuple[int, int]:
    """(idle, total) jiffies of the cores given, from their cpuN lines of
    /proc/stat: those the run may use, so that other work on the rest of
    the machine does not hide its own idle cores."""
    idle = total = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cores:
                fields = [int(v) for v in values]
                idle, total = idle + fields[3] + fields[4], total + sum(fields[:8])
    return idle, total


def make_jobs(directory: str, ionmbe: str, residues: int, seed: int) -> list[str]:
    molecules.build(directory, molecules.ion_water(residues), molecules.AMBER, 2.8, seed)
    subprocess.run([ionmbe], cwd=directory, capture_output=True)  # stops at the first missing log
    return joblist.read_job_list(directory)


def keep_only(directory: str, tags: list[str]) -> None:
    with open(os.path.join(directory, program.JOB_LIST), "w") as f:
        f.write("".join(joblist.job_list_line(t) + "\n" for t in tags))


def run_all(directory: str, workers: int) -> tuple[float, list[tuple[str, float, int, int]], float]:
    """(wall seconds, [(tag, seconds, functions, charges)], idle share) of
    one `ionmbe-psi4 -j workers --force` run in this process."""
    global _times
    _times = os.path.join(directory, "times.txt")
    runner.JobWorker.run = timed_run_one
    cores = os.sched_getaffinity(0)
    idle0, total0 = cpu_times(cores)
    start = time.monotonic()
    # the job list is cut: ionmbe's second run, which would refuse it, is the tests' stub
    with open(os.devnull, "w") as quiet, contextlib.redirect_stderr(quiet), stub_ionmbe():
        rc = psi4_command.main(["-j", str(workers), "--force", directory])
    wall = time.monotonic() - start
    idle1, total1 = cpu_times(cores)
    if rc != 0:
        raise RuntimeError(f"ionmbe-psi4 failed ({rc})")
    with open(_times) as f:
        rows = [(t, float(s), int(n), int(m)) for t, s, n, m in map(str.split, f)]
    return wall, rows, (idle1 - idle0) / (total1 - total0)


def fit(rows: list[tuple[str, float, int, int]]) -> str:
    """The constants a, b of seconds = a n^3 + b n^2 m fitted to the jobs
    (least squares of the relative error), and how well they predict."""
    n = np.array([r[2] for r in rows], float)
    m = np.array([r[3] for r in rows], float)
    t = np.array([r[1] for r in rows])
    design = np.stack([n**3, n**2 * m], axis=1) / t[:, None]
    (a, b), *_ = np.linalg.lstsq(design, np.ones(len(t)), rcond=None)
    predicted = a * n**3 + b * n**2 * m
    error = np.median(np.abs(predicted - t) / t)
    rank = np.corrcoef(ranks(predicted), ranks(t))[0, 1]
    return (
        f"fit over {len(t)} jobs: SCF_SECONDS = {a:.3e}, CHARGE_SECONDS = {b:.3e}; median error {100 * error:.0f}%, "
        f"rank correlation {rank:.3f} (cost.py now: {cost.SCF_SECONDS:.3e}, {cost.CHARGE_SECONDS:.3e})"
    )


def pool(root: str, ionmbe: str, residues: int, workers: int, seed: int) -> None:
    tags = make_jobs(root, ionmbe, residues, seed)
    load = os.getloadavg()[0]
    wall, rows, idle = run_all(root, workers)
    ideal = sum(r[1] for r in rows) / workers
    cores = len(os.sched_getaffinity(0))
    print(
        f"cluster: {residues} residues of K+, F- and water, {len(tags)} jobs, -j {workers} on {cores} cores "
        f"(its affinity, of the machine's {os.cpu_count()})"
    )
    print(
        f"ideal {ideal:.1f} s (the jobs' {sum(r[1] for r in rows):.0f} s over {workers}), wall {wall:.1f} s, "
        f"ratio {wall / ideal:.3f}; idle share of its cores during the run {100 * idle:.1f}%, "
        f"load before it {load:.1f}"
    )
    print(agreement(rows))


def ranks(values: np.ndarray) -> np.ndarray:
    return np.argsort(np.argsort(values))


def agreement(rows: list[tuple[str, float, int, int]]) -> str:
    """How well the cost model of the tools measured orders these jobs."""
    t = np.array([r[1] for r in rows])
    predicted = np.array([cost.job_seconds(r[2], r[3]) for r in rows])
    rank = np.corrcoef(ranks(predicted), ranks(t))[0, 1]
    return f"cost model: rank correlation {rank:.3f} with the measured times of the {len(t)} jobs"


def calibrate(root: str, ionmbe: str, workers: int, seed: int, sizes: tuple[int, ...] = (20, 60, 200)) -> None:
    rows = []
    for residues in sizes:
        directory = os.path.join(root, f"r{residues}")
        os.mkdir(directory)
        tags = make_jobs(directory, ionmbe, residues, seed)
        sample = random.Random(seed).sample(tags, min(len(tags), 36))
        keep_only(directory, sample)
        rows += run_all(directory, workers)[1]
    print(f"calibration: {len(rows)} jobs of clusters of {', '.join(map(str, sizes))} residues, -j {workers}")
    print(fit(rows))


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/pool", description=__doc__.splitlines()[0])
    p.add_argument("--residues", type=int, default=200)
    p.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)), help="workers (default: all cores)")
    p.add_argument("--calibrate", action="store_true", help="fit the cost model on samples of several clusters")
    p.add_argument("--tools", metavar="DIR", help="the python/ directory of the tools to measure")
    common.add_options(p, "the cluster and its logs")
    args = p.parse_args()
    if args.tools:
        argv = [a for i, a in enumerate(sys.argv) if a != "--tools" and sys.argv[i - 1] != "--tools"]
        path = os.pathsep.join([os.path.abspath(args.tools), os.environ.get("PYTHONPATH", "")])
        os.execve(sys.executable, [sys.executable, *argv], {**os.environ, "PYTHONPATH": path})
    ionmbe = common.ionmbe_of(args)
    with common.work_root("pool", args) as root:
        if args.calibrate:
            calibrate(root, ionmbe, args.jobs, args.seed)
        else:
            pool(root, ionmbe, args.residues, args.jobs, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())

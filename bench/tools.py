"""bench/tools: what ionmbe-psi4 costs beside Psi4 at the program's limits.
Prints the figures; judges nothing.

1. Nothing left to run: a cluster of 200 residues from make_cluster (the
   C++ benchmark's generator), ionmbe's first run, a synthetic log for every
   job (make_cluster --logs, as Gaussian run by hand leaves them, without the
   fingerprint record), ionmbe's second run; then the wall time and peak
   memory of `ionmbe-psi4` saying that every job is done, on those logs and
   on the same logs ending with the fingerprint record (as the tools write
   them).
2. The self energy of a job's point charges at 10,000 charges (water, at
   random in a box): the cluster's sum, once per run, then each job's.

Usage: bench/tools [--residues R] [--atoms N] [--charges M] [--repeat K]
                   [--seed S] [--dir ROOT] [--keep] [--build DIR]
"""
from __future__ import annotations

import argparse
import os
import random
import subprocess
import sys
import time

import common  # bench/common.py, beside this one
from ionmbe_testkit import ROOT, RUNNER
from ionmbe_tools import jobfile, joblist, program, selfenergy


def build(directory: str) -> tuple[str, str]:
    """ionmbe and make_cluster, built for speed in directory."""
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DIONMBE_BENCHMARKS=ON", "-DIONMBE_TESTS=OFF"]
    subprocess.run(["cmake", "-S", ROOT, "-B", directory, *options], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(
        ["cmake", "--build", directory, "-j", "4", "--target", "ionmbe", "make_cluster"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    return os.path.join(directory, "ionmbe"), os.path.join(directory, "bench", "make_cluster")


def timed(command: list[str], cwd: str) -> tuple[float, float, str]:
    """(wall seconds, peak resident MB, stderr) of one run of command."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {err}")
    return seconds, usage.ru_maxrss / 1024, err


def nothing_to_run(root: str, ionmbe: str, make_cluster: str, args: argparse.Namespace) -> list[str]:
    cluster = [make_cluster, "--residues", str(args.residues), "--atoms", str(args.atoms), "--seed", str(args.seed)]
    subprocess.run([*cluster, "--dir", root], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([ionmbe], cwd=root, capture_output=True)  # stops at the first missing log
    subprocess.run([make_cluster, "--logs", "--seed", str(args.seed), "--dir", root], check=True)
    subprocess.run([ionmbe], cwd=root, check=True, capture_output=True)
    tags = joblist.read_job_list(root)
    size = sum(os.path.getsize(os.path.join(root, t + ".gjf")) for t in tags)
    lines = [f"cluster: {args.residues} residues, {args.atoms} atoms, {len(tags)} jobs, job files {size / 1e6:.0f} MB"]
    fingerprint = joblist.read_fingerprint(root)
    for kind in ("without the fingerprint record", "ending with the fingerprint record"):
        if fingerprint is not None and kind.startswith("ending"):
            for tag in tags:
                with open(os.path.join(root, tag + ".log"), "a") as f:
                    f.write(program.FINGERPRINT_RECORD + fingerprint + "\n")
        runs = [timed([sys.executable, RUNNER, root], root) for _ in range(args.repeat)]
        seconds, memory = min(s for s, _, _ in runs), max(m for _, m, _ in runs)
        said = runs[-1][2].strip().splitlines()[-1]
        lines.append(f"ionmbe-psi4, all done, logs {kind}: {seconds:.2f} s, {memory:.0f} MB peak ({said!r})")
    return lines


def water_box(count: int, rng: random.Random) -> list[jobfile.PointCharge]:
    """count charges of water molecules (TIP3P) at random in a box, rounded
    as a job file holds them."""
    side = (count / 3 * 30.0) ** (1 / 3)  # about 30 cubic angstrom a molecule
    charges = []
    while len(charges) < count:
        x, y, z = (rng.uniform(0, side) for _ in range(3))
        for q, (dx, dy, dz) in [(-0.834, (0, 0, 0)), (0.417, (0.9572, 0, 0)), (0.417, (-0.24, 0.9266, 0))]:
            charges.append(jobfile.PointCharge(q, round(x + dx, 8), round(y + dy, 8), round(z + dz, 8)))
    return charges[:count]


def self_energy(count: int, repeat: int, rng: random.Random) -> list[str]:
    cluster = water_box(count, rng)
    start = time.perf_counter()
    background = selfenergy.Background(cluster)
    once = time.perf_counter() - start
    fragments = [range(i, i + 9) for i in rng.sample(range(0, count - 9, 3), 20)]  # a triple of waters
    jobs_charges = [[c for i, c in enumerate(cluster) if i not in set(f)] for f in fragments]
    per_job = min(
        (time.perf_counter(), [background.self_energy(c) for c in jobs_charges], time.perf_counter())
        for _ in range(repeat)
    )
    each = (per_job[2] - per_job[0]) / len(jobs_charges)
    start = time.perf_counter()
    direct = selfenergy.self_energy(jobs_charges[0])
    directly = time.perf_counter() - start
    worst = max(abs(background.self_energy(c) - selfenergy.self_energy(c)) for c in jobs_charges[:3])
    return [
        f"self energy at {count} charges: {once:.2f} s once per run, then {each * 1000:.1f} ms per job "
        f"(a direct numpy sum: {directly:.2f} s per job; |difference| at most {worst:.1e} hartree of {direct:.4f})"
    ]


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/tools", description=__doc__.splitlines()[0])
    p.add_argument("--residues", type=int, default=200, help="of the cluster (default 200, the limit)")
    p.add_argument("--atoms", type=int, default=9999, help="of the cluster (default 9999, the limit)")
    p.add_argument("--charges", type=int, default=10000)
    p.add_argument("--repeat", type=int, default=3, help="best of K runs")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--dir", help="where the cluster is made (default: a temporary directory)")
    p.add_argument("--keep", action="store_true", help="leave the cluster there")
    p.add_argument("--build", default=os.environ.get("IONMBE_BENCH_BUILD", os.path.join(ROOT, "build-bench")))
    args = p.parse_args()
    ionmbe, make_cluster = build(args.build)
    with common.work_root("tools", args) as root:
        lines = nothing_to_run(root, ionmbe, make_cluster, args)
        lines += self_energy(args.charges, args.repeat, random.Random(args.seed))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())

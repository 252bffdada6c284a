"""Benchmark of ionmbe-prepare: cuts the 200 residues nearest a water (the
most ionmbe takes) out of a periodic box of about 5000 TIP3P waters, 15000
atoms, built by OpenMM's Modeller and saved by ParmEd, and prints the wall
time of the whole command, best of --repeat, beside the part of it that is
ionmbe's first run on the cluster (in a scratch directory). The figures are
printed, never judged.

Usage: bench/prepare [--waters N] [--repeat K] [--ionmbe PATH]
ionmbe is PATH, else $IONMBE, else build/ionmbe.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ionmbe_testkit import systems  # first: builds the box with OpenMM's Modeller, its libraries quietly
import common  # bench/common.py, beside this one
from ionmbe_testkit import INPUTS, PREPARE
from ionmbe_tools import console, program


def water_box(directory: str, waters: int) -> tuple[str, str, int]:
    """The box's topology and restart, and its number of atoms."""
    # Modeller fills about 30.6 cubic angstrom per TIP3P water.
    side_nm = (waters * 30.6) ** (1 / 3) / 10
    modeller = systems.solvate(systems.app.Topology(), [], side_nm, neutralize=False)
    paths = systems.save_amber(modeller.topology, modeller.positions, directory, "box", names={"HOH": "WAT"})
    return *paths, modeller.topology.getNumAtoms()


def best_of(repeat: int, command: list[str], cwd: str, env: dict) -> float:
    best = float("inf")
    for _ in range(repeat):
        out = os.path.join(cwd, "out")
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        done = subprocess.run(command + ["-o", out], cwd=cwd, env=env, capture_output=True, text=True)
        best = min(best, time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit(f"bench/prepare: {' '.join(command)} failed: {done.stderr.strip()}")
    return best


def first_run(ionmbe: str, cluster: str, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        with tempfile.TemporaryDirectory(prefix="bench-prepare-") as scratch:
            for name in INPUTS:
                shutil.copy(os.path.join(cluster, name), scratch)
            start = time.perf_counter()
            done = subprocess.run([ionmbe], cwd=scratch, capture_output=True, text=True)
            best = min(best, time.perf_counter() - start)
            # A first run ends for want of the jobs' outputs: it did its part
            # when it wrote the job list.
            wrote_jobs = os.path.exists(os.path.join(scratch, program.JOB_LIST))
        if not wrote_jobs:
            sys.exit(f"bench/prepare: ionmbe's first run on the cluster failed: {console.first_line_of(done.stderr)}")
    return best


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/prepare")
    p.add_argument("--waters", type=int, default=5000)
    p.add_argument("--repeat", type=int, default=3)
    common.add_options(p, "the box and its cluster", seed=False)
    options = p.parse_args()
    options.ionmbe = common.ionmbe_of(options)
    with common.work_root("prepare", options) as work:
        prmtop, rst7, atoms = water_box(work, options.waters)
        command = [
            PREPARE,
            prmtop,
            rst7,
            "--centre",
            "resid 1",
            "--nearest",
            "200",
        ]
        total = best_of(options.repeat, command, work, dict(os.environ, IONMBE=options.ionmbe))
        ionmbe = first_run(options.ionmbe, os.path.join(work, "out"), options.repeat)
        print(f"ionmbe-prepare: 200 residues cut from {atoms // 3} waters ({atoms} atoms), best of {options.repeat}")
        print(f"  the whole command               {total:6.2f} s")
        print(f"  of it, ionmbe's first run       {ionmbe:6.2f} s")
        print(f"  of it, reading, cutting, writing {total - ionmbe:5.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

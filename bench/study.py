"""bench/study: a study over the frames of a trajectory with Psi4, as the
README runs it: the NaCl box of examples/md.py (its 20 frames), a
cluster cut from each frame around one Na+ (ionmbe-prepare --frames,
--nearest 12), and the jobs of every frame with their isolated residues,
computed two ways:

1. the whole set through one `ionmbe-psi4 --isolated -j N DIR...` call
   (ionmbe's first run in each, every job in one pool, the second run);
2. the frames one after another, `ionmbe-psi4 --isolated -j N DIR` each.

Prints the wall time of each, the jobs and the jobs per second, and the
load of the machine before and after (other work shares its cores); then
writes the study report of the set (ionmbe-report DIR... -o study/report).
Judges nothing.

Usage: bench/study [--dir ROOT] [--frames FRAMES] [--nearest N | --radius R]
                   [--centre SELECTION] [-j N] [--keep]
ROOT (default $TMPDIR/ionmbe-bench-study) keeps box.prmtop and md.dcd from
one run to the next: md.py runs only when they are missing.
"""
from __future__ import annotations

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ionmbe_testkit import IONMBE, PREPARE, REPORT, ROOT, RUNNER

MD = os.path.join(ROOT, "examples", "md.py")


def run(command: list[str], cwd: str | None = None) -> float:
    """Runs command; returns its wall time (seconds)."""
    start = time.monotonic()
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit status {done.returncode}\n{done.stdout}\n{done.stderr}")
    return time.monotonic() - start


def jobs_of(directories: list[str]) -> int:
    """The jobs computed: those of filename.dat and one isolated job per monomer."""
    count = 0
    for d in directories:
        with open(os.path.join(d, "filename.dat")) as f:
            tags = [line.split()[1][:-4] for line in f if line.strip()]
        count += len(tags) + sum("-" not in t for t in tags)
    return count


def load() -> str:
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "ionmbe-bench-study"))
    p.add_argument("--frames", default="all")
    cut = p.add_mutually_exclusive_group()
    cut.add_argument("--nearest", type=int)
    cut.add_argument("--radius", type=float)
    p.add_argument("--centre", default="resname NA and resid 871")
    p.add_argument("-j", "--jobs", type=int, default=8)
    p.add_argument("--keep", action="store_true", help="keep the study directories")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if not all(os.path.exists(os.path.join(args.dir, n)) for n in ("box.prmtop", "md.dcd")):
        print(f"md.py: the box and its trajectory (load {load()})", flush=True)
        print(f"  {run(['/usr/bin/python3', MD], cwd=args.dir):.0f} s")
    selection = ["--radius", str(args.radius)] if args.radius else ["--nearest", str(args.nearest or 12)]
    env_ionmbe = os.environ.setdefault("IONMBE", IONMBE)
    studies = {}
    for name in ("pool", "one-by-one"):
        out = os.path.join(args.dir, name)
        shutil.rmtree(out, ignore_errors=True)
        cut = ["--frames", args.frames, "--centre", args.centre, *selection, "-o", out]
        run([PREPARE, "box.prmtop", "md.dcd", *cut], cwd=args.dir)
        studies[name] = sorted(glob.glob(os.path.join(out, "frame-*")))
    frames = studies["pool"]
    print(f"{len(frames)} frames, {selection[0]} {selection[1]}, ionmbe {env_ionmbe}, -j {args.jobs}")
    print(f"load before: {load()}", flush=True)
    pooled = run([RUNNER, "--isolated", "-j", str(args.jobs), *frames])
    count = jobs_of(frames)
    print(f"one ionmbe-psi4 call over the set: {pooled:.1f} s, {count} jobs, {count / pooled:.2f} jobs/s", flush=True)
    print(f"load between: {load()}", flush=True)
    alone = sum(run([RUNNER, "--isolated", "-j", str(args.jobs), d]) for d in studies["one-by-one"])
    count = jobs_of(studies["one-by-one"])
    print(
        f"the frames one after another: {alone:.1f} s, {count} jobs, {count / alone:.2f} jobs/s "
        f"({alone / pooled:.2f}x the set's time)"
    )
    print(f"load after: {load()}")
    report = os.path.join(args.dir, "pool", "report")
    run([REPORT, *frames, "-o", report, "-q"])
    print(f"study report: {os.path.join(report, 'study.html')}")
    if not args.keep:
        shutil.rmtree(os.path.join(args.dir, "one-by-one"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

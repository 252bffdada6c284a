"""bench/supersystem: the whole-cluster comparison, `ionmbe-psi4
--supersystem -j N`, on two clusters that bench/molecules builds: 22 atoms
(two K+, two F-, six waters) and 53 atoms (a guanidinium, an acetate and
twelve waters, CHARMM36). Prints, per cluster, the basis functions, the SCF
the engine chose, the supersystem's time (as ionmbe-psi4 reports it), the
largest file and the most bytes its scratch directory held (polled), and,
for the 22-atom one, the same job the way ionmbe-psi4 ran it before (one
thread, Psi4's 500 MiB, PK whatever the size: on 53 atoms that wrote 36 GB
of scratch and died, so it is not run there). Judges nothing.

Usage: bench/supersystem [-j N] [--memory SIZE] [--seed S] [--only 22|53]
                         [--dir ROOT] [--ionmbe PATH]
"""
from __future__ import annotations

import argparse
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import molecules  # bench/molecules.py, beside this one
import common  # bench/common.py, beside this one
from ionmbe_testkit import RUNNER
from ionmbe_tools import cost, joblist, program, runner
from ionmbe_tools.engines import psi4 as engine_psi4

CLUSTERS = {
    "22": ([molecules.POTASSIUM, molecules.FLUORIDE] * 2 + [molecules.WATER] * 6, molecules.AMBER, 2.8),
    "53": ([molecules.GUANIDINIUM, molecules.ACETATE] + [molecules.WATER] * 12, molecules.CHARMM, 3.2),
}


class ScratchWatch(threading.Thread):
    """Polls a directory tree for its largest file and its total size."""

    def __init__(self, root: str) -> None:
        super().__init__(daemon=True)
        self.root, self.largest, self.total, self.stop = root, 0, 0, threading.Event()

    def run(self) -> None:
        while not self.stop.wait(0.2):
            sizes = []
            for where, _, names in os.walk(self.root):
                for name in names:
                    try:
                        sizes.append(os.path.getsize(os.path.join(where, name)))
                    except OSError:
                        pass  # removed meanwhile
            self.largest, self.total = max([self.largest, *sizes]), max(self.total, sum(sizes))


def monomers_only(directory: str, ionmbe: str) -> None:
    """ionmbe's first run, its job list cut to the monomers: the command
    then runs them (small, quick) and the supersystem."""
    subprocess.run([ionmbe], cwd=directory, capture_output=True)
    tags = [t for t in joblist.read_job_list(directory) if "-" not in t]
    with open(os.path.join(directory, program.JOB_LIST), "w") as f:
        f.write("".join(joblist.job_list_line(t) + "\n" for t in tags))


def now(directory: str, workers: int, memory: str | None) -> tuple[float, int, int, str]:
    """(seconds, largest scratch file, most scratch bytes, the SCF) of the
    supersystem run by ionmbe-psi4."""
    scratch = tempfile.mkdtemp(prefix="scratch-", dir=directory)
    watch = ScratchWatch(scratch)
    watch.start()
    command = [RUNNER, "--supersystem", "--force", "-j", str(workers), "--scratch", scratch, directory]
    done = subprocess.run(command + (["--memory", memory] if memory else []), capture_output=True, text=True)
    watch.stop.set()
    watch.join()
    found = re.search(r"took [0-9:]+ \(([0-9.]+) s\)", done.stdout)
    if done.returncode != 0 or not found:
        raise RuntimeError(f"ionmbe-psi4 failed ({done.returncode}): {done.stdout[-2000:]}{done.stderr[-2000:]}")
    with open(os.path.join(directory, program.SUPERSYSTEM + ".log")) as f:
        scf = "direct" if "SCF Algorithm Type is DIRECT" in f.read() else "PK"
    return float(found.group(1)), watch.largest, watch.total, scf


def _before(directory: str, answer: multiprocessing.Queue) -> None:
    engine = engine_psi4.Psi4Engine()
    engine.scf_type = lambda job: "pk"
    scratch = tempfile.mkdtemp(prefix="before-", dir=directory)
    os.chdir(scratch)
    engine.start(scratch, 1)
    job = runner.whole_cluster(directory)
    start = time.monotonic()
    engine.run(job)
    answer.put(time.monotonic() - start)


def before(directory: str) -> float:
    """The supersystem's seconds as ionmbe-psi4 ran it before, in a process
    of its own (Psi4 keeps its settings in the process)."""
    answer: multiprocessing.Queue = multiprocessing.get_context("fork").Queue()
    process = multiprocessing.get_context("fork").Process(target=_before, args=(directory, answer))
    process.start()
    seconds = answer.get()
    process.join()
    return seconds


def mib(size: int) -> str:
    return f"{size / 1024**2:.0f} MiB" if size >= 1024**2 else f"{size / 1024:.0f} KiB"


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/supersystem", description=__doc__.splitlines()[0])
    p.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)), help="threads (default: all cores)")
    p.add_argument("--memory", help="ionmbe-psi4's --memory (default: its own)")
    p.add_argument("--only", choices=sorted(CLUSTERS), help="one of the clusters")
    common.add_options(p, "the clusters", keep=False)
    args = p.parse_args()
    ionmbe = common.ionmbe_of(args)
    with common.work_root("supersystem", args) as root:
        print(f"-j {args.jobs} on {os.cpu_count()} cores, load before {os.getloadavg()[0]:.1f}")
        for name, (kinds, force_field, spacing) in CLUSTERS.items():
            if args.only and name != args.only:
                continue
            directory = os.path.join(root, name)
            os.mkdir(directory)
            atoms = molecules.build(directory, kinds, force_field, spacing, args.seed)
            functions = cost.basis_functions(z for kind in kinds for _, z, _ in kind[1])
            monomers_only(directory, ionmbe)
            seconds, largest, total, scf = now(directory, args.jobs, args.memory)
            line = (
                f"{atoms} atoms, {functions} basis functions: {seconds:.1f} s, {scf}, largest scratch file "
                f"{mib(largest)}, scratch at most {mib(total)}"
            )
            if name == "22":
                old = before(directory)
                line += f"; before (1 thread, PK, 500 MiB): {old:.1f} s, {old / seconds:.1f}x as long"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

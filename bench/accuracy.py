"""bench/accuracy: what each selection setting buys. On K+/F-/water
clusters built and minimised as examples/build.py builds its examples, and
on bundled examples (mgcl2-water), it runs ionmbe and ionmbe-psi4 for each
selection of the ladder (settings.py: the defaults, the any rule, 8/5 and
10/6 angstrom, every pair and triple; then four bodies: max_body = 4 with
the tetramers within 3.0 and 4.0 angstrom, and on the smaller clusters
every n-mer through four bodies) and prints, per cluster and selection, the
energy jobs (n-mers), their core-seconds (the CPU time of ionmbe-psi4 and
its workers), the wall time (both runs of ionmbe and ionmbe-psi4 between
them) and the energy of the QM zone (EE-MBE3, or EE-MBE4) minus the whole
cluster's (ionmbe-psi4 --supersystem); and, for the default distances of
three bodies under each triple rule and for the default four bodies, the
energy over a few random numberings of the same cluster. Prints the
figures as a table; judges nothing.

Usage: bench/accuracy [--residues N,N] [--examples NAME,...] [--every-nmer N]
                      [--numberings K] [--seed S] [-j N]
                      [--smoke] [--dir ROOT] [--keep] [--ionmbe PATH]

--smoke: the bundled kf-water example alone, the default distances under
both rules with one random numbering each, and the default four bodies.
"""
from __future__ import annotations

import argparse
import os
import resource
import platform
import subprocess
import sys
import time
from dataclasses import dataclass

import numpy as np

import common  # bench/common.py, beside this one
from ionmbe_testkit import EXAMPLES, RUNNER
from ionmbe_tools import console, logs, outdata, plan, program, settings
from ionmbe_tools.settings import Given

with console.quietly():
    import build  # examples/build.py, its minimiser and its writer (bench/python puts examples/ on the path)
    import parmed

KCAL = outdata.KCAL_PER_HARTREE


# ---------------------------------------------------------------- clusters


def random_cluster(residues: int, seed: int) -> parmed.Structure:
    """residues of K+, F- and water (one ion pair per seven residues, at
    least one), placed at random and minimised as examples/build.py
    --residues places them, named POS, NEG and WAT."""
    with console.quietly():
        return build.build(build.Cluster(("K", "F"), keep_names=False, residues=residues, seed=seed))


def example_cluster(name: str) -> parmed.Structure:
    directory = os.path.join(EXAMPLES, name)
    with console.quietly():
        parm = parmed.load_file(
            os.path.join(directory, program.TOPOLOGY), xyz=os.path.join(directory, program.COORDINATES)
        )
    return parm.copy(parmed.Structure)


def renumbered(struct: parmed.Structure, order: list[int]) -> parmed.Structure:
    """The same cluster, its residues in this order (0-based)."""
    parts = [struct[f":{i + 1}"] for i in order]
    whole = parts[0]
    for part in parts[1:]:
        whole = whole + part
    return whole


# ---------------------------------------------------------------- runs


@dataclass
class Run:
    jobs: int
    seconds: float
    core_seconds: float  # CPU time of ionmbe-psi4 and its workers
    energy: float  # the energy of the QM zone, hartree
    selection: str  # as ionmbe's plan gives it: '6.0 / 4.0 numbered', '6.0 / 4.0 numbered, tetramers 3.0'


def timed(command: list[str], cwd: str, ionmbe: str) -> tuple[subprocess.CompletedProcess, float]:
    """command run in cwd, and its wall time; ionmbe-psi4 runs ionmbe's
    second run itself, this ionmbe."""
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, env={**os.environ, "IONMBE": ionmbe})
    return done, time.perf_counter() - start


def last_line(text: str) -> str:
    """What a failed ionmbe-psi4 said last (its progress lines come before)."""
    lines = text.strip().splitlines()
    return lines[-1] if lines else "no message"


def children_cpu() -> float:
    """The CPU seconds of the processes waited for so far, their own waited
    children (ionmbe-psi4's workers) included."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_selection(struct: parmed.Structure, chosen: Given, directory: str, ionmbe: str, workers: int) -> Run:
    """Both runs of ionmbe and ionmbe-psi4 between them on the cluster with
    these settings, in a new directory."""
    os.makedirs(directory)
    with console.quietly():
        build.save(struct, directory)
    text = chosen.file_text("bench/accuracy")
    if text is not None:
        with open(os.path.join(directory, program.SETTINGS), "wb") as f:
            f.write(text)
    _, first = timed([ionmbe], directory, ionmbe)
    cpu = children_cpu()
    computed, psi4 = timed([RUNNER, "-j", str(workers), directory], directory, ionmbe)  # and the second run
    cpu = children_cpu() - cpu
    if computed.returncode != 0:
        raise RuntimeError(f"ionmbe-psi4 in {directory}: {last_line(computed.stderr)}")
    zone = outdata.read_last_report(os.path.join(directory, program.REPORT)).summary.qm_zone
    decided = plan.read_plan(directory)
    pair, triple = (float(decided.setting(name)) for name in ("pair_cutoff", "triple_cutoff"))
    selection = f"{pair!r} / {triple!r} {decided.setting('triple_rule')}"
    if int(decided.setting("max_body")) == 4:
        selection += f", tetramers {float(decided.setting('quad_cutoff'))!r}"
    return Run(len(decided.fragments), first + psi4, cpu, zone, selection)


def whole_cluster(directory: str, workers: int, ionmbe: str) -> tuple[float, float]:
    """The whole cluster's energy and its time, computed beside a finished
    run (whose jobs are all done, so that only the supersystem runs)."""
    done, seconds = timed(
        [RUNNER, "-j", str(workers), "--threads", str(workers), "--supersystem", directory], directory, ionmbe
    )
    if done.returncode != 0:
        raise RuntimeError(f"ionmbe-psi4 --supersystem in {directory}: {last_line(done.stderr)}")
    return logs.read_scf_energy(os.path.join(directory, program.SUPERSYSTEM + ".log")), seconds


NAMED = {
    Given(): "the defaults",
    settings.EVERYTHING: "every pair and triple",
    settings.FOUR_BODIES[0]: "four bodies, the defaults",
    settings.EVERY_NMER: "every n-mer through four bodies",
}


def label(chosen: Given, run: Run) -> str:
    return run.selection + (f" ({NAMED[chosen]})" if chosen in NAMED else "")


def signed(kcal: float) -> str:
    return f"{kcal:+.2f}".replace("-", "−")


def measure(name: str, struct: parmed.Structure, ladder, numberings: int, seed: int, root: str, options) -> list[str]:
    """The table's rows of one cluster."""
    residues = len(struct.residues)
    rows, runs = [], {}
    whole = None
    for n, chosen in enumerate(ladder):
        run = run_selection(struct, chosen, os.path.join(root, f"{name}-{n}"), options.ionmbe, options.jobs)
        if whole is None:
            whole, whole_seconds = whole_cluster(os.path.join(root, f"{name}-{n}"), options.jobs, options.ionmbe)
        runs[chosen] = run
        error = signed((run.energy - whole) * KCAL)
        rows.append((label(chosen, run), str(run.jobs), f"{run.core_seconds:.0f}", f"{run.seconds:.1f}", error))
        print(f"{name}: {' | '.join(rows[-1])}", file=sys.stderr)
    rng = np.random.default_rng(seed)
    orders = [list(rng.permutation(residues)) for _ in range(numberings)]
    # ionmbe's default distances, under each rule, and its default four bodies
    defaults = (c for c in ladder if (c.pair_cutoff, c.triple_cutoff, c.quad_cutoff) == (None, None, None))
    for n, chosen in enumerate(defaults):
        energies, counts = [runs[chosen].energy], [runs[chosen].jobs]
        for m, order in enumerate(orders):
            directory = os.path.join(root, f"{name}-default{n}-numbering{m + 1}")
            run = run_selection(renumbered(struct, order), chosen, directory, options.ionmbe, options.jobs)
            energies.append(run.energy)
            counts.append(run.jobs)
        low, high = (min(energies) - whole) * KCAL, (max(energies) - whole) * KCAL
        rows.append(
            (
                f"{runs[chosen].selection}, {len(energies)} numberings",
                f"{min(counts)}–{max(counts)}",
                "",
                "",
                f"{signed(low)} to {signed(high)} (spread {high - low:.2f})",
            )
        )
        print(f"{name}: {' | '.join(rows[-1])}", file=sys.stderr)
    rows.append(("whole cluster (ionmbe-psi4 --supersystem)", "1", "", f"{whole_seconds:.1f}", ""))
    first = f"{title(name)}, {residues} residues, {len(struct.atoms)} atoms"
    return [f"| {first if n == 0 else ''} | " + " | ".join(row) + " |" for n, row in enumerate(rows)]


def title(name: str) -> str:
    """kf8 as K+/F-/water; an example by its name."""
    return "K+/F-/water" if name.startswith("kf") and name[2:].isdigit() else name


def ladder_of(struct: parmed.Structure, every_nmer: int) -> tuple[Given, ...]:
    """The selections measured on a cluster: the ladder of three bodies,
    the four-body rungs, and every n-mer through four bodies on a cluster
    of at most every_nmer residues."""
    small = len(struct.residues) <= every_nmer
    return settings.LADDER + settings.FOUR_BODIES + ((settings.EVERY_NMER,) if small else ())


def machine() -> str:
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    except OSError:
        pass
    return f"{model or platform.processor()}, {os.cpu_count()} cores, Python {platform.python_version()}"


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/accuracy", description=__doc__.splitlines()[0])
    p.add_argument("--residues", default="8,12", help="the K+/F-/water clusters' residue counts (default 8,12)")
    p.add_argument(
        "--examples",
        default="mgcl2-water",
        help="bundled examples measured too, by name (default mgcl2-water; '' none)",
    )
    p.add_argument(
        "--every-nmer",
        type=int,
        default=12,
        metavar="N",
        help="every n-mer through four bodies on the clusters of at most N residues (default 12)",
    )
    p.add_argument("--numberings", type=int, default=4, help="random numberings per triple rule (default 4)")
    p.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1), help="ionmbe-psi4's workers")
    p.add_argument(
        "--smoke", action="store_true", help="kf-water alone, the default distances, one numbering, four bodies"
    )
    common.add_options(p, "the runs' directories")
    options = p.parse_args()
    options.ionmbe = common.ionmbe_of(options)
    if options.smoke:
        clusters = [("kf-water", example_cluster("kf-water"), settings.LADDER[:2] + settings.FOUR_BODIES[:1])]
        numberings = 1
    else:
        sizes = [int(n) for n in options.residues.split(",") if n]
        structs = [(f"kf{n}", random_cluster(n, options.seed)) for n in sizes]
        structs += [(name, example_cluster(name)) for name in options.examples.split(",") if name]
        clusters = [(name, struct, ladder_of(struct, options.every_nmer)) for name, struct in structs]
        numberings = options.numberings
    print(f"bench/accuracy on {machine()}; ionmbe-psi4 -j {options.jobs}")
    print(
        "| cluster | selection (pair / triple angstrom, rule, tetramers angstrom) | n-mers | core-s | wall s "
        "| E − whole cluster, kcal/mol |"
    )
    print("|---|---|---|---|---|---|")
    with common.work_root("accuracy", options) as root:
        # Psi4's libraries and the machine's file cache warmed up once, so
        # that the first timed run pays no more than the others.
        run_selection(example_cluster("kf-water"), Given(), os.path.join(root, "warm-up"), options.ionmbe, options.jobs)
        for name, struct, ladder in clusters:
            for line in measure(name, struct, ladder, numberings, options.seed, root, options):
                print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

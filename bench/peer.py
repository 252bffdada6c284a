"""bench/peer: ionmbe against Psi4's own many-body driver, side by side, on
K+/F-/water clusters of 8, 14 and 20 residues (examples/build.py --residues).

On each cluster, with the same cores:
1. Psi4's driver: energy('hf/6-31g*', bsse_type='nocp', max_nbody=3,
   embedding_charges=...), one fragment per residue with its net charge, every
   n-mer in the topology's charges (as ParmEd reads them) of all the other
   fragments: every monomer, pair and triple, one after the other, on N
   threads (or --driver-threads);
2. ionmbe's first run, `ionmbe-psi4 -j N` and ionmbe's second run: the pairs
   and triples ionmbe selects, N at a time;
3. the whole cluster without point charges, the reference, computed by Psi4
   on N threads as `ionmbe-psi4 --supersystem` computes it (in Psi4 1.3.2
   its PK integral file fails with a PSIO error at 20 residues: the table
   then says so).
Every path computes HF/6-31G* as ionmbe-psi4 does (Cartesian d functions, PK
integrals, e_convergence 1e-10, d_convergence 1e-8, no symmetry). --smoke is
one cluster (8 residues) on 2 threads without the whole cluster. Prints per
cluster the wall time, the number of n-mer energies and the total energy
minus the whole cluster's of each path, the ratio of the wall times, and the
largest difference between the driver's n-mer energies and ionmbe's
(the log's SCF energy minus the self energy of its charges) over the n-mers
both computed. Judges nothing.

Usage: bench/peer [--residues 8,14,20] [--threads N] [--driver-threads N] [--smoke] [--no-whole]
                  [--charges topology|ionmbe] [--dir ROOT] [--keep]
                  [--ionmbe PATH] [--psi4-runner PATH]
"""
from __future__ import annotations

import argparse
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Any

import common  # bench/common.py, beside this one
from ionmbe_tools.engines.psi4 import PSI4_PATH  # where Debian's psi4 package is

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "examples", "build.py")
PYTHON = "/usr/bin/python3"  # Debian's psi4 and parmed are built for it
KCAL_PER_HARTREE = 627.5094740631
ION_PAIR = ("K", "F")
# ionmbe divides the topology's charges by 18.2223 in single precision and
# writes them into the jobs with 8 decimals; ParmEd divides by 18.2223.
IONMBE_CHARGE_FACTOR, CHARGE_FACTOR, CHARGE_DECIMALS = 18.222299575805664, 18.2223, 8
SCF_OPTIONS = {"reference": "rhf", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-8}
DRIVER_RESULT, WHOLE_RESULT = "driver.json", "whole.json"
ZONE_TEXT, ONE_BODY_TEXT = " The QM energy of the QM zone (au):", " QM one body energy:"


@dataclass
class Fragment:
    """One residue, as the driver takes it: its net charge, its atoms
    (element, x, y, z in angstrom) and their point charges (e)."""

    charge: int
    atoms: list[tuple[str, float, float, float]]
    charges: list[float]


@dataclass
class PathResult:
    """One way to the energy of a cluster."""

    name: str
    seconds: float
    computations: int
    energy: float


@dataclass
class Agreement:
    """The driver's n-mer energies against ionmbe's, over the n-mers both
    computed (hartree)."""

    shared: int
    largest: float
    one_body: float  # the driver's one-body sum minus ionmbe's


@dataclass
class Cluster:
    residues: int
    atoms: int
    threads: int
    load: tuple[float, float]  # the load average before and after the two paths
    driver: PathResult
    ionmbe: PathResult
    ionmbe_steps: list[tuple[str, float]]
    whole: PathResult | None
    agreement: Agreement
    whole_failed: str = ""  # why the whole cluster has no energy, when it was computed


# ---------------------------------------------------------------- Psi4's driver (in a child process)


def fragments(directory: str, charges: str) -> list[Fragment]:
    """The residues of the topology, with its charges as ParmEd reads them
    (topology) or as ionmbe writes them into the jobs (ionmbe)."""
    import parmed

    struct = parmed.load_file(os.path.join(directory, "ionic.prmtop"), xyz=os.path.join(directory, "ionic.inpcrd"))
    result = []
    for residue in struct.residues:
        atoms = [(parmed.periodic_table.Element[a.element], a.xx, a.xy, a.xz) for a in residue.atoms]
        q = [a.charge for a in residue.atoms]
        if charges == "ionmbe":
            q = [round(c * CHARGE_FACTOR / IONMBE_CHARGE_FACTOR, CHARGE_DECIMALS) for c in q]
        result.append(Fragment(round(sum(q)), atoms, q))
    return result


def molecule_text(frags: list[Fragment]) -> str:
    """Psi4's molecule of frags, one fragment each, in place and in c1."""
    blocks = [
        f"{f.charge} 1\n" + "\n".join(f"{symbol} {x:.8f} {y:.8f} {z:.8f}" for symbol, x, y, z in f.atoms) for f in frags
    ]
    return "\n--\n".join(blocks) + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n"


def nmer_key(nmer: tuple[int, ...]) -> str:
    """The variable that Psi4's driver leaves for the energy of an n-mer."""
    ids = ", ".join(map(str, nmer))
    return f"N-BODY ({ids})@({ids}) TOTAL ENERGY"


def start_psi4(directory: str, threads: int) -> Any:
    """Psi4, loaded with threads threads and ionmbe-psi4's SCF options, its
    scratch in a new directory below directory."""
    n = str(threads)
    os.environ.update(OMP_NUM_THREADS=n, MKL_NUM_THREADS=n, OPENBLAS_NUM_THREADS=n)
    if PSI4_PATH not in sys.path:
        sys.path.insert(0, PSI4_PATH)
    import psi4

    scratch = tempfile.mkdtemp(prefix="psi4-", dir=directory)
    os.chdir(scratch)  # Psi4 writes timer.dat into its working directory
    psi4.core.set_num_threads(threads)
    psi4.core.IOManager.shared_object().set_default_path(scratch)
    psi4.set_options(SCF_OPTIONS)
    return psi4


def run_driver(directory: str, threads: int, charges: str) -> None:
    """Psi4's many-body driver on the cluster of directory; writes its total,
    its one-body sum and every n-mer energy to DRIVER_RESULT there."""
    psi4 = start_psi4(directory, threads)
    psi4.core.set_output_file(os.path.join(directory, "driver.out"), False)
    frags = fragments(directory, charges)
    molecule = psi4.geometry(molecule_text(frags), name="cluster")
    embedding = {i: f.charges for i, f in enumerate(frags, 1)}
    # Without return_total_data the 1.3 driver refuses embedding charges.
    total = psi4.energy(
        "hf/6-31g*",
        molecule=molecule,
        bsse_type="nocp",
        max_nbody=3,
        return_total_data=True,
        embedding_charges=embedding,
    )
    nmers = [c for k in (1, 2, 3) for c in itertools.combinations(range(1, len(frags) + 1), k)]
    energies = {"-".join(map(str, c)): psi4.core.variable(nmer_key(c)) for c in nmers}
    result = {"total": total, "one_body": psi4.core.variable("1nocp"), "nmers": energies, "psi4": psi4.__version__}
    with open(os.path.join(directory, DRIVER_RESULT), "w") as f:
        json.dump(result, f)


def run_whole(directory: str, threads: int) -> None:
    """The whole cluster of directory, as ionmbe-psi4 computes it (no point
    charges); writes its energy to WHOLE_RESULT there."""
    psi4 = start_psi4(directory, threads)
    psi4.core.set_output_file(os.path.join(directory, "whole.out"), False)
    frags = fragments(directory, "topology")
    whole = Fragment(sum(f.charge for f in frags), [a for f in frags for a in f.atoms], [])
    molecule = psi4.geometry(molecule_text([whole]), name="whole")
    energy = psi4.energy("hf/6-31g*", molecule=molecule)
    with open(os.path.join(directory, WHOLE_RESULT), "w") as f:
        json.dump({"energy": energy}, f)


# ---------------------------------------------------------------- reading ionmbe's files


def log_energy(path: str) -> float:
    """The energy of a job's log as ionmbe takes it: the "SCF Done" energy
    minus the self energy of the charges."""
    scf, charges = None, 0.0
    with open(path, errors="replace") as f:
        for line in f:
            if line[1:9] == "SCF Done":
                scf = float(line.split("=")[1].split()[0])
            elif line[1:27] == "Self energy of the charges":
                charges = float(line.split("=")[1].split()[0])
    if scf is None:
        raise RuntimeError(f"{path}: no SCF Done record")
    return scf - charges


def summary(path: str, text: str) -> float:
    """The value of the last summary record text of the report path."""
    value = None
    with open(path) as f:
        for line in f:
            if line.startswith(text):
                value = float(line[len(text) :])
    if value is None:
        raise RuntimeError(f"{path}: no record '{text.strip()}'")
    return value


def job_tags(directory: str) -> list[str]:
    with open(os.path.join(directory, "filename.dat")) as f:
        return [line.split()[1][: -len(".gjf")] for line in f if line.strip()]


def nmer_of(tag: str) -> str:
    """ion003-ion012 as the driver's n-mer 3-12."""
    return "-".join(str(int(part[3:])) for part in tag.split("-"))


# ---------------------------------------------------------------- the three paths


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}" + ("" if count == 1 else "s")


def timed(command: list[str], cwd: str, check: bool = True, env: dict[str, str] | None = None) -> float:
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - start
    if check and done.returncode != 0:
        raise RuntimeError(
            f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout[-2000:]}{done.stderr[-2000:]}"
        )
    return seconds


def build_cluster(directory: str, residues: int) -> int:
    """The cluster's input files in directory; returns its atom count."""
    done = subprocess.run(
        [PYTHON, BUILD, "--residues", str(residues), *ION_PAIR, directory], capture_output=True, text=True
    )
    if done.returncode != 0:
        raise RuntimeError(f"examples/build.py failed: {done.stderr[-2000:]}")
    with open(os.path.join(directory, "ionic_min.pdb")) as f:
        return sum(line.startswith("ATOM") for line in f)


def driver_path(directory: str, threads: int, charges: str) -> tuple[PathResult, dict]:
    command = [PYTHON, os.path.abspath(__file__), "--psi4-driver", directory, "--threads", str(threads)]
    seconds = timed(command + ["--charges", charges], directory)
    with open(os.path.join(directory, DRIVER_RESULT)) as f:
        result = json.load(f)
    name = f"Psi4 {result['psi4']} driver, {plural(threads, 'thread')}"
    return PathResult(name, seconds, len(result["nmers"]), result["total"]), result


def ionmbe_path(directory: str, threads: int, ionmbe: str, runner: str) -> tuple[PathResult, list[tuple[str, float]]]:
    first = timed([ionmbe], directory, check=False)  # stops at the first missing log
    if not os.path.exists(os.path.join(directory, "filename.dat")):
        raise RuntimeError(f"{ionmbe}: no filename.dat after the first run")
    # the runner makes ionmbe's second run itself: the same ionmbe
    jobs = timed([runner, "-j", str(threads)], directory, env={**os.environ, "IONMBE": ionmbe})
    second = timed([ionmbe], directory)
    steps = [("ionmbe, first run", first), (f"ionmbe-psi4 -j {threads}", jobs), ("ionmbe, second run", second)]
    energy = summary(os.path.join(directory, "out.data"), ZONE_TEXT)
    name = f"ionmbe + ionmbe-psi4 -j {threads}"
    return PathResult(name, first + jobs + second, len(job_tags(directory)), energy), steps


def whole_cluster(directory: str, threads: int) -> PathResult:
    seconds = timed(
        [PYTHON, os.path.abspath(__file__), "--psi4-whole", directory, "--threads", str(threads)], directory
    )
    with open(os.path.join(directory, WHOLE_RESULT)) as f:
        energy = json.load(f)["energy"]
    return PathResult(f"whole cluster (Psi4, {plural(threads, 'thread')})", seconds, 1, energy)


def agreement(directory: str, driver: dict) -> Agreement:
    tags = job_tags(directory)
    differences = [
        abs(driver["nmers"][nmer_of(tag)] - log_energy(os.path.join(directory, tag + ".log"))) for tag in tags
    ]
    one_body = driver["one_body"] - summary(os.path.join(directory, "out.data"), ONE_BODY_TEXT)
    return Agreement(len(tags), max(differences), one_body)


def measure(root: str, residues: int, args: argparse.Namespace, ionmbe: str, runner: str) -> Cluster:
    directory = os.path.join(root, f"kf-water-{residues}")
    os.makedirs(directory)
    atoms = build_cluster(directory, residues)
    before = os.getloadavg()[0]
    ours, steps = ionmbe_path(directory, args.threads, ionmbe, runner)
    driver, result = driver_path(directory, args.driver_threads or args.threads, args.charges)
    load = (before, os.getloadavg()[0])
    whole, failed = None, ""
    if not args.no_whole:
        try:
            whole = whole_cluster(directory, args.threads)
        except RuntimeError as e:  # Psi4's PK integral file fails on large clusters (a PSIO error)
            failed = " ".join(line.strip() for line in str(e).splitlines() if "rror" in line)[:200]
    return Cluster(
        residues, atoms, args.threads, load, driver, ours, steps, whole, agreement(directory, result), failed
    )


# ---------------------------------------------------------------- printing


def table(c: Cluster, charges: str) -> str:
    def kcal(energy: float) -> str:
        return f"{(energy - c.whole.energy) * KCAL_PER_HARTREE:+.2f}" if c.whole else "-"

    rows = [
        f"K+/F-/water, {c.residues} residues, {c.atoms} atoms, {c.threads} cores "
        f"(load average {c.load[0]:.1f} before, {c.load[1]:.1f} after)",
        f"  {'path':<42s} {'wall (s)':>9s} {'n-mers':>7s} {'E - whole cluster (kcal/mol)':>29s}",
    ]
    for p in (c.driver, c.ionmbe, c.whole):
        if p:
            rows.append(f"  {p.name:<42s} {p.seconds:9.1f} {p.computations:7d} {kcal(p.energy):>29s}")
        if p is c.ionmbe:
            rows += [f"    {name:<40s} {seconds:9.2f}" for name, seconds in c.ionmbe_steps]
    if c.whole_failed:
        rows.append(f"  whole cluster (Psi4) failed: {c.whole_failed}")
    a = c.agreement
    rows += [
        f"  wall time, driver / ionmbe: {c.driver.seconds / c.ionmbe.seconds:.1f}x ({c.driver.name}; "
        f"ionmbe-psi4 -j {c.threads}; {c.threads} cores, load average {c.load[0]:.1f} to {c.load[1]:.1f}); "
        f"ionmbe - driver: {(c.ionmbe.energy - c.driver.energy) * KCAL_PER_HARTREE:+.2f} kcal/mol (the selection)",
        f"  n-mer energies, driver - ionmbe, over the {a.shared} both computed: largest {a.largest:.1e} hartree; "
        f"one-body sums {a.one_body:+.1e} hartree ({charges} charges in the driver)",
    ]
    return "\n".join(rows)


def machine() -> str:
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"machine: {model}, {os.cpu_count()} cores"


# ---------------------------------------------------------------- command


def default_runner() -> str | None:
    candidates = [os.path.join(ROOT, d, "ionmbe-psi4") for d in ("python", "tools", os.path.join("prefix", "bin"))]
    return next((c for c in candidates if os.access(c, os.X_OK)), shutil.which("ionmbe-psi4"))


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="bench/peer", description=__doc__.splitlines()[0])
    p.add_argument("--residues", help="the sizes of the clusters (default 8,14,20; with --smoke 8)")
    p.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)), help="default: all cores")
    p.add_argument(
        "--driver-threads",
        type=int,
        metavar="N",
        help="Psi4's threads in the driver (default: --threads); its n-mers are too small to use them, and on a "
        "busy machine more threads slow it down",
    )
    p.add_argument(
        "--smoke",
        action="store_true",
        help="one cluster (8 residues unless --residues says), on at most 2 threads, without the whole cluster",
    )
    p.add_argument("--no-whole", action="store_true", help="leave out the whole cluster")
    p.add_argument(
        "--charges",
        choices=("topology", "ionmbe"),
        default="topology",
        help="the driver's embedding charges: the topology's as ParmEd reads them (default), or as ionmbe "
        "writes them into the jobs (18.2223 in single precision, 8 decimals)",
    )
    common.add_options(p, "the clusters and every output", seed=False)
    p.add_argument(
        "--psi4-runner",
        default=default_runner(),
        help="ionmbe-psi4 (default: the first of python/, tools/, prefix/bin/ and PATH)",
    )
    p.add_argument("--psi4-driver", metavar="DIR", help=argparse.SUPPRESS)  # the child that runs the driver
    p.add_argument("--psi4-whole", metavar="DIR", help=argparse.SUPPRESS)  # the child for the whole cluster
    args = p.parse_args(argv)
    if args.smoke:
        args.residues, args.threads, args.no_whole = args.residues or "8", min(2, args.threads), True
    args.residues = args.residues or "8,14,20"
    try:
        args.sizes = [int(r) for r in args.residues.split(",")]
    except ValueError:
        p.error(f"--residues expects sizes such as 8,14,20, found {args.residues}")
    if args.threads < 1 or (args.driver_threads is not None and args.driver_threads < 1):
        p.error("--threads and --driver-threads need at least 1")
    if any(r < 2 for r in args.sizes):
        p.error("--residues needs at least 2 each")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.psi4_driver:
        run_driver(args.psi4_driver, args.threads, args.charges)
        return 0
    if args.psi4_whole:
        run_whole(args.psi4_whole, args.threads)
        return 0
    ionmbe = common.ionmbe_of(args)
    for what, path in (("ionmbe", ionmbe), ("ionmbe-psi4", args.psi4_runner)):
        if not path or not os.access(path, os.X_OK):
            print(f"bench/peer: no {what} to run at {path or 'tools/, prefix/bin or PATH'}", file=sys.stderr)
            return 2
    runner = os.path.abspath(args.psi4_runner)
    start = time.perf_counter()
    with common.work_root("peer", args) as root:
        print(machine())
        for residues in args.sizes:
            print(table(measure(root, residues, args, ionmbe, runner), args.charges), flush=True)
        print(f"bench/peer: {time.perf_counter() - start:.0f} s in all")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""bench/report: times ionmbe-report on a generated cluster of 200 residues
(Na+, Cl- and water, about 3400 fragments) and, when Chromium is there, how
long its page takes to draw and to answer a hover. Prints the figures; judges
nothing.

The cluster is packed at random in a sphere; ionmbe selects its pairs and
triples (first run), every job gets a log with a made-up energy of a plausible
size (written by the tools' shared module), and ionmbe's second run writes
the out.data that ionmbe-report reads.

Usage: bench/report [--residues R] [--radius A] [--repeat K] [--seed S]
                    [--dir ROOT] [--keep] [--ionmbe PATH]
"""
from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import common  # bench/common.py, beside this one
from ionmbe_testkit import REPORT, browser
from ionmbe_tools import jobfile, joblist, logs

# name, atoms (name, element, charge in e, offset in angstrom), monomer energy
WATER = (
    "WAT",
    [("O", -0.834, (0.0, 0.0, 0.0)), ("H1", 0.417, (0.9572, 0.0, 0.0)), ("H2", 0.417, (-0.2400, 0.9266, 0.0))],
    -76.0107,
)
SODIUM = ("NA", [("NA", 1.0, (0.0, 0.0, 0.0))], -161.8589)
CHLORIDE = ("CL", [("CL", -1.0, (0.0, 0.0, 0.0))], -459.5763)


def rotation(rng: np.random.Generator) -> np.ndarray:
    q = rng.normal(size=4)
    a, b, c, d = q / np.linalg.norm(q)
    return np.array(
        [
            [a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
            [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
            [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d],
        ]
    )


def centres(count: int, radius: float, rng: np.random.Generator) -> np.ndarray:
    """Random points in a sphere, no two closer than 2.8 angstrom."""
    points = np.empty((0, 3))
    while len(points) < count:
        p = rng.uniform(-radius, radius, 3)
        if np.linalg.norm(p) <= radius and (not len(points) or np.min(np.linalg.norm(points - p, axis=1)) >= 2.8):
            points = np.vstack([points, p])
    return points


def cluster(count: int, radius: float, rng: np.random.Generator) -> list[tuple]:
    """(kind, atom coordinates) per residue: one ion in ten of each sign."""
    kinds = [SODIUM if n % 10 == 0 else CHLORIDE if n % 10 == 5 else WATER for n in range(count)]
    return [
        (kind, c + np.array([o for _, _, o in kind[1]]) @ rotation(rng).T)
        for kind, c in zip(kinds, centres(count, radius, rng))
    ]


def write_inputs(directory: str, residues: list[tuple]) -> None:
    pdb, charges, xyz = [], [], []
    for r, (kind, coords) in enumerate(residues, 1):
        for (name, q, _), (x, y, z) in zip(kind[1], coords):
            pdb.append(
                f"ATOM  {len(pdb) + 1:5d} {name:<4s} {kind[0]:<3s} A{r:4d}    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00"
            )
            charges.append(q * 18.2223)
            xyz += [x, y, z]
    n = len(charges)
    with open(os.path.join(directory, "ionic_min.pdb"), "w") as f:
        f.write("\n".join(pdb) + "\nEND\n")
    elements = {"O": 8, "H1": 1, "H2": 1, "NA": 11, "CL": 17}
    numbers = [elements[name] for kind, _ in residues for name, _, _ in kind[1]]
    with open(os.path.join(directory, "ionic.prmtop"), "w") as f:
        f.write("%VERSION  VERSION_STAMP = V0001.000\n%FLAG TITLE\n%FORMAT(20a4)\nbench\n")
        f.write("%FLAG POINTERS\n%FORMAT(10I8)\n" + f"{n:8d}" + f"{0:8d}" * 9 + "\n")
        f.write("%FLAG CHARGE\n%FORMAT(5E16.8)\n" + rows([f"{q:16.8E}" for q in charges], 5))
        f.write("%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n" + rows([f"{z:8d}" for z in numbers], 10))
    with open(os.path.join(directory, "ionic.inpcrd"), "w") as f:
        f.write(f"bench\n{n:6d}\n" + rows([f"{v:12.7f}" for v in xyz], 6))


def rows(fields: list[str], per_row: int) -> str:
    return "".join("".join(fields[k : k + per_row]) + "\n" for k in range(0, len(fields), per_row))


def closest(a: np.ndarray, b: np.ndarray) -> float:
    return float(np.min(np.linalg.norm(a[:, None, :] - b[None, :, :], axis=2)))


def made_up_energies(residues: list[tuple], tags: list[str], rng: np.random.Generator) -> dict[str, float]:
    """The corrected energy of every job: monomers near their kind's energy,
    pairs with a two-body term that falls off with distance (Coulomb-like
    between ions, hydrogen-bond-like otherwise), triples with a small
    three-body term."""
    one = {i: residues[i - 1][0][2] + rng.normal(0, 2e-4) for i in range(1, len(residues) + 1)}
    charge = {i: round(sum(q for _, q, _ in residues[i - 1][0][1])) for i in one}

    def two(i: int, j: int) -> float:
        r = closest(residues[i - 1][1], residues[j - 1][1])
        if charge[i] and charge[j]:
            return 0.53 * charge[i] * charge[j] / (r + 1.0) * 0.5
        depth = 0.02 if charge[i] or charge[j] else 0.008
        return -depth * math.exp(-(r - 1.7) / 0.7) + rng.normal(0, 1e-4)

    pair, energy = {}, {}
    for tag in tags:
        idx = [int(t[3:]) for t in tag.split("-")]
        if len(idx) == 1:
            energy[tag] = one[idx[0]]
        elif len(idx) == 2:
            pair[tuple(idx)] = two(*idx)
            energy[tag] = one[idx[0]] + one[idx[1]] + pair[tuple(idx)]
        else:
            i, j, k = idx
            three = -0.05 * (pair[i, k] + pair[j, k]) + rng.normal(0, 1e-4)  # a share of the third's pairs
            e2 = [pair[i, j], pair[i, k], pair[j, k]]
            energy[tag] = one[i] + one[j] + one[k] + sum(e2) + max(-3e-3, min(3e-3, three))
    return energy


def write_logs(directory: str, tags: list[str], energy: dict[str, float]) -> None:
    for tag in tags:
        job = jobfile.Job(tag, 0, 1, [jobfile.Atom("X", 0.0, 0.0, 0.0)], [jobfile.PointCharge(0.0, 0.0, 0.0, 0.0)])
        self_energy = -1.0
        text = logs.render_log("bench/report (made-up energies)", job, energy[tag] + self_energy, 1, self_energy)
        with open(os.path.join(directory, tag + ".log"), "w") as f:
            f.write(text)


def prepare(directory: str, ionmbe: str, count: int, radius: float, seed: int) -> None:
    rng = np.random.default_rng(seed)
    residues = cluster(count, radius, rng)
    write_inputs(directory, residues)
    subprocess.run([ionmbe], cwd=directory, capture_output=True)  # stops at the first missing log
    tags = joblist.read_job_list(directory)
    write_logs(directory, tags, made_up_energies(residues, tags, rng))
    subprocess.run([ionmbe], cwd=directory, check=True)
    for name in os.listdir(directory):  # the job files are not needed any more
        if name.endswith(".gjf"):
            os.remove(os.path.join(directory, name))


def best_time(command: list[str], repeat: int, ionmbe: str) -> float:
    """The best time of K runs of command; the report runs ionmbe --plan, the one built."""
    env = {**os.environ, "IONMBE": ionmbe}
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - start)
    return min(times)


def browser_figures(page: str) -> str:
    """How long the page takes to draw, and a hover over 200 marks."""
    if browser.missing():
        return f"browser: skipped ({browser.missing()})"
    with tempfile.TemporaryDirectory() as profile:
        driver = browser.browser(profile)
        try:
            driver.get("file://" + page)
            driver.implicitly_wait(30)
            driver.find_element("css selector", "body[data-drawn='yes']")
            drawn = driver.execute_script("return performance.now()")
            hover = driver.execute_script(
                "const marks = [...document.querySelectorAll('.mark-pair, .mark-cell')].slice(0, 200);"
                "const t = performance.now();"
                "for (const m of marks) { m.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
                "  document.getElementById('tip').offsetWidth; }"
                "return (performance.now() - t) / marks.length;"
            )
            marks = driver.execute_script("return document.querySelectorAll('[data-k]').length")
        finally:
            driver.quit()
    return f"browser: page loaded and drawn in {drawn:.0f} ms ({marks} marks), a hover answered in {hover:.2f} ms"


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/report", description=__doc__.splitlines()[0])
    p.add_argument("--residues", type=int, default=200)
    p.add_argument("--radius", type=float, default=12.2, help="of the sphere the residues fill (angstrom)")
    p.add_argument("--repeat", type=int, default=3, help="best of K runs")
    common.add_options(p, "the cluster and its report")
    args = p.parse_args()
    ionmbe = common.ionmbe_of(args)
    with common.work_root("report", args) as root:
        prepare(root, ionmbe, args.residues, args.radius, args.seed)
        tool = REPORT
        with_figures = best_time([tool, root], args.repeat, ionmbe)
        without = best_time([tool, "--no-figures", root], args.repeat, ionmbe)
        with open(os.path.join(root, "report.json")) as f:
            counts = json.load(f)["counts"]
        size = os.path.getsize(os.path.join(root, "report.html"))
        print(
            f"cluster: {counts['residues']} residues, {counts['atoms']} atoms, {counts['fragments']} fragments "
            f"({counts['pairs']} pairs, {counts['triples']} triples)"
        )
        print(
            f"ionmbe-report: {with_figures:.2f} s with figures, {without:.2f} s with --no-figures "
            f"(best of {args.repeat}); report.html {size / 1024:.0f} KiB"
        )
        print(browser_figures(os.path.join(root, "report.html")))
    return 0


if __name__ == "__main__":
    sys.exit(main())

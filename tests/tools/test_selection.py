"""The tools' selection (ionmbe_tools.selection) against ionmbe's job list:
the bundled examples (one with the extra points of TIP4P-Ew waters, which
take no part in the selection) and generated clusters whose atoms lie on a grid, so
that many distances fall exactly on a cut-off, under several settings; and
the two triple rules on a triple whose middle residue is numbered first.

ionmbe is taken from $IONMBE (default: build/ionmbe); without it the tests
that run it are skipped."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_tools import joblist, program, selection, settings
from ionmbe_tools.report import data as report_data
from ionmbe_tools.settings import Settings
from tools_module import EXAMPLES, INPUTS, IONMBE, ROOT

SETTINGS = [
    (Settings(), None),
    (Settings(triple_rule="any"), b"triple_rule = any\n"),
    (Settings(8.0, 5.0, "any"), b"pair_cutoff = 8.0\ntriple_cutoff = 5.0\ntriple_rule = any\n"),
    (Settings(10.0, 6.0), b"pair_cutoff = 10\ntriple_cutoff = 6\n"),
    (Settings(4.0, 4.0, "any"), b"pair_cutoff = 4\ntriple_rule = any\n"),
    (Settings(3.5, 2.5), b"pair_cutoff = 3.5\ntriple_cutoff = 2.5\n"),
    (Settings(99.0, 99.0, "any"), b"pair_cutoff = 99\ntriple_cutoff = 99\ntriple_rule = any\n"),
]
# A water's atoms about its oxygen, on the grid of one angstrom.
WATER = ((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))


def rows(fields, per_row):
    return "".join("".join(fields[k : k + per_row]) + "\n" for k in range(0, len(fields), per_row))


def write_inputs(directory, residues):
    """ionmbe's three inputs of residues, each a list of (element, atomic
    number, x, y, z): an ion of one atom carries +1, a water's atoms 0."""
    pdb, numbers, charges, xyz = [], [], [], []
    for r, atoms in enumerate(residues, 1):
        name = "WAT" if len(atoms) == 3 else "POS"
        for element, z, *position in atoms:
            pdb.append(
                f"ATOM  {len(pdb) + 1:5d} {element:<4s} {name} A{r:4d}    " + "".join(f"{v:8.3f}" for v in position)
            )
            numbers.append(z)
            charges.append(18.2223 if len(atoms) == 1 else 0.0)
            xyz += position
    n = len(numbers)
    with open(os.path.join(directory, program.STRUCTURE), "w") as f:
        f.write("\n".join(pdb) + "\nEND\n")
    with open(os.path.join(directory, program.TOPOLOGY), "w") as f:
        f.write("%VERSION  VERSION_STAMP = V0001.000\n%FLAG TITLE\n%FORMAT(20a4)\ngrid\n")
        f.write("%FLAG POINTERS\n%FORMAT(10I8)\n" + f"{n:8d}" + f"{0:8d}" * 9 + "\n")
        f.write("%FLAG CHARGE\n%FORMAT(5E16.8)\n" + rows([f"{q:16.8E}" for q in charges], 5))
        f.write("%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n" + rows([f"{z:8d}" for z in numbers], 10))
    with open(os.path.join(directory, program.COORDINATES), "w") as f:
        f.write(f"grid\n{n:6d}\n" + rows([f"{v:12.7f}" for v in xyz], 6))


def grid_cluster(count, seed):
    """count residues, one in four a K+ ion, the others waters, every atom
    on its own point of a grid of one angstrom, so that every distance is the
    root of a whole number and many closest distances are exactly 4, 5, 6
    or 10."""
    rng = np.random.default_rng(seed)
    side = round(count ** (1 / 3) * 4.0)
    taken, residues = set(), []
    while len(residues) < count:
        origin = rng.integers(0, side, 3) * 1.0
        ion = len(residues) % 4 == 0
        atoms = [origin] if ion else [origin + np.array(offset) for offset in WATER]
        points = {tuple(a) for a in atoms}
        if points & taken:
            continue
        taken |= points
        residues.append(
            [("K", 19, *a) if ion else (("O", 8) if n == 0 else ("H", 1)) + tuple(a) for n, a in enumerate(atoms)]
        )
    return residues


class SelectionAgainstIonmbe(unittest.TestCase):
    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def ionmbe_fragments(self, cfg):
        for name in os.listdir(self.dir):
            if name.endswith(".gjf") or name in (program.JOB_LIST, program.SETTINGS):
                os.remove(os.path.join(self.dir, name))
        if cfg is not None:
            with open(os.path.join(self.dir, program.SETTINGS), "wb") as f:
                f.write(cfg)
        subprocess.run([IONMBE], cwd=self.dir, capture_output=True, timeout=120)
        return [f for f in map(joblist.tag_residues, joblist.read_job_list(self.dir)) if len(f) > 1]

    def assertSameSelection(self):
        cluster = report_data.read_cluster(self.dir)
        closest = selection.closest_distances([cluster.coordinates[r.nuclei] for r in cluster.residues])
        counts = set()
        for chosen, cfg in SETTINGS:
            with self.subTest(settings=chosen):
                theirs = self.ionmbe_fragments(cfg)
                self.assertEqual(settings.read(self.dir) or settings.DEFAULTS, chosen)
                ours = selection.select(closest, chosen)
                self.assertEqual([tuple(map(int, f)) for f in [*ours.pairs, *ours.triples]], theirs)
                counts.add((len(ours.pairs), len(ours.triples)))
        return counts

    def test_the_bundled_examples(self):
        for example in ("kf-water", "nacl-water", "mgcl2-water", "nacl-tip4pew"):
            with self.subTest(example=example):
                for name in INPUTS:
                    shutil.copy(os.path.join(EXAMPLES, example, name), self.dir)
                self.assertSameSelection()

    def test_the_lithium_bromide_cluster(self):
        for name in INPUTS:
            shutil.copy(os.path.join(ROOT, "tests", "tools", "clusters", "libr-water", name), self.dir)
        self.assertSameSelection()

    def test_clusters_on_a_grid(self):
        for count, seed in ((12, 3), (30, 2)):
            with self.subTest(residues=count):
                write_inputs(self.dir, grid_cluster(count, seed))
                cluster = report_data.read_cluster(self.dir)
                closest = selection.closest_distances([cluster.coordinates[r.nuclei] for r in cluster.residues])
                self.assertGreaterEqual(len({4.0, 5.0, 6.0, 10.0} & set(closest.ravel().tolist())), 3)
                # the settings select differently from one another
                self.assertGreater(len(self.assertSameSelection()), 4)


class TripleRules(unittest.TestCase):
    """Residue 1 lies 3.2 from residues 2 and 3, which lie 5.0 apart."""

    def setUp(self):
        self.closest = np.array([[np.inf, 3.2, 3.2], [3.2, np.inf, 5.0], [3.2, 5.0, np.inf]])

    def test_numbered_takes_it_only_with_the_middle_residue_numbered_last(self):
        chosen = selection.select(self.closest, Settings())
        self.assertEqual(chosen.pairs.tolist(), [[1, 2], [1, 3], [2, 3]])
        self.assertEqual(chosen.triples.tolist(), [])
        last = [1, 2, 0]  # the middle residue as 3
        chosen = selection.select(self.closest[np.ix_(last, last)], Settings())
        self.assertEqual(chosen.triples.tolist(), [[1, 2, 3]])

    def test_any_takes_it_whatever_the_numbering(self):
        for order in ([0, 1, 2], [1, 0, 2], [2, 0, 1]):
            with self.subTest(order=order):
                chosen = selection.select(self.closest[np.ix_(order, order)], Settings(triple_rule="any"))
                self.assertEqual(chosen.triples.tolist(), [[1, 2, 3]])

    def test_any_needs_the_two_others_to_be_a_pair(self):
        closest = self.closest.copy()
        closest[1, 2] = closest[2, 1] = 6.5
        self.assertEqual(selection.select(closest, Settings(triple_rule="any")).triples.tolist(), [])
        self.assertEqual(selection.select(closest, Settings(7.0, 4.0, "any")).triples.tolist(), [[1, 2, 3]])

    def test_distances_that_are_not_numbers_never_count(self):
        nan = np.array([[0.0, 0.0, 0.0], [np.nan, 0.0, 0.0]])
        closest = selection.closest_distances([nan, np.array([[1.0, 0.0, 0.0]]), np.empty((0, 3))])
        self.assertEqual(closest[0, 1], 1.0)
        self.assertEqual(closest[0, 2], np.inf)
        only_nan = selection.closest_distances([np.array([[np.nan, 0.0, 0.0]]), np.array([[1.0, 0.0, 0.0]])])
        self.assertEqual(only_nan[0, 1], np.inf)


if __name__ == "__main__":
    unittest.main()

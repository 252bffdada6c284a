"""The selection ionmbe-prepare counts and prices (--estimate), as the
tools read it from `ionmbe --plan` under each setting, against the job list
of ionmbe's first run with the same ionmbe.cfg: the bundled examples (one
with the extra points of TIP4P-Ew waters, which take no part in the
selection) and generated clusters whose atoms lie on a grid, so that many
distances fall exactly on a cut-off; and a triple whose middle residue is
numbered first, under both triple rules.

ionmbe is taken from $IONMBE (default: build/ionmbe); without it the tests
that run it are skipped."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_tools import joblist, program
from ionmbe_tools.cut.ionmbe import job_kinds, plan_of
from ionmbe_tools.cut.settings import CutSettings
from tools_module import EXAMPLES, INPUTS, IONMBE, ROOT

SETTINGS = [
    None,
    b"triple_rule = any\n",
    b"pair_cutoff = 8.0\ntriple_cutoff = 5.0\ntriple_rule = any\n",
    b"pair_cutoff = 10\ntriple_cutoff = 6\n",
    b"pair_cutoff = 4\ntriple_rule = any\n",
    b"pair_cutoff = 3.5\ntriple_cutoff = 2.5\n",
    b"pair_cutoff = 99\ntriple_cutoff = 99\ntriple_rule = any\n",
    b"max_body = 4\n",
    b"max_body = 4\nquad_cutoff = 4.5\ntriple_rule = any\n",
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

    def plan(self, cfg):
        """The plan as ionmbe-prepare reads it, of the cluster in the directory with this ionmbe.cfg."""
        return plan_of(IONMBE, self.dir, CutSettings("a test", cfg), [])

    def first_run(self, cfg):
        """The tags of the job list of ionmbe's first run with this ionmbe.cfg."""
        for name in os.listdir(self.dir):
            if name.endswith(".gjf") or name in (program.JOB_LIST, program.FINGERPRINT, "plan.json"):
                os.remove(os.path.join(self.dir, name))
        if cfg is not None:
            with open(os.path.join(self.dir, program.SETTINGS), "wb") as f:
                f.write(cfg)
        elif os.path.exists(os.path.join(self.dir, program.SETTINGS)):
            os.remove(os.path.join(self.dir, program.SETTINGS))
        subprocess.run([IONMBE], cwd=self.dir, capture_output=True, timeout=120)
        return joblist.read_job_list(self.dir)

    def assertSameSelection(self):
        """Under every setting: the plan's fragments are the job list's, in
        its order, and the counts the tools print are theirs."""
        counts = set()
        for cfg in SETTINGS:
            with self.subTest(settings=cfg):
                plan = self.plan(cfg)
                tags = self.first_run(cfg)
                self.assertEqual([f.tag for f in plan.fragments], tags)
                self.assertEqual([f.residues for f in plan.fragments], [joblist.tag_residues(t) for t in tags])
                kinds = job_kinds(plan, self.dir)
                self.assertEqual(len(kinds), 4 if cfg and b"max_body = 4" in cfg else 3)
                self.assertEqual(
                    [k.jobs for k in kinds], [sum(1 for t in tags if t.count("-") == n) for n in range(len(kinds))]
                )
                sizes = [os.path.getsize(os.path.join(self.dir, f"{p}{t}.gjf")) for t in tags for p in ("", "field_")]
                self.assertEqual(sum(k.bytes for k in kinds), sum(sizes))
                selected = [p.residues for p in plan.pairs if p.selected]
                pairs = [f.residues for f in plan.fragments if f.body == 2]
                if len(kinds) == 3:
                    self.assertEqual(selected, pairs)
                else:  # a tetramer brings its pairs too
                    self.assertLessEqual(set(selected), set(pairs))
                counts.add(tuple(k.jobs for k in kinds))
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
                distances = {p.distance for p in self.plan(None).pairs}
                self.assertGreaterEqual(len({4.0, 5.0, 6.0, 10.0} & distances), 2)
                # the settings select differently from one another
                self.assertGreater(len(self.assertSameSelection()), 4)

    def test_the_triple_rules_on_a_triple_whose_middle_residue_comes_first(self):
        """Three ions: residue 1 lies 3.2 from residues 2 and 3, which lie 5.0 apart."""
        ions = [[("K", 19, 0.0, 0.0, 0.0)], [("K", 19, 3.2, 0.0, 0.0)], [("K", 19, -0.706, 3.121, 0.0)]]
        apart = np.linalg.norm(np.subtract(ions[1][0][2:], ions[2][0][2:]))
        self.assertAlmostEqual(apart, 5.0, delta=0.05)
        for order, numbered in (((0, 1, 2), []), ((1, 2, 0), [(1, 2, 3)])):
            with self.subTest(order=order):
                write_inputs(self.dir, [ions[k] for k in order])
                for cfg, expected in ((None, numbered), (b"triple_rule = any\n", [(1, 2, 3)])):
                    triples = [f.residues for f in self.plan(cfg).fragments if f.body == 3]
                    self.assertEqual(triples, expected)


if __name__ == "__main__":
    unittest.main()

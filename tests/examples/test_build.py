"""examples/build.py --residues N: a cluster of N residues of an ion pair
and waters, built the same from the same seed, each residue with the net
charge its name gives it; options it cannot use are refused."""
import importlib.util
import os
import subprocess
import tempfile
import unittest

BUILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "build.py")
PYTHON = "/usr/bin/python3"
MISSING = [m for m in ("openmm", "parmed") if importlib.util.find_spec(m) is None]


def build(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([PYTHON, BUILD, *args], capture_output=True, text=True, timeout=300)


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class ClusterOfResidues(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def cluster(self, name: str, *args: str) -> str:
        path = os.path.join(self.dir.name, name)
        done = build(*args, "K", "F", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        return path

    def test_residues_names_and_charges(self):
        import parmed

        cases = [("8", ["POS", "NEG"] + ["WAT"] * 6), ("14", ["POS", "NEG"] * 2 + ["WAT"] * 10)]
        for residues, names in cases:
            with self.subTest(residues=residues):
                path = self.cluster(residues, "--residues", residues)
                struct = parmed.load_file(os.path.join(path, "ionic.prmtop"), xyz=os.path.join(path, "ionic.inpcrd"))
                self.assertEqual([r.name for r in struct.residues], names)
                net = {"POS": 1, "NEG": -1, "WAT": 0}
                for r in struct.residues:
                    self.assertAlmostEqual(sum(a.charge for a in r.atoms), net[r.name], delta=0.02)
                with open(os.path.join(path, "ionic_min.pdb")) as f:
                    records = [line for line in f if line.startswith(("ATOM", "HETATM"))]
                self.assertEqual(len(records), len(struct.atoms))
                self.assertTrue(all(line.startswith("ATOM  ") for line in records))

    def test_the_seed_decides_the_cluster(self):
        first = self.cluster("a", "--residues", "8")
        again = self.cluster("b", "--seed", "1", "--residues", "8")
        other = self.cluster("c", "--residues", "8", "--seed", "2")
        for name in ("ionic.inpcrd", "ionic_min.pdb"):
            self.assertEqual(read(os.path.join(first, name)), read(os.path.join(again, name)), name)
            self.assertNotEqual(read(os.path.join(first, name)), read(os.path.join(other, name)), name)

    def test_refused_options(self):
        x = os.path.join(self.dir.name, "x")
        cases = [
            (["--residues", "1", "K", "F", x], "--residues needs at least 2"),
            (["--residues", "eight", "K", "F", x], "--residues needs a whole number, found eight"),
            (["--seed"], "--seed needs a whole number, found nothing"),
            (["--residues", "8", "kf-water"], "--residues builds CATION ANION DIRECTORY, found kf-water"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = build(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(x))


if __name__ == "__main__":
    unittest.main()

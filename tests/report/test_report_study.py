"""ionmbe-report with isolated energies (the binding energy and its parts),
the splits by kind, and given several directories: study.json and
study.html over identical frames (no spread), frames of another
composition, and a frame without out.data (named, left out)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import report_module

# The trio's residues alone (hartree), as isolated_ionNNN.log would hold them.
ISOLATED = {1: -162.0, 2: -459.5, 3: -76.0}


def run(*args):
    return subprocess.run([report_module.TOOL, *args], capture_output=True, text=True, timeout=300)


def write_isolated(directory, energies=ISOLATED):
    for index, energy in energies.items():
        with open(os.path.join(directory, f"isolated_ion{index:03d}.log"), "w") as f:
            f.write(f" ionmbe-psi4 with Psi4\n SCF Done:  E(RHF) =  {energy:.10f}     A.U. after   10 cycles\n")


def load(path):
    with open(path) as f:
        return json.load(f)


class Binding(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="report-binding-")
        self.dir = report_module.fixture("trio", os.path.join(self.tmp, "trio"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_without_isolated_energies(self):
        self.assertEqual(run("-q", self.dir).returncode, 0)
        data = load(os.path.join(self.dir, "report.json"))
        self.assertIsNone(data["isolated_energies"])
        self.assertIsNone(data["binding_energy"])

    def test_the_binding_energy_adds_up(self):
        write_isolated(self.dir)
        done = run("-q", self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        data = load(os.path.join(self.dir, "report.json"))
        self.assertEqual(data["isolated_energies"], [-162.0, -459.5, -76.0])
        b = data["binding_energy"]
        self.assertAlmostEqual(b["total"], -697.2685186433 + 697.5, places=10)
        self.assertAlmostEqual(b["embedding"], -697.10209889 + 697.5, places=10)
        self.assertEqual((b["two_body"], b["three_body"]), (-0.1676543211, 0.0012345678))
        self.assertEqual(b["minus_double_counting"], -0.0)
        parts = b["embedding"] + b["two_body"] + b["three_body"] + b["minus_double_counting"]
        self.assertAlmostEqual(parts, b["total"], places=10)

    def test_a_residue_not_alone_yet_gives_no_binding_energy(self):
        write_isolated(self.dir, {1: -162.0, 2: -459.5})
        self.assertEqual(run("-q", self.dir).returncode, 0)
        self.assertIsNone(load(os.path.join(self.dir, "report.json"))["binding_energy"])

    def test_splits_by_kind_add_up(self):
        self.assertEqual(run("-q", self.dir).returncode, 0)
        data = load(os.path.join(self.dir, "report.json"))
        self.assertEqual(
            data["splits"],
            {
                "two_body": {"CL–WAT": 0.0123456789, "NA–CL": -0.15, "NA–WAT": -0.03},
                "three_body": {"NA–CL–WAT": 0.0012345678},
            },
        )
        for what in ("two_body", "three_body"):
            self.assertAlmostEqual(sum(data["splits"][what].values()), data["totals"][what], places=10)

    def test_kinds_take_the_names_in_the_simulation(self):
        with open(os.path.join(self.dir, "selection.tsv"), "w") as f:
            f.write("residue\toriginal_residue\toriginal_name\tname\tcharge\tatoms\tdistance\n")
            f.write("1\t874\tNA\tPOS\t+1.0000\t1\t0.000\n2\t12\tCL\tNEG\t-1.0000\t1\t3.000\n")
            f.write("3\t40\tHOH\tWAT\t+0.0000\t3\t2.500\n")
        self.assertEqual(run("-q", self.dir).returncode, 0)
        data = load(os.path.join(self.dir, "report.json"))
        self.assertEqual(list(data["splits"]["two_body"]), ["CL–HOH", "NA–CL", "NA–HOH"])
        self.assertEqual(data["composition"], {"CL": 1, "HOH": 1, "NA": 1})


class Study(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="report-study-")
        self.out = os.path.join(self.tmp, "report")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def frames(self, count, fixture="trio"):
        dirs = []
        for n in range(1, count + 1):
            d = report_module.fixture(fixture, os.path.join(self.tmp, f"frame-{n:02d}"))
            write_isolated(d)
            dirs.append(d)
        with open(os.path.join(self.tmp, "frames.tsv"), "w") as f:
            f.write("frame\ttime_ps\tresidues\tatoms\tnet_charge\tenergy_jobs\n")
            f.writelines(f"{n}\t{10.0 * n:.3f}\t3\t5\t0\t7\n" for n in range(1, count + 1))
        return dirs

    def test_identical_frames_have_no_spread(self):
        dirs = self.frames(4)
        done = run(*dirs, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        study = load(os.path.join(self.out, "study.json"))
        single = load(os.path.join(dirs[0], "report.json"))
        self.assertEqual([f["frame"] for f in study["frames"]], [1, 2, 3, 4])
        self.assertEqual([f["time_ps"] for f in study["frames"]], [10.0, 20.0, 30.0, 40.0])
        self.assertEqual(study["frames"][0]["totals"], single["totals"])
        expected_keys = list(single["totals"]) + [
            "binding_energy",
            "binding_energy.embedding",
            "binding_energy.two_body",
            "binding_energy.three_body",
            "binding_energy.minus_double_counting",
            "two_body.CL–WAT",
            "two_body.NA–CL",
            "two_body.NA–WAT",
            "three_body.NA–CL–WAT",
            "supersystem_difference",
        ]
        self.assertEqual(list(study["statistics"]), expected_keys)
        for key, s in study["statistics"].items():
            with self.subTest(key):
                self.assertEqual((s["std"], s["sem"], s["n"]), (0.0, 0.0, 4))
        self.assertEqual(study["statistics"]["qm_zone"]["mean"], single["totals"]["qm_zone"])
        self.assertEqual(study["statistics"]["binding_energy"]["mean"], single["binding_energy"]["total"])
        self.assertEqual(study["running_mean"]["of"], "binding_energy")
        self.assertEqual(len(study["running_mean"]["values"]), 4)
        for name in ("running_mean", "split_distribution"):
            for suffix in ("svg", "png"):
                self.assertGreater(os.path.getsize(os.path.join(self.out, "figures", f"{name}.{suffix}")), 0)
        self.assertTrue(os.path.exists(os.path.join(dirs[2], "report.html")))

    def test_statistics_of_frames_that_differ(self):
        dirs = self.frames(3)
        with open(os.path.join(dirs[2], "isolated_ion001.log"), "w") as f:
            f.write(" SCF Done:  E(RHF) =  -162.0100000000     A.U. after   10 cycles\n")
        self.assertEqual(run("-q", *dirs, "-o", self.out).returncode, 0)
        s = load(os.path.join(self.out, "study.json"))["statistics"]["binding_energy"]
        totals = [load(os.path.join(d, "report.json"))["binding_energy"]["total"] for d in dirs]
        mean = sum(totals) / 3
        std = (sum((t - mean) ** 2 for t in totals) / 2) ** 0.5
        self.assertAlmostEqual(s["mean"], mean, places=12)
        self.assertAlmostEqual(s["std"], std, places=12)
        self.assertAlmostEqual(s["sem"], std / 3**0.5, places=12)

    def test_a_frame_without_out_data_is_named_and_left_out(self):
        dirs = self.frames(3)
        os.remove(os.path.join(dirs[1], "out.data"))
        done = run(*dirs, "-o", self.out)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"ionmbe-report: {dirs[1]} is left out: ", done.stderr)
        self.assertIn("out.data", done.stderr)
        self.assertIn("the statistics hold 2 of 3 frames", done.stdout)
        study = load(os.path.join(self.out, "study.json"))
        self.assertEqual([f["directory"] for f in study["frames"]], [dirs[0], dirs[2]])
        self.assertEqual([x["directory"] for x in study["left_out"]], [dirs[1]])
        self.assertEqual(study["statistics"]["qm_zone"]["n"], 2)
        with open(os.path.join(self.out, "study.html")) as f:
            self.assertIn(f"{dirs[1]} is left out", f.read())

    def test_compositions_that_differ_average_only_the_errors(self):
        dirs = self.frames(2)
        other = report_module.fixture("kf-water", os.path.join(self.tmp, "frame-03"))
        done = run("-q", *dirs, other, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        study = load(os.path.join(self.out, "study.json"))
        self.assertFalse(study["same_composition"])
        self.assertEqual(list(study["statistics"]), ["supersystem_difference"])
        self.assertEqual(study["statistics"]["supersystem_difference"]["n"], 3)
        self.assertIsNone(study["running_mean"])
        with open(os.path.join(self.out, "study.html")) as f:
            self.assertIn("The frames differ in composition", f.read())

    def test_one_directory_is_a_report_as_before(self):
        dirs = self.frames(1)
        done = run(dirs[0])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(dirs[0], "study.json")))


if __name__ == "__main__":
    unittest.main()

"""ionmbe-report with isolated energies (the binding energy and its parts),
the splits by kind, and given several directories: study.json and
study.html over identical frames (no spread), frames of another
composition, and a frame without out.data (named, left out)."""
import json
import os
import random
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
        # one order of kinds and names: cations first, then anions, then neutral residues
        self.assertEqual(list(data["splits"]["two_body"]), ["NA–CL", "NA–HOH", "CL–HOH"])
        self.assertEqual(list(data["composition"].items()), [("NA", 1), ("CL", 1), ("HOH", 1)])


class Study(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="report-study-")
        self.out = os.path.join(self.tmp, "report")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def frames(self, count, fixture="trio", name="frame-{n:02d}"):
        dirs = []
        for n in range(1, count + 1):
            d = report_module.fixture(fixture, os.path.join(self.tmp, name.format(n=n)))
            write_isolated(d)
            dirs.append(d)
        with open(os.path.join(self.tmp, "frames.tsv"), "w") as f:
            f.write("frame\ttime_ps\tresidues\tatoms\tnet_charge\tenergy_jobs\n")
            f.writelines(f"{n}\t{0.5 * n:.3f}\t3\t5\t0\t7\n" for n in range(1, count + 1))
        return dirs

    def test_identical_frames_have_no_spread(self):
        dirs = self.frames(4)
        done = run(*dirs, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        study = load(os.path.join(self.out, "study.json"))
        single = load(os.path.join(dirs[0], "report.json"))
        self.assertEqual([f["frame"] for f in study["frames"]], [1, 2, 3, 4])
        self.assertEqual([f["time_ps"] for f in study["frames"]], [0.5, 1.0, 1.5, 2.0])
        self.assertEqual(study["frames"][0]["totals"], single["totals"])
        (group,) = study["groups"]
        self.assertEqual((group["n"], group["frames"], group["frame_spacing_ps"]), (4, [0, 1, 2, 3], 0.5))
        expected_keys = list(single["totals"]) + [
            "binding_energy",
            "binding_energy.embedding",
            "binding_energy.two_body",
            "binding_energy.three_body",
            "binding_energy.minus_double_counting",
            "two_body.NA–CL",
            "two_body.NA–WAT",
            "two_body.CL–WAT",
            "three_body.NA–CL–WAT",
        ]
        self.assertEqual(list(group["statistics"]), expected_keys)
        self.assertEqual(list(study["across_compositions"]), ["supersystem_difference"])
        for key, s in group["statistics"].items():
            with self.subTest(key):
                self.assertEqual(
                    (s["std"], s["sem"], s["sem_independent"], s["g"], s["n_effective"], s["n"]),
                    (0.0, 0.0, 0.0, 1.0, 4.0, 4),
                )
        self.assertEqual(group["statistics"]["qm_zone"]["mean"], single["totals"]["qm_zone"])
        self.assertEqual(group["statistics"]["binding_energy"]["mean"], single["binding_energy"]["total"])
        self.assertEqual(group["running_mean"]["of"], "binding_energy")
        self.assertEqual(group["running_mean"]["time_ps"], [0.5, 1.0, 1.5, 2.0])
        self.assertEqual(len(group["running_mean"]["values"]), 4)
        self.assertEqual(group["block_averages"], {"of": "binding_energy", "block_frames": [1], "sem": [0.0]})
        self.assertFalse(os.path.exists(os.path.join(self.out, "figures", "block_averages.svg")))  # 4 frames: no trend
        for name in ("running_mean", "split_distribution"):
            for suffix in ("svg", "png"):
                self.assertGreater(os.path.getsize(os.path.join(self.out, "figures", f"{name}.{suffix}")), 0)
        self.assertTrue(os.path.exists(os.path.join(dirs[2], "report.html")))
        self.assertIn("the statistics of the largest composition (1 NA, 1 CL, 1 WAT) hold 4 of 4 frames", done.stdout)
        with open(os.path.join(self.out, "study.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("1 NA, 1 CL, 1 WAT: 4 frames, 0.5 ps apart", page)
        self.assertIn(
            "The binding energy over 4 frames holds about 4.0 independent samples (n/g, g = 1.0): the trajectory "
            "is too short for the error bar to mean much.",
            page,
        )

    def test_statistics_of_frames_that_differ(self):
        dirs = self.frames(3)
        with open(os.path.join(dirs[2], "isolated_ion001.log"), "w") as f:
            f.write(" SCF Done:  E(RHF) =  -162.0100000000     A.U. after   10 cycles\n")
        self.assertEqual(run("-q", *dirs, "-o", self.out).returncode, 0)
        s = load(os.path.join(self.out, "study.json"))["groups"][0]["statistics"]["binding_energy"]
        totals = [load(os.path.join(d, "report.json"))["binding_energy"]["total"] for d in dirs]
        mean = sum(totals) / 3
        std = (sum((t - mean) ** 2 for t in totals) / 2) ** 0.5
        self.assertAlmostEqual(s["mean"], mean, places=12)
        self.assertAlmostEqual(s["std"], std, places=12)
        self.assertAlmostEqual(s["sem_independent"], std / 3**0.5, places=12)
        self.assertAlmostEqual(s["sem"], std / 3**0.5 * s["g"] ** 0.5, places=12)

    def test_a_split_that_a_frame_does_not_select_counts_0_there(self):
        # The Cl- moved out to 6.5 from the Na+ in frames 3 and 4: no Na-Cl and
        # no Cl-water pair there (nor the triple).
        dirs = self.frames(4)
        for d in dirs[2:]:
            move_chloride_away(d)
        done = run("-q", "--no-figures", *dirs, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        s = load(os.path.join(self.out, "study.json"))["groups"][0]["statistics"]
        self.assertEqual((s["two_body.NA–CL"]["n"], s["two_body.CL–WAT"]["n"]), (4, 4))
        self.assertAlmostEqual(s["two_body.NA–CL"]["mean"], -0.15 / 2, places=12)
        self.assertAlmostEqual(s["two_body.CL–WAT"]["mean"], 0.0123456789 / 2, places=12)
        for what in ("two_body", "three_body"):
            splits = sum(s[k]["mean"] for k in s if k.startswith(what + "."))
            self.assertAlmostEqual(splits, s[what]["mean"], places=12)
        self.assertEqual({s[k]["n"] for k in s}, {4})

    def test_a_study_of_four_bodies(self):
        dirs = [report_module.fixture("line", os.path.join(self.tmp, f"frame-{n}")) for n in (1, 2)]
        done = run("-q", *dirs, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        s = load(os.path.join(self.out, "study.json"))["groups"][0]["statistics"]
        self.assertEqual((s["four_body"]["mean"], s["four_body.WAT–WAT–WAT–WAT"]["n"]), (-0.03125, 2))
        with open(os.path.join(self.out, "study.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("four-body increments Σ ΔE₄", page)
        self.assertIn("WAT–WAT–WAT–WAT (4-body)", page)

    def test_a_frame_without_out_data_is_named_and_left_out(self):
        dirs = self.frames(3)
        os.remove(os.path.join(dirs[1], "out.data"))
        done = run(*dirs, "-o", self.out)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"ionmbe-report: {dirs[1]} is left out: ", done.stderr)
        self.assertIn("out.data", done.stderr)
        self.assertIn("hold 2 of 3 frames", done.stdout)
        study = load(os.path.join(self.out, "study.json"))
        self.assertEqual([f["directory"] for f in study["frames"]], [dirs[0], dirs[2]])
        self.assertEqual([x["directory"] for x in study["left_out"]], [dirs[1]])
        self.assertEqual(study["groups"][0]["statistics"]["qm_zone"]["n"], 2)
        with open(os.path.join(self.out, "study.html")) as f:
            self.assertIn(f"{dirs[1]} is left out", f.read())

    def test_frames_of_other_compositions_are_grouped_the_largest_first(self):
        dirs = self.frames(2)
        other = report_module.fixture("kf-water", os.path.join(self.tmp, "frame-03"))
        done = run(*dirs, other, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        study = load(os.path.join(self.out, "study.json"))
        self.assertFalse(study["same_composition"])
        self.assertEqual([(g["n"], g["frames"]) for g in study["groups"]], [(2, [0, 1]), (1, [2])])
        self.assertEqual(study["groups"][0]["composition"], {"NA": 1, "CL": 1, "WAT": 1})
        self.assertEqual(study["groups"][0]["statistics"]["qm_zone"]["n"], 2)
        self.assertEqual(study["groups"][1]["statistics"]["qm_zone"]["n"], 1)
        self.assertEqual(study["across_compositions"]["supersystem_difference"]["n"], 3)
        self.assertIn("hold 2 of 3 frames; 1 frame of 1 other composition apart", done.stdout)
        with open(os.path.join(self.out, "study.html")) as f:
            self.assertIn("The frames differ in composition", f.read())

    def test_nothing_to_average_is_one_line_after_the_stages_and_exit_status_1(self):
        one = self.frames(1)
        other = report_module.fixture("kf-water", os.path.join(self.tmp, "frame-03"))
        os.remove(os.path.join(other, "supersystem.log"))
        os.remove(os.path.join(one[0], "supersystem.log"))
        done = run(one[0], other, "-o", self.out)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        # Off a terminal, a line per stage tells how far the study came.
        self.assertEqual(
            done.stderr,
            "the reports of 2 frames\nthe statistics\n"
            "ionmbe-report: no quantity could be averaged over two frames or more: the 2 frames read have "
            "2 compositions, one frame each\n",
        )
        self.assertFalse(os.path.exists(self.out))

    def test_a_line_per_stage_off_a_terminal_and_none_with_q(self):
        dirs = self.frames(2)
        done = run(*dirs, "--no-figures", "-o", self.out)
        quiet = run(*dirs, "--no-figures", "-q", "-o", self.out + "-q")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "the reports of 2 frames\nthe statistics\nthe figures\nstudy.html\n")
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))

    def test_links_to_the_frames_with_text_url_encoded(self):
        dirs = self.frames(2, name="f{n}#a%41")
        done = run("-q", "--no-figures", *(d + "/" for d in dirs), "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "study.html")) as f:
            page = f.read()
        for n in (1, 2):
            self.assertIn(f'<a href="../f{n}%23a%2541/report.html">f{n}#a%41</a>', page)

    def test_one_directory_is_a_report_as_before(self):
        dirs = self.frames(1)
        done = run(dirs[0])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(dirs[0], "study.json")))


def move_chloride_away(directory):
    """The trio with its Cl- at 6.5 on the x axis, beyond the pair cut-off
    of both others, and the report that ionmbe's second run would append of
    it: the Na-water pair alone, no triple, in ionmbe's columns."""
    for name, old, new in (("ionic.inpcrd", "   3.0000000", "   6.5000000"), ("ionic_min.pdb", "   3.000", "   6.500")):
        path = os.path.join(directory, name)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))
    path = os.path.join(directory, "out.data")
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    kept = [line for line in lines[8:] if line.startswith(("H2O", " ")) or line.startswith("ion    1   3")]
    kept = [line for line in kept if "three body interaction" not in line]
    for n, line in enumerate(kept):
        if line.startswith(" The two body QM interaction (au):"):
            kept[n] = " The two body QM interaction (au): -3.000000000000000E-002\n"
        elif line.startswith(" The three body QM interaction (au):"):
            kept[n] = " The three body QM interaction (au):  0.000000000000000E+000\n"
    with open(path, "w") as f:
        f.write("".join(lines[:8] + kept))
    report_module.seal(directory, 9)


class StatisticalInefficiency(unittest.TestCase):
    def test_an_ar1_series_of_known_g(self):
        from ionmbe_tools.report import stats

        # x_t = phi x_(t-1) + noise: g = (1 + phi) / (1 - phi), 9 for phi = 0.8
        rng, phi, x = random.Random(7), 0.8, [0.0]
        for _ in range(20000):
            x.append(phi * x[-1] + rng.gauss(0.0, 1.0))
        s = stats.describe(x)
        self.assertAlmostEqual(s["g"], (1 + phi) / (1 - phi), delta=1.0)
        self.assertAlmostEqual(s["n_effective"], len(x) / s["g"], places=9)
        self.assertAlmostEqual(s["sem"], s["sem_independent"] * s["g"] ** 0.5, places=15)
        blocks = stats.block_averages(x)
        self.assertEqual(blocks["block_frames"][:10], list(range(1, 11)))
        # long blocks level off at the error bar of correlated frames
        plateau = [sem for b, sem in zip(blocks["block_frames"], blocks["sem"]) if 50 <= b <= 500]
        self.assertTrue(all(abs(sem / s["sem"] - 1) < 0.35 for sem in plateau), (plateau, s["sem"]))
        self.assertAlmostEqual(blocks["sem"][0], s["sem_independent"], places=12)
        independent = [rng.gauss(0.0, 1.0) for _ in range(20000)]
        self.assertAlmostEqual(stats.describe(independent)["g"], 1.0, delta=0.2)


if __name__ == "__main__":
    unittest.main()

"""ionmbe-report as a user runs it: report.json field by field on the
hand-typed trio cluster and on the bundled kf-water example, the figures,
the options, and the refusals (one line, exit status 2, nothing written)."""
import json
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import report_module
from report_module import KCAL


def run(*args):
    return subprocess.run([report_module.TOOL, *args], capture_output=True, text=True, timeout=120)


def printed_totals(path):
    """The five summary values of the last report, read here by splitting
    its last five lines."""
    with open(path) as f:
        lines = f.read().splitlines()[-5:]
    return [float(line.split()[-1]) for line in lines]


class Trio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = report_module.fixture("trio", cls.tmp.name)
        cls.result = run(cls.dir)
        with open(os.path.join(cls.dir, "report.json")) as f:
            cls.data = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_prints_the_paths_it_wrote(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        written = self.result.stdout.splitlines()
        self.assertEqual(written[-2:], [os.path.join(self.dir, "report.json"), os.path.join(self.dir, "report.html")])
        self.assertEqual(
            sorted(os.path.basename(p) for p in written[:-2]),
            sorted(
                f"{n}.{s}"
                for n in ("convergence", "pair_energy_vs_distance", "pair_map", "three_body")
                for s in ("png", "svg")
            ),
        )
        self.assertTrue(all(os.path.getsize(p) > 0 for p in written))

    def test_residues(self):
        self.assertEqual(
            self.data["residues"],
            [
                {
                    "index": 1,
                    "name": "NA",
                    "atoms": 1,
                    "extra_points": 0,
                    "net_charge": 1,
                    "net_charge_rule": "whole",
                    "charge_sum": 1.0,
                    "qm_energy": -162.08123456,
                    "charge_energy": -0.01234567,
                    "embedded_energy": -162.06888889,
                    "original_residue": None,
                    "original_name": None,
                },
                {
                    "index": 2,
                    "name": "CL",
                    "atoms": 1,
                    "extra_points": 0,
                    "net_charge": -1,
                    "net_charge_rule": "whole",
                    "charge_sum": -1.0,
                    "qm_energy": -459.54321,
                    "charge_energy": -0.02,
                    "embedded_energy": -459.52321,
                    "original_residue": None,
                    "original_name": None,
                },
                {
                    "index": 3,
                    "name": "WAT",
                    "atoms": 3,
                    "extra_points": 0,
                    "net_charge": 0,
                    "net_charge_rule": "whole",
                    "charge_sum": 0.0,
                    "qm_energy": -76.01,
                    "charge_energy": -0.5,
                    "embedded_energy": -75.51,
                    "original_residue": None,
                    "original_name": None,
                },
            ],
        )

    def test_pairs_and_triples_with_the_distances_of_the_rules(self):
        # each pair's Coulomb energy and first-order estimate: test_report_context
        self.assertEqual(
            [{k: v for k, v in p.items() if k not in ("coulomb", "first_order_energy")} for p in self.data["pairs"]],
            [
                {
                    "residues": [1, 2],
                    "names": ["NA", "CL"],
                    "kind": "NA–CL",
                    "distance": 3.0,
                    "interaction": -0.15,
                    "embedded_energy": -621.74209889,
                },
                {
                    "residues": [1, 3],
                    "names": ["NA", "WAT"],
                    "kind": "NA–WAT",
                    "distance": 2.5,
                    "interaction": -0.03,
                    "embedded_energy": -237.60888889,
                },
                {
                    "residues": [2, 3],
                    "names": ["CL", "WAT"],
                    "kind": "CL–WAT",
                    "distance": math.sqrt(15.25),
                    "interaction": 0.0123456789,
                    "embedded_energy": -535.0208643211,
                },
            ],
        )
        self.assertEqual(
            self.data["triples"],
            [
                {
                    "residues": [1, 2, 3],
                    "names": ["NA", "CL", "WAT"],
                    "distances": [2.5, math.sqrt(15.25)],
                    "interaction": 0.0012345678,
                    "kind": "NA–CL–WAT",
                }
            ],
        )

    def test_totals_under_both_names(self):
        self.assertEqual(
            self.data["totals"],
            {
                "one_body": -697.10209889,
                "two_body": -0.1676543211,
                "three_body": 0.0012345678,
                "double_counting": 0.0,
                "qm_zone": -697.2685186433,
                # the double-counting term (0 here) in from the first body on
                "nocp_corrected_total_energy_through_1_body": -697.10209889 - 0.0,
                "nocp_corrected_total_energy_through_2_body": (-697.10209889 - 0.0) + -0.1676543211,
                "nocp_corrected_total_energy_through_3_body": -697.2685186433,
                "nocp_corrected_2_body_contribution_to_energy": -0.1676543211,
                "nocp_corrected_3_body_contribution_to_energy": 0.0012345678,
            },
        )

    def test_supersystem_counts_and_units(self):
        difference = -697.2685186433 - -697.27
        self.assertEqual(
            self.data["supersystem"],
            {"energy": -697.27, "difference": difference, "difference_kcal_per_mol": difference * KCAL},
        )
        self.assertEqual(
            self.data["counts"],
            {
                "residues": 3,
                "atoms": 5,
                "extra_points": 0,
                "pairs": 3,
                "triples": 1,
                "fragments": 7,
                "pairs_not_selected": 0,
            },
        )
        self.assertEqual(self.data["units"]["kcal_per_mol_per_hartree"], KCAL)
        self.assertEqual(self.data["units"]["energy"], "hartree")
        self.assertEqual((self.data["net_charge"], self.data["residue_names"]), (0, {"CL": 1, "NA": 1, "WAT": 1}))
        self.assertEqual(self.data["sources"]["report_first_line"], 9)
        self.assertEqual(self.data["sources"]["report_offset"], 555)  # the bytes of the first report
        self.assertEqual(self.data["sources"]["fingerprint"], report_module.plan_of(self.dir)["fingerprint"])

    def test_without_a_settings_file_the_defaults(self):
        self.assertEqual(
            self.data["selection"],
            {"pair_cutoff": 6.0, "triple_cutoff": 4.0, "triple_rule": "numbered", "max_body": 3, "quad_cutoff": 3.0},
        )
        self.assertIsNone(self.data["sources"]["settings"])
        with open(os.path.join(self.dir, "report.html"), encoding="utf-8") as f:
            self.assertIn(
                "<dt>selection</dt><dd>pairs whose closest atoms lie within 6 Å; triples by the numbered rule, "
                "the highest-numbered of the three within 4 Å of both others (ionmbe&#39;s defaults)</dd>",
                f.read(),
            )

    def test_png_figures_at_300_dpi(self):
        with open(os.path.join(self.dir, "figures", "pair_map.png"), "rb") as f:
            png = f.read()
        at = png.index(b"pHYs")
        x, y, unit = struct.unpack(">IIB", png[at + 4 : at + 13])
        self.assertEqual((round(x * 0.0254), round(y * 0.0254), unit), (300, 300, 1))


class BundledExample(unittest.TestCase):
    """kf-water with the outputs of a real run (fixtures/README.md)."""

    def test_the_totals_equal_the_printed_values(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("kf-water", d)
            result = run("--no-figures", "-q", d)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
            self.assertFalse(os.path.exists(os.path.join(d, "figures")))
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
            t = data["totals"]
            self.assertEqual(
                [t["one_body"], t["double_counting"], t["two_body"], t["three_body"], t["qm_zone"]],
                printed_totals(os.path.join(d, "out.data")),
            )
        self.assertEqual(
            [(r["name"], r["atoms"], r["net_charge"]) for r in data["residues"]],
            [("POS", 1, 1), ("NEG", 1, -1)] + [("WAT", 3, 0)] * 4,
        )
        self.assertEqual((len(data["pairs"]), len(data["triples"]), data["counts"]["fragments"]), (15, 11, 32))
        # K+ and F- from the coordinate file: x differs by 2.4921666, y by 0.0000061, z by 0.0000179
        self.assertAlmostEqual(
            data["pairs"][0]["distance"], math.sqrt(2.4921666**2 + 0.0000061**2 + 0.0000179**2), 12
        )
        self.assertEqual(data["supersystem"]["energy"], -1002.7272253334)


class SettingsFile(unittest.TestCase):
    """The trio computed with ionmbe.cfg: the same fragments, wider distances."""

    def test_the_selection_as_read_on_the_page_and_in_the_figures(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            with open(os.path.join(d, "ionmbe.cfg"), "w") as f:
                f.write("# wider\npair_cutoff = 8.5\ntriple_rule = any\n")
            report_module.seal(d, 9)  # ionmbe's second run with the file
            result = run("-q", d)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
            with open(os.path.join(d, "report.html"), encoding="utf-8") as f:
                page = f.read()
            with open(os.path.join(d, "figures", "pair_energy_vs_distance.svg"), encoding="utf-8") as f:
                figure = f.read()
        self.assertEqual(
            data["selection"],
            {"pair_cutoff": 8.5, "triple_cutoff": 4.0, "triple_rule": "any", "max_body": 3, "quad_cutoff": 3.0},
        )
        self.assertEqual(data["selection_sources"]["pair_cutoff"], "ionmbe.cfg line 2")
        self.assertEqual(data["sources"]["settings"], "ionmbe.cfg")
        self.assertIn(
            "pairs whose closest atoms lie within 8.5 Å; triples by the any rule, one of the three within 4 Å of "
            "both others, those two a pair (ionmbe.cfg)",
            page,
        )
        self.assertIn("Pairs whose closest atoms lie within 8.5 Å are computed.", page)
        self.assertIn("pair cut-off 8.5 Å", figure)

    def test_a_settings_file_that_ionmbe_refuses(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            with open(os.path.join(d, "ionmbe.cfg"), "w") as f:
                f.write("pair_cutoff = 8.5\ntriple_cutoff = 9\n")
            before = sorted(os.listdir(d))
            result = run(d)
            self.assertEqual(sorted(os.listdir(d)), before)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(
            f"ionmbe-report: {d}: ionmbe refuses its inputs: ionmbe.cfg, line 2: triple_cutoff: expected at most "
            "pair_cutoff",
            result.stderr,
        )


class NoPairSelected(unittest.TestCase):
    """Two ions 10 angstrom apart: no pair, the double-counting term alone."""

    def test_an_expansion_of_monomers_and_the_double_counting_term(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("apart", d)
            self.assertEqual(run("-q", d).returncode, 0)
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
        self.assertEqual((data["pairs"], data["triples"]), ([], []))
        self.assertEqual(
            data["counts"],
            {
                "residues": 2,
                "atoms": 2,
                "extra_points": 0,
                "pairs": 0,
                "triples": 0,
                "fragments": 2,
                "pairs_not_selected": 1,
            },
        )
        self.assertEqual(data["totals"]["double_counting"], -0.0529158414)
        self.assertEqual(data["totals"]["qm_zone"], -621.5391830486)
        # through three bodies: the QM zone, the double-counting term in
        self.assertEqual(data["totals"]["nocp_corrected_total_energy_through_3_body"], -621.5391830486)
        self.assertEqual(data["totals"]["nocp_corrected_total_energy_through_1_body"], -621.59209889 + 0.0529158414)


class FourBodies(unittest.TestCase):
    """The line of docs/files.md with max_body = 4: one tetramer."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.dir = report_module.fixture("line", cls.tmp.name)
        cls.result = run("-q", cls.dir)
        with open(os.path.join(cls.dir, "report.json")) as f:
            cls.data = json.load(f)
        with open(os.path.join(cls.dir, "report.html"), encoding="utf-8") as f:
            cls.page = f.read()

    def test_the_tetramer_and_the_sums_of_four_bodies(self):
        self.assertEqual((self.result.returncode, self.result.stderr), (0, ""))
        self.assertEqual(
            self.data["tetramers"],
            [{"residues": [1, 2, 3, 4], "names": ["WAT"] * 4, "interaction": -0.03125, "kind": "WAT–WAT–WAT–WAT"}],
        )
        self.assertEqual(
            (self.data["counts"]["tetramers"], self.data["counts"]["fragments"], self.data["counts"]["pairs"]),
            (1, 18, 8),
        )
        t = self.data["totals"]
        self.assertEqual((t["four_body"], t["qm_zone"]), (-0.03125, -152.8125))
        self.assertEqual(t["nocp_corrected_total_energy_through_3_body"], (-150.9375 - 0.0) + -2.21875 + 0.375)
        self.assertEqual(t["nocp_corrected_total_energy_through_4_body"], -152.8125)
        self.assertEqual(t["nocp_corrected_4_body_contribution_to_energy"], -0.03125)
        self.assertEqual(self.data["splits"]["four_body"], {"WAT–WAT–WAT–WAT": -0.03125})
        self.assertEqual(self.data["selection"]["max_body"], 4)

    def test_the_pair_a_tetramer_brings_has_its_distance(self):
        pair = next(p for p in self.data["pairs"] if p["residues"] == [1, 4])
        self.assertEqual(pair["distance"], 9.0)

    def test_the_page_shows_the_four_bodies(self):
        self.assertIn("four-body increments Σ ΔE₄", self.page)
        self.assertIn("through four-body: the QM zone", self.page)
        self.assertIn("tetramers of four residues in contact within 3 Å (max_body 4)", self.page)
        self.assertEqual(self.page.count('class="mark-tetramer"'), 1)
        self.assertIn("most negative four-body increments", self.page)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "figures", "four_body.svg")))

    def test_a_report_of_three_bodies_has_no_four_body_entries(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            self.assertEqual(run("-q", "--no-figures", d).returncode, 0)
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
        self.assertNotIn("tetramers", data)
        self.assertNotIn("four_body", data["totals"])
        self.assertNotIn("four_body", data["splits"])


class Refusals(unittest.TestCase):
    def edit(self, d, name, change):
        path = os.path.join(d, name)
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(change(text))

    def test_one_line_exit_status_2_and_nothing_written(self):
        lines_of = str.splitlines
        other = "f" * 64
        cases = [
            ("no out.data", lambda d: os.remove(os.path.join(d, "out.data")), "out.data: not found"),
            (
                "no out.fingerprint (an older ionmbe, or a second run that did not finish)",
                lambda d: os.remove(os.path.join(d, "out.fingerprint")),
                "out.fingerprint: not found, so nothing ties the report of out.data to the inputs",
            ),
            (
                "a report of other inputs",
                lambda d: report_module.seal(d, 9, fingerprint=other),
                "out.data: its last report was computed from other inputs than the directory holds now",
            ),
            (
                "a truncated report",
                lambda d: self.edit(d, "out.data", lambda t: "\n".join(lines_of(t)[:-2]) + "\n"),
                "out.data, line 9: expected a complete report",
            ),
            (
                "a report appended after the one recorded",
                lambda d: self.edit(d, "out.data", lambda t: t + "".join(x + "\n" for x in lines_of(t)[8:])),
                "out.data, line 21: expected the end of the report that ionmbe's last run appended (line 9)",
            ),
            (
                "a report of another residue count",
                lambda d: (
                    self.edit(d, "out.data", lambda t: "".join(x + "\n" for x in lines_of(t)[:8])),
                    report_module.seal(d, 1),
                ),
                "out.data, line 1: expected a report of the 3 residues of ionmbe's plan, found monomer records 2",
            ),
            (
                "a pair record gone",
                lambda d: self.edit(d, "out.data", lambda t: t.replace(lines_of(t)[12] + "\n", "")),
                "out.data, line 9: expected the 3 pairs of ionmbe's plan, found 2-3 where 1-3 was expected",
            ),
            (
                "an energy of the QM zone beyond what kcal/mol can hold",
                lambda d: self.edit(d, "out.data", lambda t: t[:-25] + "  1.000000000000000E+308\n"),
                "out.data, line 20, columns 36-59: expected an energy in hartree that kcal/mol can hold",
            ),
        ]
        for name, damage, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                report_module.fixture("trio", d)
                damage(d)
                before = sorted(os.listdir(d))
                result = run(d)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("ionmbe-report: " + d), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(sorted(os.listdir(d)), before)

    def test_a_report_of_other_inputs_says_what_changed_and_what_to_run(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            now = report_module.plan_of(d)["fingerprint"]
            self.edit(d, "ionic.inpcrd", lambda t: t.replace("   0.9000000", "   0.9100000"))  # a hydrogen moved
            later = os.stat(os.path.join(d, "out.fingerprint")).st_mtime + 10
            os.utime(os.path.join(d, "ionic.inpcrd"), (later, later))
            moved = report_module.plan_of(d)["fingerprint"]
            result = run(d)
        self.assertNotEqual(now, moved)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertEqual(
            result.stderr,
            f"ionmbe-report: {d}/out.data: its last report was computed from other inputs than the directory holds "
            f"now (ionic.inpcrd changed since; fingerprint {now[:12]}... then, {moved[:12]}... now): run ionmbe, "
            "compute its jobs (ionmbe-psi4) and run ionmbe again\n",
        )

    def test_a_directory_that_is_not_there(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "no-such-run")
            result = run(missing)
        self.assertEqual((result.returncode, result.stderr), (2, f"ionmbe-report: {missing}: no such directory\n"))

    def test_an_input_that_ionmbe_refuses(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            self.edit(d, "ionic.prmtop", lambda t: t.replace("       5       3", "99999999       3", 1))
            result = run(d)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(f"ionmbe-report: {d}: ionmbe refuses its inputs: ionic.prmtop", result.stderr)


class EarlierReportCutShort(unittest.TestCase):
    def test_the_recorded_report_is_read_and_the_cut_one_told(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            with open(os.path.join(d, "out.data")) as f:
                lines = f.read().splitlines(keepends=True)
            with open(os.path.join(d, "out.data"), "w") as f:
                f.write("".join(lines[:3] + lines[8:]))  # the first report cut after its pair
            report_module.seal(d, 4)
            result = run("--no-figures", d)
            quiet = run("--no-figures", "-q", d)
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
        self.assertEqual(result.returncode, 0, result.stderr)
        said = f"ionmbe-report: {d}/out.data: an earlier report, before line 4, was cut short (an interrupted run)\n"
        self.assertEqual(result.stderr, said)
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))
        self.assertEqual(data["warnings"], [said.split(": ", 1)[1].strip()])
        self.assertEqual(data["totals"]["qm_zone"], -697.2685186433)


class UnboundAnion(unittest.TestCase):
    def test_a_residue_whose_orbital_lies_above_zero_alone_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            for tag, homo in (("isolated_ion001", "+0.0162096447"), ("isolated_ion002", "-0.0770000000")):
                with open(os.path.join(d, tag + ".log"), "w") as f:
                    f.write(f" Highest occupied orbital energy (Eh): {homo}\n")
            result = run("--no-figures", d)
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
            with open(os.path.join(d, "report.html")) as f:
                page = f.read()
        self.assertEqual(result.returncode, 0, result.stderr)
        name = data["residues"][0]["name"]
        said = (
            f"residue 1 ({name}) alone has its highest occupied orbital at +0.0162 Eh, above zero: its last "
            "electron is not bound in the basis, and a binding energy measured from its energy alone is not that "
            "of a bound ion"
        )
        self.assertEqual(data["warnings"], [said])
        self.assertIn(said, page)


class Options(unittest.TestCase):
    def test_labels_for_the_pages_and_figures_the_data_keeps_the_names(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            result = run("-q", "--label", "NA=Na+", "--label", "CL=Cl-", d)
            bad = run("--label", "NA", d)
            with open(os.path.join(d, "report.html"), encoding="utf-8") as f:
                page = f.read()
            with open(os.path.join(d, "figures", "pair_energy_vs_distance.svg"), encoding="utf-8") as f:
                figure = f.read()
            with open(os.path.join(d, "report.json")) as f:
                data = json.load(f)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1 Na+ – 2 Cl-", page)
        self.assertIn("Na+–Cl-", figure)
        self.assertEqual((data["residues"][0]["name"], data["labels"]), ("NA", {"NA": "Na+", "CL": "Cl-"}))
        self.assertEqual(
            (bad.returncode, bad.stderr), (2, "ionmbe-report: --label NA: expected NAME=TEXT, such as POS=K+\n")
        )

    def test_out_writes_elsewhere(self):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as out:
            report_module.fixture("trio", d)
            result = run("--out", os.path.join(out, "r"), "--no-figures", d)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(
                result.stdout.splitlines(),
                [os.path.join(out, "r", "report.json"), os.path.join(out, "r", "report.html")],
            )
            self.assertFalse(os.path.exists(os.path.join(d, "report.json")))


if __name__ == "__main__":
    unittest.main()


class Faults(unittest.TestCase):
    """What the user is told when the machine fails the report, or stops it."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="report-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.dir = report_module.fixture("trio", self.tmp)

    def test_a_full_disk_names_the_file_asked_for_and_keeps_the_former_ones(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        disk = os.path.join(self.tmp, "disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        with open(os.path.join(disk, "report.html"), "w") as f:
            f.write("former\n")
        done = run(self.dir, "--out", disk, "--no-figures")  # report.json fits, report.html does not
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(done.stderr, f"ionmbe-report: {disk}/report.html: cannot write (No space left on device)\n")
        # published together or not at all, and no temporary file left
        self.assertEqual(sorted(os.listdir(disk)), ["report.html"])
        with open(os.path.join(disk, "report.html")) as f:
            self.assertEqual(f.read(), "former\n")

    def test_ctrl_c_while_it_loads_its_libraries(self):
        stubs = os.path.join(self.tmp, "stubs")
        os.makedirs(os.path.join(stubs, "numpy"))
        with open(os.path.join(stubs, "numpy", "__init__.py"), "w") as f:
            f.write("import os, signal\nos.kill(os.getpid(), signal.SIGINT)\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([stubs, os.environ.get("PYTHONPATH", "")]))
        done = subprocess.run([report_module.TOOL, self.dir], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (130, "", "ionmbe-report: interrupted\n"))

"""The readers of ionmbe-report: the last report of out.data, the structure
file, the job list, and the closest-atom distances, on the hand-typed trio
cluster (fixtures/README.md); the net charges as ionmbe takes them and the
distances without extra points, on clusters written by hand."""
import math
import os
import re
import tempfile
import unittest

import report_module
from ionmbe_testkit import handmade
from ionmbe_tools import console, outdata
from ionmbe_tools.report import data as tool

TRIO = os.path.join(report_module.FIXTURES, "trio")


def trio_lines():
    with open(os.path.join(TRIO, "out.data")) as f:
        return f.read().splitlines()


class LastReport(unittest.TestCase):
    def read(self, lines):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "out.data")
            with open(path, "w") as f:
                f.write("".join(line + "\n" for line in lines))
            return outdata.read_last_report(path)

    def test_the_last_of_two_reports_with_every_value_as_printed(self):
        r = self.read(trio_lines())
        self.assertEqual(r.first_line, 9)
        self.assertEqual(
            r.monomers,
            [
                outdata.MonomerRecord(1, -162.08123456, -0.01234567, -162.06888889),
                outdata.MonomerRecord(2, -459.54321, -0.02, -459.52321),
                outdata.MonomerRecord(3, -76.01, -0.5, -75.51),
            ],
        )
        self.assertEqual(
            r.pairs,
            [
                outdata.PairRecord(1, 2, -0.15, -621.74209889, -162.06888889, -459.52321),
                outdata.PairRecord(1, 3, -0.03, -237.60888889, -162.06888889, -75.51),
                outdata.PairRecord(2, 3, 0.0123456789, -535.0208643211, -459.52321, -75.51),
            ],
        )
        self.assertEqual(r.triples, [outdata.TripleRecord(1, 2, 3, 0.0012345678)])
        self.assertEqual(r.summary, outdata.Summary(-697.10209889, 0.0, -0.1676543211, 0.0012345678, -697.2685186433))

    def test_a_report_of_the_summary_records_alone(self):
        r = self.read(trio_lines()[3:8])
        self.assertEqual((r.monomers, r.pairs, r.triples), ([], [], []))
        self.assertEqual(r.summary.qm_zone, -621.69)

    def test_a_value_too_wide_for_its_field_reads_as_none(self):
        lines = trio_lines()
        lines[11] = lines[11][:48] + "*" * 16 + lines[11][64:]
        self.assertIsNone(self.read(lines).pairs[0].pair_energy)
        self.assertEqual(self.read(lines).pairs[0].interaction, -0.15)

    def test_refusals_name_the_line_and_what_was_expected(self):
        lines = trio_lines()
        cases = [
            ("no report at all", [], "expected a report of ionmbe's second run, found none"),
            (
                "the last summary record missing",
                lines[:-1],
                "line 9: expected a complete report ending with 'The QM energy of the QM zone (au):'",
            ),
            ("a run cut short after its pairs", lines + lines[8:12], "line 21: expected a complete report"),
            (
                "the last record cut inside its number",
                lines[:-1] + [lines[-1][:45]],
                "line 20, columns 36-59: expected a number in 24 columns",
            ),
            (
                "a pair record one column to the right",
                lines[:11] + [" " + lines[11]] + lines[12:],
                "line 12: expected a monomer, pair, triple or summary record of the report",
            ),
            (
                "a monomer record after the pairs",
                lines[:12] + [lines[8]] + lines[12:],
                "line 13: expected a monomer, pair, triple or summary record",
            ),
            (
                "two summary records swapped",
                lines[:16] + [lines[17], lines[16]] + lines[18:],
                "line 17: expected summary record S2",
            ),
            (
                "a letter in a value",
                lines[:11] + [lines[11][:40] + "x" + lines[11][41:]] + lines[12:],
                "line 12, columns 33-48: expected a number with a decimal point, found '   -0.15x0000000'",
            ),
            (
                "a residue index that is not a number",
                lines[:10] + ["H2O  x2" + lines[9][7:]] + lines[11:],
                "line 11, columns 4-7: expected an integer, found '  x2'",
            ),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(console.Refused) as caught:
                    self.read(text)
                self.assertIn(message, str(caught.exception))
                self.assertIn("out.data", str(caught.exception))

    def test_a_missing_report_is_refused(self):
        with self.assertRaisesRegex(console.Refused, r"out.data: not found"):
            outdata.read_last_report(os.path.join(tempfile.gettempdir(), "no-such-dir", "out.data"))


class Structure(unittest.TestCase):
    def test_residues_as_ionmbe_reads_them(self):
        text = (
            "REMARK ATOM records only\n"
            "ATOM      1  K   POS A   1       0.038   0.000  -0.000\n"
            "HETATM    2  O   HOH A   7       0.000   0.000   0.000\n"
            "ATOM      3  F   NEG A 1 2       2.530  -0.000   0.000\n"
            "ATOMX     4  O   WAT A  12       0.000   0.000   0.000\n"
            "atom      5  O   WAT A  13       0.000   0.000   0.000\n"
        )
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ionic_min.pdb")
            with open(path, "w") as f:
                f.write(text)
            s = tool.read_structure(path)
        # blanks inside the number are passed over; the last name of a number stays
        self.assertEqual(s.residue_of_atom, [1, 12, 12])
        self.assertEqual(s.names, {1: "POS", 12: "WAT"})

    def test_a_residue_number_that_is_not_a_number(self):
        # two signs; a superscript two (latin-1), which str.isdigit() takes
        for field in ("  1x", " +-1", "  1\u00b2"):
            with self.subTest(field=field), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "ionic_min.pdb")
                with open(path, "w", encoding="latin-1") as f:
                    f.write(f"ATOM      1  K   POS A{field}       0.038   0.000  -0.000\n")
                with self.assertRaisesRegex(
                    console.Refused,
                    r"ionic_min.pdb, line 1, columns 23-26: " rf"expected a residue number, found '{re.escape(field)}'",
                ):
                    tool.read_structure(path)


class Cluster(unittest.TestCase):
    def test_residues_charges_and_closest_atoms(self):
        c = tool.read_cluster(TRIO)
        self.assertEqual(
            [(r.index, r.name, len(r.atoms), r.net_charge) for r in c.residues],
            [(1, "NA", 1, 1.0), (2, "CL", 1, -1.0), (3, "WAT", 3, 0.0)],
        )
        self.assertEqual(c.atom_count, 5)
        for (i, j), distance in {(1, 2): 3.0, (1, 3): 2.5, (2, 3): math.sqrt(15.25)}.items():
            self.assertEqual(tool.closest_distance(c, i, j), distance, (i, j))

    def test_a_residue_without_atoms_has_no_distance(self):
        with tempfile.TemporaryDirectory() as d:
            report_module.fixture("trio", d)
            with open(os.path.join(d, "ionic_min.pdb")) as f:
                text = f.read()
            with open(os.path.join(d, "ionic_min.pdb"), "w") as f:
                f.write(text.replace("CL  A   2", "CL  A   4").replace("WAT A   3", "WAT A   5"))
            c = tool.read_cluster(d)
        self.assertEqual([len(r.atoms) for r in c.residues], [1, 0, 0, 1, 3])
        self.assertIsNone(tool.closest_distance(c, 1, 2))
        self.assertEqual(tool.closest_distance(c, 1, 4), 3.0)


class NetChargesAndExtraPoints(unittest.TestCase):
    """An ECC Ca2+ stated 2+ in columns 79-80, a TIP4P water whose extra point
    lies nearest the Ca2+, a scaled K+ named POS."""

    ATOMS = [
        handmade.Atom("CA", 1, "CA", 20, 1.5, (0.0, 0.0, 0.0), "2+"),
        handmade.Atom("O", 2, "HOH", 8, 0.0, (3.0, 0.0, 0.0)),
        handmade.Atom("H1", 2, "HOH", 1, 0.52422, (3.6, 0.75, 0.0)),
        handmade.Atom("H2", 2, "HOH", 1, 0.52422, (3.6, -0.75, 0.0)),
        handmade.Atom("M", 2, "HOH", 0, -1.04844, (1.0, 0.0, 0.0)),
        handmade.Atom("K", 3, "POS", 19, 0.8, (0.0, 4.0, 0.0)),
    ]

    def cluster(self, atoms):
        with tempfile.TemporaryDirectory() as d:
            handmade.write(d, atoms)
            return tool.read_cluster(d)

    def test_net_charges_as_ionmbe_takes_them(self):
        c = self.cluster(self.ATOMS)
        self.assertEqual(
            [(r.name, r.net_charge, r.charge_sum, len(r.atoms), len(r.nuclei)) for r in c.residues],
            [("CA", 2, 1.5, 1, 1), ("HOH", 0, 0.0, 4, 3), ("POS", 1, 0.8, 1, 1)],
        )
        self.assertTrue(all(type(r.net_charge) is int for r in c.residues))

    def test_the_extra_point_is_not_among_the_closest_atoms(self):
        c = self.cluster(self.ATOMS)
        self.assertEqual(tool.closest_distance(c, 1, 2), 3.0)
        self.assertEqual(tool.closest_distance(c, 2, 3), math.dist((3.6, 0.75, 0.0), (0.0, 4.0, 0.0)))

    def test_a_charge_the_rule_cannot_give_is_refused(self):
        scaled_k = [handmade.Atom("K", 1, "K", 19, 0.8, (0.0, 0.0, 0.0))]
        with self.assertRaisesRegex(
            console.Refused, r"ionic.prmtop: the charges of residue 1 \(K\) sum to 0\.8000, not within 0\.05 "
        ):
            self.cluster(scaled_k)
        stated = [handmade.Atom("CA", 1, "CA", 20, 1.5, (0.0, 0.0, 0.0), "x+")]
        with self.assertRaisesRegex(
            console.Refused, r"ionic_min.pdb, line 1, columns 79-80: expected a formal charge such as 2\+ or 1- "
        ):
            self.cluster(stated)


class JobList(unittest.TestCase):
    def test_the_fragments_in_order(self):
        self.assertEqual(tool.read_fragments(TRIO), [(1,), (2,), (3,), (1, 2), (1, 3), (2, 3), (1, 2, 3)])


if __name__ == "__main__":
    unittest.main()

"""The reader of out.data: the last report, and the report at the byte that
ionmbe's second run recorded, on the hand-typed trio cluster
(fixtures/README.md)."""
import os
import tempfile
import unittest

import report_module
from ionmbe_tools import console, outdata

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
                "line 12: expected a monomer, pair, triple, tetramer or summary record of the report",
            ),
            (
                "a monomer record after the pairs",
                lines[:12] + [lines[8]] + lines[12:],
                "line 13: expected a pair, triple, tetramer or summary record",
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

    def test_a_report_of_four_bodies(self):
        # the report of docs/files.md's five residues, one tetramer
        lines = [
            "H2O   1       QM energy=    -10.75000000,charge energy=     -0.25000000     -10.50000000",
            "ion    1   2two body interaction   -0.5000000000  -31.2500000000  -10.5000000000  -20.2500000000",
            "        ion    1   2   3three body interaction    0.1250000000",
            "        ion    2   3   4three body interaction    0.1250000000",
            "                ion    1   2   3   4four body interaction   -0.0312500000",
            " QM one body energy:  -150.937500000000     ",
            " The double counting ele (au):  0.000000000000000E+000",
            " The two body QM interaction (au):  -2.21875000000000     ",
            " The three body QM interaction (au):  0.375000000000000     ",
            " The four body QM interaction (au): -3.125000000000000E-002",
            " The QM energy of the QM zone (au):  -152.812500000000     ",
        ]
        r = self.read(lines)
        self.assertEqual(r.tetramers, [outdata.TetramerRecord(1, 2, 3, 4, -0.03125)])
        self.assertEqual(len(r.triples), 2)
        self.assertEqual((r.summary.four_body, r.summary.has_four_body, r.summary.qm_zone), (-0.03125, True, -152.8125))
        three = self.read(trio_lines()).summary
        self.assertEqual((three.four_body, three.has_four_body), (None, False))
        cases = [
            (
                "a tetramer before a triple",
                lines[:2] + [lines[4], lines[2]] + lines[5:],
                "line 4: expected a tetramer or summary record",
            ),
            ("the four-body sum after the QM zone", lines[:9] + [lines[10], lines[9]], "line 11: expected a complete"),
            ("the four-body sum twice", lines[:10] + [lines[9]] + lines[10:], "line 11: expected summary record S5"),
        ]
        for name, text, message in cases:
            with self.subTest(name), self.assertRaises(console.Refused) as caught:
                self.read(text)
            self.assertIn(message, str(caught.exception))

    def test_a_missing_report_is_refused(self):
        with self.assertRaisesRegex(console.Refused, r"out.data: not found"):
            outdata.read_last_report(os.path.join(tempfile.gettempdir(), "no-such-dir", "out.data"))


class ReportAtItsOffset(unittest.TestCase):
    """The report that ionmbe's second run recorded in out.fingerprint: the
    one that begins at its byte offset, the whole of it, nothing after it."""

    def read(self, text, offset):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "out.data")
            with open(path, "w") as f:
                f.write(text)
            return outdata.read_report_at(path, offset)

    def joined(self, lines):
        return "".join(line + "\n" for line in lines)

    def test_the_report_at_the_offset(self):
        lines = trio_lines()
        report, cut_short = self.read(self.joined(lines), len(self.joined(lines[:8])))
        self.assertEqual((report.first_line, cut_short), (9, False))
        self.assertEqual(report.summary.qm_zone, -697.2685186433)
        self.assertEqual(self.read(self.joined(lines[8:]), 0)[1], False)

    def test_a_report_cut_short_before_it_is_passed_over_and_told(self):
        lines = trio_lines()
        cases = [
            ("after its monomer records", self.joined(lines[:2]), 3),
            ("inside a line", self.joined(lines[:2]) + lines[2][:40], 3),
        ]
        for name, before, first_line in cases:
            with self.subTest(name):
                report, cut_short = self.read(before + self.joined(lines[8:]), len(before))
                self.assertTrue(cut_short)
                self.assertEqual(report.first_line, first_line)
                self.assertEqual([m.index for m in report.monomers], [1, 2, 3])
                self.assertEqual(report.summary.qm_zone, -697.2685186433)

    def test_refusals(self):
        lines = trio_lines()
        at_9 = len(self.joined(lines[:8]))
        cases = [
            ("a report after it", self.joined(lines + lines[8:]), at_9, "line 21: expected the end of the report"),
            ("the file shorter than the offset", self.joined(lines[:7]), at_9, "found a file of"),
            (
                "the offset inside a report",
                self.joined(lines),
                at_9 + len(lines[8]) + 1,
                "line 10: expected the report that ionmbe's last run appended at byte",
            ),
            ("the report cut short", self.joined(lines[:-1]), at_9, "line 9: expected a complete report"),
            (
                "an energy that kcal/mol cannot hold",
                self.joined(lines[:-1] + [lines[-1][:35] + "  1.000000000000000E+308"]),
                at_9,
                "line 20, columns 36-59: expected an energy in hartree that kcal/mol can hold",
            ),
        ]
        for name, text, offset, message in cases:
            with self.subTest(name), self.assertRaises(console.Refused) as caught:
                self.read(text, offset)
            self.assertIn(message, str(caught.exception))
            self.assertIn("out.data", str(caught.exception))


if __name__ == "__main__":
    unittest.main()

"""The reader of out.data (ionmbe_tools.outdata) on reports of four bodies:
the tetramer records and the four-body summary record, written by hand
from their layout in docs/files.md (reports/); a report of three bodies is read as it
always was (the three-body cases are in tests/report/test_report_readers.py)."""
import os
import tempfile
import unittest

from ionmbe_tools import console, directories, outdata

REPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reports")


def report_lines(name):
    with open(os.path.join(REPORTS, name)) as f:
        return f.read().splitlines()


# Five residues, the one tetramer 1-2-3-4 (docs/files.md, out.data), and
# two residues of three bodies.
FOUR_BODIES = report_lines("four-bodies.data")
TETRAMER, FOUR_BODY = 17, 22  # line indices
THREE_BODIES = report_lines("three-bodies.data")


class FourBodyReport(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.path = os.path.join(directory.name, "out.data")

    def read(self, lines):
        with open(self.path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return outdata.read_last_report(self.path)

    def test_every_record_of_a_report_of_four_bodies(self):
        r = self.read(FOUR_BODIES)
        self.assertEqual(r.max_body, 4)
        self.assertEqual((len(r.monomers), len(r.pairs), len(r.triples)), (5, 8, 4))
        self.assertEqual(r.triples[-1], outdata.TripleRecord(2, 3, 4, 0.125))
        self.assertEqual(r.tetramers, [outdata.TetramerRecord(1, 2, 3, 4, -0.03125)])
        self.assertEqual(
            r.summary,
            outdata.Summary(-150.9375, 0.0, -2.21875, 0.375, -152.8125, four_body=-0.03125, has_four_body=True),
        )
        self.assertEqual(len(FOUR_BODIES[TETRAMER]), outdata.TETRAMER_LENGTH)

    def test_four_bodies_without_a_tetramer_and_the_last_report_of_each_kind(self):
        none_taken = FOUR_BODIES[:TETRAMER] + FOUR_BODIES[TETRAMER + 1 :]
        r = self.read(none_taken)
        self.assertEqual((r.max_body, r.tetramers, r.summary.four_body), (4, [], -0.03125))
        r = self.read(FOUR_BODIES + THREE_BODIES)
        self.assertEqual((r.max_body, r.tetramers, r.summary.four_body, r.first_line), (3, [], None, 25))
        self.assertEqual(r.summary, outdata.Summary(-621.59, 0.0, -0.1, 0.0, -621.69))
        r = self.read(THREE_BODIES + FOUR_BODIES)
        self.assertEqual((r.max_body, len(r.tetramers), r.first_line), (4, 1, 9))
        # the runner's view: a report of four bodies is a report
        self.assertEqual(directories.read_zone_energy(self.path), -152.8125)

    def test_refusals_name_the_line_and_what_was_expected(self):
        lines, t = FOUR_BODIES, TETRAMER

        def put(n, text):
            return lines[:n] + [text] + lines[n + 1 :]

        def swap(n):
            return lines[:n] + [lines[n + 1], lines[n]] + lines[n + 2 :]

        cases = [
            ("tetramers without the four-body summary", lines[:FOUR_BODY] + lines[FOUR_BODY + 1 :],
             "line 23: expected summary record S4b"),
            ("the four-body summary before the three-body one", swap(21),
             "line 22: expected summary record S4 of the report"),
            ("a triple after the tetramer", swap(t - 1),
             "line 18: expected a tetramer or summary record of the report"),
            ("a tetramer one column to the right", put(t, " " + lines[t]),
             "line 18: expected a triple, tetramer or summary record of the report"),
            ("a tetramer index that is not a number", put(t, lines[t][:31] + "x" + lines[t][32:]),
             "line 18, columns 29-32: expected an integer, found '   x'"),
            ("a tetramer's text misspelled", put(t, lines[t].replace("four", "f0ur")),
             "line 18, columns 37-57: expected 'four body interaction'"),
            ("a letter in the four-body sum", put(FOUR_BODY, lines[FOUR_BODY][:-3] + "x02"),
             "line 23, columns 36-59: expected a number in 24 columns"),
        ]  # fmt: skip
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(console.Refused) as caught:
                    self.read(text)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()

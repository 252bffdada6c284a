"""The contract between ionmbe and its tools, tested on both sides: the
tools' job reader reads every job file of the stage-1 golden tests, ionmbe's
second run reads the logs that the tools' renderer writes, ionmbe and the
tools agree on which logs are done, the table of elements and the route
the tools name are those of ionmbe's plan, refusals and jobs; the net
charge the tools read from ionmbe's plan is that of every job ionmbe
writes, case by case; and the plan takes and refuses the ionmbe.cfg files
that ionmbe takes and refuses, with ionmbe's message. Every side is held by
what ionmbe does, none by its sources.

ionmbe is taken from $IONMBE (default: build/ionmbe); without it the tests
that run it are skipped."""
import math
import os
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_testkit import handmade
from ionmbe_tools import console, jobfile, joblist, logs, plan, program
from ionmbe_tools.cut import residues
from ionmbe_tools.cut.ionmbe import plan_of
from ionmbe_tools.cut.settings import CutSettings
import tools_module
from tools_module import IONMBE

Atom, PointCharge = jobfile.Atom, jobfile.PointCharge
STAGE1 = os.path.join(tools_module.ROOT, "tests", "data", "fragmentation")
GOLDEN = os.path.join(STAGE1, "golden")
NAN = math.nan


def plain(job):
    """The values of a job with nan (a field of asterisks) as None, so that
    jobs compare equal."""

    def value(v):
        return None if isinstance(v, float) and math.isnan(v) else v

    atoms = [(a.symbol, value(a.x), value(a.y), value(a.z)) for a in job.atoms]
    charges = [(value(c.q), value(c.x), value(c.y), value(c.z)) for c in job.charges]
    return job.charge, atoms, charges


def asterisks(line, first, last):
    return f"line {line}: columns {first} to {last} hold asterisks: a number too large for them"


def no_symbol(line):
    return f"line {line}: the atom has no element symbol"


# The golden job files as read by hand: net charge, atoms, point charges,
# and the problems that keep a job from being computed.
N, O, C = Atom("N", 0.0, 0.0, 0.0), Atom("O", 2.0, 0.0, 0.0), Atom("C", 0.0, 3.0, 0.0)
C2, BLANK, H = Atom("C", 0.0, 0.0, 1.5), Atom("", 2.5, 0.8, 0.0), Atom("H", NAN, NAN, 0.5)
Q_N, Q_O = PointCharge(1.00000002, 0.0, 0.0, 0.0), PointCharge(-0.80000002, 2.0, 0.0, 0.0)
Q_CL, Q_C2 = PointCharge(-1.00000002, 0.0, 3.0, 0.0), PointCharge(0.0, 0.0, 0.0, 1.5)
Q_BLANK, Q_H = PointCharge(0.40000001, 2.5, 0.8, 0.0), PointCharge(0.40000001, NAN, NAN, 0.5)
GOLDEN_JOBS = {
    "ion001": (1, [N, C2], [Q_O, Q_CL, Q_BLANK, Q_H], [asterisks(14, 4, 17), asterisks(14, 18, 31)]),
    "ion002": (-1, [C], [Q_N, Q_O, Q_C2, Q_BLANK, Q_H], [asterisks(14, 4, 17), asterisks(14, 18, 31)]),
    "ion003": (0, [], [Q_N, Q_O, Q_CL, Q_C2, Q_BLANK, Q_H], [asterisks(14, 4, 17), asterisks(14, 18, 31)]),
    "ion004": (0, [O, BLANK, H], [Q_N, Q_CL, Q_C2], [no_symbol(9), asterisks(10, 6, 19), asterisks(10, 20, 33)]),
    "ion001-ion002": (0, [N, C, C2], [Q_O, Q_BLANK, Q_H], [asterisks(14, 4, 17), asterisks(14, 18, 31)]),
    "ion001-ion004": (1, [N, O, C2, BLANK, H], [Q_CL], [no_symbol(11), asterisks(12, 6, 19), asterisks(12, 20, 33)]),
    "ion002-ion004": (-1, [O, C, BLANK, H], [Q_N, Q_C2], [no_symbol(10), asterisks(11, 6, 19), asterisks(11, 20, 33)]),
    "ion001-ion002-ion004": (
        0,
        [N, O, C, C2, BLANK, H],
        [],
        [no_symbol(12), asterisks(13, 6, 19), asterisks(13, 20, 33)],
    ),
}


class GoldenJobs(unittest.TestCase):
    def test_the_reader_reads_every_golden_job_file(self):
        names = sorted(n for n in os.listdir(GOLDEN) if program.TAG.fullmatch(n.removesuffix(".gjf")))
        self.assertEqual(names, sorted(t + ".gjf" for t in GOLDEN_JOBS))
        for tag, (charge, atoms, charges, problems) in GOLDEN_JOBS.items():
            with self.subTest(tag=tag):
                path = os.path.join(GOLDEN, tag + ".gjf")
                job = jobfile.read_job(path)
                self.assertEqual((job.tag, job.multiplicity), (tag, 1))
                self.assertEqual(plain(job), plain(jobfile.Job(tag, charge, 1, atoms, charges)))
                self.assertEqual(job.problems, [f"{path}, {p}" for p in problems])
                self.assertEqual(jobfile.job_has_atoms(path), bool(atoms))


# The values each job's log gives ionmbe: (SCF energy, self energy of the
# charges), rendered by the tools' renderer.
LOG_VALUES = {
    "ion001": (-999999.5, 1.5e-11),  # the widest energy that fits; a self energy Python writes 1.5e-11
    "ion002": (-76.0107541234, -99999999.5),  # the widest self energy that fits
    "ion004": (-4.0e-11, -2.5e-07),  # rounds to -0.0000000000; written 2.5e-07 by Python
    "ion001-ion002": (-1234.5678901234, 1.0e-05),
    "ion001-ion004": (-3.25, -0.5),
    "ion002-ion004": (-2.0, 0.25),
    "ion001-ion002-ion004": (-7.0000000001, 0.0),  # no point charges: no self-energy record
}


def rendered(value):
    """value as ionmbe reads it from a rendered log (10 decimals)."""
    return float(f"{value:.10f}")


def expected_report():
    """{field name: value} of the report, by the assembly rules."""
    e1 = {i: 0.0 for i in (1, 2, 3, 4)}
    e = {}
    for tag, (energy, self_e) in LOG_VALUES.items():
        corrected = rendered(energy) - rendered(self_e)
        key = tuple(int(t[3:]) for t in tag.split("-"))
        if len(key) == 1:
            e1[key[0]] = corrected
        e[key] = corrected
    d2 = {(i, j): (e[i, j] - e1[j]) - e1[i] for i, j in [(1, 2), (1, 4), (2, 4)]}
    d3 = (((((e1[4] + e1[2]) - e[2, 4]) + e1[1]) - e[1, 2]) + e[1, 2, 4]) - e[1, 4]
    two_body = 0.0
    for i, j in [(1, 2), (1, 4), (2, 4)]:
        two_body = ((two_body - e1[j]) - e1[i]) + e[i, j]
    one_body = sum(e1[i] for i in (1, 2, 3, 4))
    return e1, e, d2, d3, one_body, two_body


class SecondRun(unittest.TestCase):
    """ionmbe's second run over the stage-1 cluster, on logs the tools wrote."""

    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"):
            shutil.copy(os.path.join(STAGE1, "cluster", name), self.dir)
        first = self.ionmbe()
        self.assertNotEqual(first.returncode, 0)
        self.assertIn("ion001.log", first.stderr)
        self.tags = joblist.read_job_list(self.dir)
        self.assertEqual(sorted(self.tags), sorted(["ion003", *LOG_VALUES]))
        for tag in self.tags:
            job = jobfile.read_job(os.path.join(self.dir, tag + ".gjf"))
            if tag == "ion003":
                text = logs.render_empty_log("a test", job)
            else:
                energy, self_e = LOG_VALUES[tag]
                text = logs.render_log("a test", job, energy, 9, self_e, output=" SCF Done:  E(RHF) =  -1.0\n")
            console.write_atomically(os.path.join(self.dir, tag + ".log"), text)

    def ionmbe(self):
        return subprocess.run([IONMBE], cwd=self.dir, capture_output=True, text=True, timeout=60)

    def report(self):
        with open(os.path.join(self.dir, "out.data")) as f:
            return f.read().splitlines()

    def assertField(self, line, first, last, value, decimals):
        """Columns first..last of line show value with decimals, or
        asterisks when it does not fit."""
        text = jobfile.columns(line, first, last)
        width = last - first + 1
        if len(f"{value:.{decimals}f}") > width:
            self.assertEqual(text, "*" * width, line)
        else:
            self.assertAlmostEqual(float(text), value, delta=0.6 * 10**-decimals, msg=line)

    def assertSummary(self, line, text, value, scale):
        """The summary record line shows value of a sum whose terms are of
        the size scale, to the rounding of such terms."""
        self.assertTrue(line.startswith(" " + text), line)
        self.assertAlmostEqual(float(line[len(text) + 1 :]), value, delta=1e-14 * max(1.0, scale), msg=line)

    def test_the_report_holds_the_values_of_the_rendered_logs(self):
        done = self.ionmbe()
        self.assertEqual(done.returncode, 0, done.stderr)
        e1, e, d2, d3, one_body, two_body = expected_report()
        lines = self.report()
        self.assertEqual(len(lines), 4 + 3 + 1 + 5)
        for i, line in zip((1, 2, 3, 4), lines):
            energy, self_e = LOG_VALUES.get(f"ion{i:03d}", (0.0, 0.0))
            with self.subTest(monomer=i):
                self.assertField(line, 25, 40, rendered(energy), 8)
                self.assertField(line, 56, 71, rendered(self_e), 8)
                self.assertField(line, 73, 88, e1[i], 8)
        for (i, j), line in zip([(1, 2), (1, 4), (2, 4)], lines[4:7]):
            with self.subTest(pair=(i, j)):
                for first, value in [(33, d2[i, j]), (49, e[i, j]), (65, e1[i]), (81, e1[j])]:
                    self.assertField(line, first, first + 15, value, 10)
        self.assertField(lines[7], 47, 62, d3, 10)
        scale = sum(abs(v) for v in e.values())
        self.assertSummary(lines[8], "QM one body energy:", one_body, scale)
        self.assertSummary(lines[9], "The double counting ele (au):", 0.0, 0.0)
        self.assertSummary(lines[10], "The two body QM interaction (au):", two_body, scale)
        self.assertSummary(lines[11], "The three body QM interaction (au):", d3, scale)
        # The expansion over every pair and triple of three residues gives the triple's energy.
        self.assertSummary(lines[12], "The QM energy of the QM zone (au):", e[1, 2, 4], scale)

    def test_ionmbe_and_the_tools_agree_on_every_log(self):
        for tag, log, done in tools_module.LOG_CASES:
            with self.subTest(tag=tag, log=log):
                path = os.path.join(self.dir, tag + ".log")
                with open(path) as f:
                    saved = f.read()
                os.remove(path)
                if log is not None:
                    console.write_atomically(path, log)
                self.assertEqual(joblist.is_done(self.dir, tag), done)
                run = self.ionmbe()
                self.assertEqual(run.returncode == 0, done, run.stderr)
                console.write_atomically(path, saved)

    def test_ionmbe_and_the_tools_agree_on_the_fingerprint_records(self):
        fingerprint = joblist.read_fingerprint(self.dir)
        self.assertIsNotNone(fingerprint)
        path = os.path.join(self.dir, "ion001.log")
        with open(path) as f:
            saved = f.read()
        self.assertNotIn("Input fingerprint", saved)  # rendered without a fingerprint
        job = jobfile.read_job(os.path.join(self.dir, "ion001.gjf"), fingerprint)
        marked = logs.render_log("a test", job, *LOG_VALUES["ion001"][:1], 9, LOG_VALUES["ion001"][1])
        self.assertEqual(marked.splitlines()[-1], " Input fingerprint: " + fingerprint)
        other = "f" * 64
        cases = [  # (text after the finished log, done)
            (" Input fingerprint: " + fingerprint + "\n", True),
            (" Input fingerprint:    " + fingerprint + "   \n", True),
            (" Input fingerprint: " + other + "\n", False),
            (" Input fingerprint:\n", False),
            (" Input fingerprint: " + fingerprint + "\n Input fingerprint: " + other + "\n", False),
            (" Input fingerprint: " + other + "\n Input fingerprint: " + fingerprint + "\n", True),
            ("XInput fingerprint: " + other + "\n", False),
            (" Input Fingerprint: " + other + "\n", True),
        ]
        for end, done in cases:
            with self.subTest(end=end):
                console.write_atomically(path, saved + end)
                self.assertEqual(joblist.is_done(self.dir, "ion001"), done)
                run = self.ionmbe()
                self.assertEqual(run.returncode == 0, done, run.stderr)
        console.write_atomically(path, marked)
        self.assertEqual(self.ionmbe().returncode, 0)


def residue(resname, *atoms, formal=()):
    """The atoms (name, atomic number, charge) of residue 1 along x, 1.5
    angstrom apart; formal gives columns 79-80 of the first atoms."""
    fields = list(formal) + ["  "] * (len(atoms) - len(formal))
    return [
        handmade.Atom(name, 1, resname, z, q, (1.5 * i, 0.0, 0.0), f)
        for i, ((name, z, q), f) in enumerate(zip(atoms, fields))
    ]


# The rule's cases: a residue and its net charge by hand, or the start of
# the refusal. The electron counts are even, so only the charge decides.
O_W, H_W = ("O", 8, -0.834), ("H1", 1, 0.417)
NET_CHARGE_CASES = [
    ("Mg2+", residue("MG", ("MG", 12, 2.0)), 2),
    ("tleap's Na+", residue("Na+", ("Na+", 11, 1.0)), 1),
    ("tleap's Cl-", residue("Cl-", ("Cl-", 17, -1.0)), -1),
    ("sulfate", residue("SO4", ("S", 16, 2.4), *[("O", 8, -1.1)] * 4), -2),
    ("water", residue("HOH", O_W, H_W, H_W), 0),
    ("K+ within 0.05", residue("K", ("K", 19, 1.04)), 1),
    ("water within 0.05", residue("HOH", ("O", 8, -0.794), H_W, H_W), 0),
    ("scaled NH4+ named POS", residue("POS", ("N", 7, -0.4), *[("H", 1, 0.3)] * 4), 1),
    ("scaled BF4- named NEG", residue("NEG", ("B", 5, 0.8), *[("F", 9, -0.4)] * 4), -1),
    ("ECC Ca2+ with 2+", residue("CA", ("CA", 20, 1.5), formal=["2+"]), 2),
    ("ECC Ca2+ with +2", residue("CA", ("CA", 20, 1.5), formal=["+2"]), 2),
    ("formal charges summed", residue("SO4", ("S", 16, 1.8), *[("O", 8, -0.825)] * 4, formal=["  ", "1-", "-1"]), -2),
    ("0.8 not named POS", residue("NH4", ("N", 7, -0.4), *[("H", 1, 0.3)] * 4), "unknown"),
    ("Ca2+ of 1.5 named POS", residue("POS", ("CA", 20, 1.5)), "unknown"),
    ("K+ beyond 0.05", residue("K", ("K", 19, 1.06)), "unknown"),
    ("NEG beyond -1", residue("NEG", ("CL", 17, -1.2)), "unknown"),
    ("x+ in columns 79-80", residue("CA", ("CA", 20, 1.5), formal=["x+"]), "expected a formal charge"),
]


class NetCharges(unittest.TestCase):
    """The net charge the tools take from ionmbe's plan (`ionmbe --plan`,
    read by ionmbe_tools.plan) is that of the job ionmbe writes, case by
    case, and a residue ionmbe refuses is refused by both with one message;
    the formal charges that ionmbe-prepare writes and the tolerance of
    whole charges by which its --charge-scale decides are ionmbe's."""

    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")

    def both(self, atoms):
        """(the plan's net charge of residue 1, the charge of the monomer job
        ionmbe writes), or their diagnostics."""
        with tempfile.TemporaryDirectory() as d:
            handmade.write(d, atoms)
            planned = subprocess.run([IONMBE, "--plan"], cwd=d, capture_output=True, text=True, timeout=60)
            self.assertEqual(os.listdir(d).count("plan.json"), 0, "--plan writes nothing")
            if planned.returncode == 0:
                planned = plan.plan_of_text(planned.stdout, "ionmbe --plan").residue(1).net_charge
            else:
                planned = planned.stderr
            run = subprocess.run([IONMBE], cwd=d, capture_output=True, text=True, timeout=60)
            if not os.path.exists(os.path.join(d, program.JOB_LIST)):
                return planned, run.stderr
            return planned, jobfile.read_job(os.path.join(d, "ion001.gjf")).charge

    def test_the_plan_gives_each_job_s_net_charge(self):
        for case, atoms, expected in NET_CHARGE_CASES:
            with self.subTest(case):
                planned, job = self.both(atoms)
                if expected == "unknown":
                    self.assertIn("so its net charge is not known", job)
                    self.assertEqual(planned, job)
                elif isinstance(expected, str):
                    self.assertIn("ionic_min.pdb, line 1, columns 79-80: " + expected, job)
                    self.assertEqual(planned, job)
                else:
                    self.assertEqual((planned, job), (expected, expected))

    def test_a_formal_charge_of_zero_counts(self):
        # Stated, it wins over the whole sum of +1: a neutral sodium, 11 electrons, refused.
        planned, job = self.both(residue("NA", ("NA", 11, 1.0), formal=["0+"]))
        self.assertIn("11 electrons", job)
        self.assertEqual(planned, job)

    def test_formal_charges_as_the_tools_write_them(self):
        for charge in (-2, -1, 1, 2, 3):
            with self.subTest(charge=charge):
                field = program.formal_charge_field(charge)
                self.assertEqual(len(field), 2)
                # a residue of 2 electrons per unit of charge beyond its nucleus' count, so it stays even
                atoms = residue("ION", ("X", 20, 0.75 * charge), formal=[field])
                planned, job = self.both(atoms)
                if charge % 2:  # an odd count of electrons: ionmbe refuses it, naming the charge it took
                    self.assertIn(f"net charge {charge}", job)
                    self.assertEqual(planned, job)
                else:
                    self.assertEqual((planned, job), (charge, charge))

    def test_the_tolerance_of_whole_charges(self):
        for charge, whole in ((1.0 + 0.049, 1), (1.0 + 0.051, None), (-2.0 - 0.049, -2), (-2.0 + 0.051, None)):
            with self.subTest(charge=charge):
                z = 20 - (whole or 0)  # even electrons when it is whole
                self.assertEqual(residues.near_whole(charge), whole)
                planned, job = self.both(residue("ION", ("X", 20 if whole is None else z, charge)))
                if whole is None:
                    self.assertIn("so its net charge is not known", job)
                else:
                    self.assertEqual((planned, job), (whole, whole))


class SharedDefinitions(unittest.TestCase):
    """What ionmbe and the tools both name, as ionmbe uses it: the element
    symbols of its plan and its refusals, and the route of its jobs (the
    columns of the job records and of a log's two values are held by
    GoldenJobs and SecondRun above)."""

    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")

    def plan_of_atoms(self, atoms):
        with tempfile.TemporaryDirectory() as d:
            handmade.write(d, atoms)
            return subprocess.run([IONMBE, "--plan"], cwd=d, capture_output=True, text=True, timeout=60)

    def test_the_table_of_elements(self):
        # One atom of each element the basis set takes, an anion where its
        # electrons would be odd, 7 angstrom apart: the plan's symbols.
        basis = range(1, 37)
        atoms = [handmade.Atom(f"A{z}", z, f"X{z:02d}", z, -float(z % 2), (7.0 * z, 0.0, 0.0), "  ") for z in basis]
        planned = self.plan_of_atoms(atoms)
        self.assertEqual(planned.returncode, 0, planned.stderr)
        symbols = [r.atoms[0].element for r in plan.plan_of_text(planned.stdout, "ionmbe --plan").residues]
        self.assertEqual(symbols, list(program.ELEMENTS[: len(basis)]))
        # Beyond the basis set ionmbe names the element it refuses.
        for z in range(37, len(program.ELEMENTS) + 1):
            with self.subTest(z=z):
                refused = self.plan_of_atoms([handmade.Atom("A", 1, "X", z, -float(z % 2), (0.0, 0.0, 0.0), "  ")])
                self.assertIn(f" is {program.ELEMENTS[z - 1]} (atomic number {z})", refused.stderr)

    def test_the_route_of_an_energy_job(self):
        with tempfile.TemporaryDirectory() as d:
            handmade.write(d, residue("HOH", O_W, H_W, H_W))
            subprocess.run([IONMBE], cwd=d, capture_output=True, timeout=60)
            with open(os.path.join(d, "ion001.gjf")) as f:
                routes = [line.strip() for line in f if line.lstrip().startswith("#")]
        self.assertEqual(routes, [program.ROUTE])


NUMBER = "expected a decimal number of angstrom above 0 and at most 99, such as 6.0, found "
# ionmbe.cfg files and whether ionmbe takes them; the test holds the tools'
# reader to ionmbe's verdict and message.
SETTINGS_FILES = {
    "empty": (b"", True),
    "comments and blank lines": (b"# selection\n\n  \t\n   # pair_cutoff = 8.0\n", True),
    "all three": (b"pair_cutoff = 8.0\ntriple_cutoff = 5.0\ntriple_rule = any\n", True),
    "any order": (b"triple_rule = any\ntriple_cutoff = 5.5\npair_cutoff = 10\n", True),
    "blanks and tabs around or none": (b" \tpair_cutoff=7.25\t\ntriple_cutoff =3 \n", True),
    "CR LF and no last line feed": (b"pair_cutoff = 8.0\r\ntriple_rule = numbered", True),
    "a bare CR ends no line": (b"pair_cutoff = 8.0\rtriple_rule = any\n", False),
    "two CR before the line feed": (b"pair_cutoff = 8.0\r\r\n", False),
    "pair down to the default triple": (b"pair_cutoff = 4.0\n", True),
    "triple up to the default pair": (b"triple_cutoff = 6\n", True),
    "the widest and a narrow": (b"pair_cutoff = 99\ntriple_cutoff = 0.001\n", True),
    "digits that round to 99": (b"pair_cutoff = 99.00000000000000000001\n", True),
    "leading zeros": (b"pair_cutoff = 0008.50\n", True),
    "the defaults written out": (b"pair_cutoff = 6.0\ntriple_cutoff = 4.0\ntriple_rule = numbered\n", True),
    "no equals sign": (b"pair_cutoff 8.0\n", False),
    "an unknown name": (b"\n# wider\npair_cutof = 8.0\n", False),
    "names are case-sensitive": (b"Pair_Cutoff = 8.0\n", False),
    "no name": (b"  = 8.0\n", False),
    "a comment after a value": (b"pair_cutoff = 8.0 # wider\n", False),
    "a comment on a line without =": (b"pair_cutoff # 8.0\n", False),
    "no value": (b"pair_cutoff =\n", False),
    "a decimal comma": (b"pair_cutoff = 6,5\n", False),
    "an exponent": (b"triple_cutoff = 4e0\n", False),
    "a sign": (b"pair_cutoff = +6.0\n", False),
    "a point without digits after": (b"pair_cutoff = 6.\n", False),
    "a point without digits before": (b"pair_cutoff = .5\n", False),
    "two equals signs": (b"pair_cutoff == 6\n", False),
    "a unit": (b"pair_cutoff = 6.0 A\n", False),
    "zero": (b"pair_cutoff = 0\n", False),
    "a triple of zero": (b"triple_cutoff = 0.000\n", False),
    "above 99": (b"pair_cutoff = 99.5\n", False),
    "control characters in a value": (b"pair_cutoff = 8.\t0\x00\n", False),
    "a form feed after a value": (b"pair_cutoff = 8.0\x0c\n", False),
    "a byte-order mark": (b"\xef\xbb\xbfpair_cutoff = 8.0\n", False),
    "a digit of another script": ("pair_cutoff = \u0668\n".encode(), False),
    "an unknown rule": (b"triple_rule = Any\n", False),
    "a comment after a rule": (b"triple_rule = any # all\n", False),
    "a repeated distance": (b"pair_cutoff = 8.0\r\npair_cutoff = 8.0\r\n", False),
    "a repeated rule": (b"triple_rule = any\n\ntriple_rule = numbered\n", False),
    "a triple above the default pair": (b"triple_cutoff = 7.0\n", False),
    "a pair below the default triple": (b"# narrow\npair_cutoff = 3.5\n", False),
    "a triple above an earlier pair": (b"pair_cutoff = 5\ntriple_cutoff = 5.5\n", False),
    "a pair below an earlier triple": (b"triple_cutoff = 5.5\n# then\npair_cutoff = 5\n", False),
    "a bad line after a triple too wide": (b"triple_cutoff = 7.0\nrule = any", False),
}


class SettingsFiles(unittest.TestCase):
    """ionmbe.cfg as ionmbe-prepare asks ionmbe of it (`ionmbe --plan`): a
    file ionmbe's first run takes gives the plan of that run's job list, and
    one it refuses is refused with its message, told against the file."""

    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"):
            shutil.copy(os.path.join(STAGE1, "cluster", name), self.dir)

    def ionmbe_on(self, data):
        """ionmbe's first run with the file: (its message, or None and its job list)."""
        for name in os.listdir(self.dir):
            if name.endswith(".gjf") or name in (program.JOB_LIST, program.FINGERPRINT, "plan.json"):
                os.remove(os.path.join(self.dir, name))
        with open(os.path.join(self.dir, program.SETTINGS), "wb") as f:
            f.write(data)
        run = subprocess.run([IONMBE], cwd=self.dir, capture_output=True, timeout=60)
        if not os.path.exists(os.path.join(self.dir, program.JOB_LIST)):
            message = run.stderr.decode(errors="backslashreplace")
            return message.removeprefix("ionmbe: ").removesuffix("\n"), None
        return None, joblist.read_job_list(self.dir)

    def test_the_plan_takes_and_refuses_what_ionmbe_does(self):
        given = os.path.join("out", program.SETTINGS)
        for case, (data, taken) in SETTINGS_FILES.items():
            with self.subTest(case=case):
                try:
                    planned = plan_of(IONMBE, self.dir, CutSettings("", data, origin=given), [])
                except console.Refused as e:
                    planned = str(e)
                message, tags = self.ionmbe_on(data)
                self.assertEqual(message is None, taken, message)
                if taken:
                    self.assertEqual([f.tag for f in planned.fragments], tags)
                else:
                    self.assertEqual(planned, given + message.removeprefix(program.SETTINGS))

    def test_the_plan_says_where_each_setting_comes_from(self):
        data = b"# wider\npair_cutoff = 0008.50\ntriple_rule = any\n"
        planned = plan_of(IONMBE, self.dir, CutSettings("", data), [])
        self.assertEqual(planned.setting("pair_cutoff"), 8.5)
        self.assertEqual(planned.setting("triple_rule"), "any")
        self.assertEqual(planned.settings["triple_cutoff"].source, "default")
        self.assertEqual(planned.settings["pair_cutoff"].source, f"{program.SETTINGS} line 2")


if __name__ == "__main__":
    unittest.main()

"""Unit tests of ionmbe-psi4 with the quantum-chemistry engine replaced by a
stub: job-file parsing, log columns, self energy, resume and failures."""
import contextlib
import io
import math
import os
import random
import shutil
import tempfile
import unittest
from unittest import mock

from ionmbe_tools import console, cost, directories, jobfile, joblist, logs, run, runner, selfenergy
from ionmbe_tools.engines import psi4 as engine_psi4
from ionmbe_tools.commands import psi4 as psi4_command
import tools_module
from ionmbe_testkit import STUBS

Atom, PointCharge = jobfile.Atom, jobfile.PointCharge
FIXTURES = tools_module.FIXTURES
FINGERPRINT = tools_module.FINGERPRINT


field = jobfile.columns  # columns first..last (1-based) of a record, as ionmbe reads them


class StubEngine:
    """Energy = -(number of atoms) - 0.001 * (number of charges); fails for the
    tags in fail; raises an interrupt (a BaseException) at the tags in stop.
    The jobs run in worker processes, so the tags run are noted in a file."""

    def __init__(self, fail=(), stop=(), energies=None):
        self.name = "Stub 0.1"
        self.fail, self.stop, self.energies = set(fail), set(stop), energies or {}
        self.notes = tempfile.NamedTemporaryFile("r")
        self.start_notes = tempfile.NamedTemporaryFile("r")

    def start(self, scratch, threads=1, memory=None):
        with open(self.start_notes.name, "a") as f:
            f.write(f"{scratch} {threads} {memory}\n")

    @property
    def starts(self):
        """(scratch directory, threads, memory) of each worker started."""
        self.start_notes.seek(0)
        return [(s, int(t), None if m == "None" else int(m)) for s, t, m in map(str.split, self.start_notes)]

    @property
    def ran(self):
        self.notes.seek(0)
        return self.notes.read().split()

    def run(self, job):
        with open(self.notes.name, "a") as f:
            f.write(job.tag + "\n")
        if job.tag in self.stop:
            raise KeyboardInterrupt
        if job.tag in self.fail:
            raise RuntimeError("SCF did not converge")
        if job.tag in self.energies:
            return self.energies[job.tag], 7
        return -float(len(job.atoms)) - 0.001 * len(job.charges), 7

    def output(self, job):
        return f"stub output of {job.tag}\n SCF Done:  (a line that must not count)\n"


class Workdir(tools_module.Files, unittest.TestCase):
    """A sealed job directory of the fixtures; ionmbe's second run is the
    stub's."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for name in os.listdir(FIXTURES):
            shutil.copy(os.path.join(FIXTURES, name), self.dir)
        stub = mock.patch.dict(os.environ, {"IONMBE": os.path.join(STUBS, "ionmbe")})
        stub.start()
        self.addCleanup(stub.stop)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def energy(self, name):
        return logs.read_scf_energy(self.path(name))

    def run_main(self, *args, engine):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = psi4_command.main([*args, self.dir], engine=engine)
        return rc, out.getvalue(), err.getvalue()


class ParseJob(Workdir):
    def test_monomer_with_point_charges_and_net_charge_minus_one(self):
        job = jobfile.read_job(self.path("ion001.gjf"))
        self.assertEqual((job.tag, job.charge, job.multiplicity), ("ion001", -1, 1))
        self.assertEqual(job.atoms, [Atom("F", 0.0, 0.0, 0.0)])
        self.assertEqual(
            job.charges,
            [
                PointCharge(-0.834, 2.65, 0.0, 0.0),
                PointCharge(0.417, 1.69, 0.0, 0.0),
                PointCharge(0.417, 2.89, 0.93, 0.0),
            ],
        )

    def test_neutral_monomer(self):
        job = jobfile.read_job(self.path("ion002.gjf"))
        self.assertEqual(job.charge, 0)
        self.assertEqual([a.symbol for a in job.atoms], ["O", "H", "H"])
        self.assertEqual(job.charges, [PointCharge(-1.0, 0.0, 0.0, 0.0)])

    def test_job_without_point_charges(self):
        job = jobfile.read_job(self.path("ion001-ion002.gjf"))
        self.assertEqual((job.tag, job.charge), ("ion001-ion002", -1))
        self.assertEqual(job.atoms[1], Atom("O", 2.65, 0.0, 0.0))
        self.assertEqual(len(job.atoms), 4)
        self.assertEqual(job.charges, [])

    def test_refused_jobs_name_file_and_line(self):
        original = self.read("ion001.gjf").splitlines()
        cases = [  # (line number to replace, new text or None to cut the file there, message part)
            (3, " #p B3LYP/6-31G* nosymm SCF=tight charge", "line 3: expected the route"),
            (3, " #p HF/6-311G** nosymm SCF=tight charge", "line 3: expected the route"),
            (4, " Have a nice day", "line 4: expected the blank line after the route"),
            (7, " -1  2", "line 7: expected multiplicity 1"),
            (7, " -1", "line 7: expected the charge and the multiplicity"),
            (8, "F        0.00000000    0.00000000", "line 8: expected an atom record"),
            (8, "F   1    0.00000000    0.00000000    0.00000000", "line 8: expected an atom record"),
            (8, "F        0.0000000x    0.00000000    0.00000000", "line 8: expected an atom record"),
            (8, "F        0.00000000    0.00000000    0.00000000 1", "line 8: expected an atom record"),
            (10, "       2.65000000    0.00000000    0.00000000", "line 10: expected a point charge record"),
            (14, " extra", "line 14: expected nothing after the point charges"),
            (7, None, "line 7: the job ends early"),
        ]
        for n, text, message in cases:
            with self.subTest(line=n, text=text):
                lines = original[: n - 1] + ([text] + original[n:] if text is not None else [])
                self.write("bad.gjf", "\n".join(lines) + "\n")
                with self.assertRaises(console.Refused) as cm:
                    jobfile.read_job(self.path("bad.gjf"))
                self.assertIn(self.path("bad.gjf") + ", " + message, str(cm.exception))

    def test_refused_job_list_line(self):
        for line in [
            "g16 ion002.gjf",
            "g09 ../ion002.gjf",
            "g09 /tmp/ion002.gjf",
            "g09 ion002.com",
            "g09 ion1-ion2.gjf",
            "g09 ion001.gjf extra",
        ]:
            with self.subTest(line=line):
                self.write("filename.dat", "g09 ion001.gjf\n" + line + "\n")
                with self.assertRaises(console.Refused) as cm:
                    joblist.read_job_list(self.dir)
                self.assertIn(f"filename.dat, line 2: expected 'g09 TAG.gjf', found '{line}'", str(cm.exception))

    def test_refused_input_runs_nothing(self):
        self.write("ion002.gjf", self.read("ion002.gjf").replace("HF/6-31G*", "MP2/6-31G*"))
        engine = StubEngine()
        rc, out, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual(rc, 2)
        self.assertIn("ion002.gjf, line 3: expected the route", err)
        self.assertEqual(engine.ran, [])


class MissingPsi4(Workdir):
    def test_refused_before_any_job_runs(self):
        saved = engine_psi4.PSI4_PATH
        engine_psi4.PSI4_PATH = os.path.join(self.dir, "no-psi4-here")
        try:
            rc, _, err = self.run_main("-j", "1", engine=engine_psi4.Psi4Engine())
        finally:
            engine_psi4.PSI4_PATH = saved
        self.assertEqual(rc, 2)
        self.assertIn("Psi4 is not installed", err)
        self.assertFalse(os.path.exists(self.path("ion001.log")))


class LogColumns(unittest.TestCase):
    job = jobfile.Job(
        "ion001", -1, 1, [Atom("F", 0.0, 0.0, 0.0)], [PointCharge(1.0, 1.0, 0.0, 0.0), PointCharge(-1.0, 2.0, 0.0, 0.0)]
    )

    def records(self, text):
        scf = [line for line in text.splitlines() if field(line, 2, 9) == "SCF Done"]
        self_e = [line for line in text.splitlines() if field(line, 2, 27) == "Self energy of the charges"]
        return scf, self_e

    def test_values_sit_in_the_columns_ionmbe_reads(self):
        for energy, self_e in [
            (-99.7102047005, -0.3227047893),
            (-1002.7273025756, 12.5),
            (-12345.0123456789, -1234.5678901234),
            (0.0, 0.0),
        ]:
            with self.subTest(energy=energy):
                scf, se = self.records(logs.render_log("ionmbe-psi4 with Psi4 1.3.2", self.job, energy, 12, self_e))
                self.assertEqual(len(scf), 1)
                self.assertEqual(len(se), 1)
                self.assertEqual(float(field(scf[0], 22, 40)), energy)
                self.assertEqual(float(field(se[0], 30, 50)), self_e)

    def test_first_line_names_the_engine_and_engine_output_never_counts(self):
        text = logs.render_log(
            "ionmbe-psi4 with Psi4 1.3.2",
            self.job,
            -1.0,
            3,
            0.5,
            output=" SCF Done:  E(RHF) =  -5.0\n Self energy of the charges = 9.0\n",
        )
        first = text.splitlines()[0]
        self.assertIn("ionmbe-psi4", first)
        self.assertIn("Psi4 1.3.2", first)
        self.assertIn("not by Gaussian", first)
        scf, se = self.records(text)
        self.assertEqual([float(field(scf[0], 22, 40)), float(field(se[0], 30, 50))], [-1.0, 0.5])

    def test_job_without_charges_has_no_self_energy_record(self):
        job = jobfile.Job("ion001-ion002", -1, 1, self.job.atoms)
        scf, se = self.records(logs.render_log("ionmbe-psi4 with Psi4 1.3.2", job, -175.4163443808, 11, 0.0))
        self.assertEqual(len(scf), 1)
        self.assertEqual(se, [])

    def test_values_that_do_not_fit_their_columns_are_refused(self):
        for energy, self_e, message in [
            (-1.0e10, 0.5, "energy -10000000000.0 does not fit columns 22 to 40"),
            (float("nan"), 0.5, "energy nan does not fit columns 22 to 40"),
            (-1.0, 1.0e12, "self energy 1000000000000.0 does not fit columns 30 to 50"),
            (-1.0, float("inf"), "self energy inf does not fit columns 30 to 50"),
        ]:
            with self.subTest(energy=energy, self_e=self_e):
                with self.assertRaises(ValueError) as cm:
                    logs.render_log("ionmbe-psi4 with Psi4 1.3.2", self.job, energy, 12, self_e)
                self.assertIn(message, str(cm.exception))

    def test_widest_values_that_fit(self):
        # The value starts in column 23 (SCF) or 31 (self energy): 18 and 20 characters fit.
        scf, se = self.records(logs.render_log("ionmbe-psi4 with Psi4 1.3.2", self.job, -999999.5, 1, -99999999.5))
        self.assertEqual(field(scf[0], 22, 40), " -999999.5000000000")
        self.assertEqual(field(se[0], 30, 50), " -99999999.5000000000")
        for energy, self_e in [(-9999999.5, 0.0), (0.0, -999999999.5)]:
            with self.subTest(energy=energy, self_e=self_e):
                self.assertRaises(
                    ValueError, logs.render_log, "ionmbe-psi4 with Psi4 1.3.2", self.job, energy, 1, self_e
                )

    def test_failed_job_has_the_error_and_no_scf_done(self):
        text = logs.render_failed_log("ionmbe-psi4 with Psi4 1.3.2", self.job, "ConvergenceError: no")
        self.assertEqual(self.records(text), ([], []))
        self.assertIn("ConvergenceError: no", text)


class SelfEnergy(unittest.TestCase):
    def test_three_charges_by_hand(self):
        # +1 at the origin, -1 at 1 A on x, +0.5 at 2 A on y:
        # (-1/1 + 0.5/2 - 0.5/sqrt(5)) / A = -0.97360679775 / A, times 0.52917721067 A/bohr.
        charges = [PointCharge(1.0, 0.0, 0.0, 0.0), PointCharge(-1.0, 1.0, 0.0, 0.0), PointCharge(0.5, 0.0, 2.0, 0.0)]
        self.assertAlmostEqual(selfenergy.self_energy(charges), -0.51521052952, places=10)

    def test_fewer_than_two_charges(self):
        self.assertEqual(selfenergy.self_energy([]), 0.0)
        self.assertEqual(selfenergy.self_energy([PointCharge(1.0, 0.0, 0.0, 0.0)]), 0.0)

    def test_the_cluster_less_the_fragment_equals_the_direct_sum(self):
        rng = random.Random(7)
        waters = [(rng.uniform(-18, 18), rng.uniform(-18, 18), rng.uniform(-18, 18)) for _ in range(1000)]
        cluster = [  # 3000 charges of water (TIP3P), rounded as a job file holds them
            PointCharge(q, round(x + dx, 8), round(y + dy, 8), round(z + dz, 8))
            for x, y, z in waters
            for q, (dx, dy, dz) in [(-0.834, (0, 0, 0)), (0.417, (0.9572, 0, 0)), (0.417, (-0.24, 0.9266, 0))]
        ]
        background = selfenergy.Background(cluster[:1500] + cluster[600:])  # as two jobs give it, overlapping
        for fragment in [range(0, 3), range(2997, 3000), [*range(30, 33), *range(2400, 2406)], range(0, 0)]:
            with self.subTest(fragment=fragment):
                charges = [c for i, c in enumerate(cluster) if i not in set(fragment)]
                direct = math.fsum(
                    a.q * b.q / math.dist((a.x, a.y, a.z), (b.x, b.y, b.z))
                    for n, a in enumerate(charges)
                    for b in charges[n + 1 :]
                )
                self.assertAlmostEqual(
                    background.self_energy(charges), direct * selfenergy.BOHR_IN_ANGSTROM, delta=1e-10
                )
        few = cluster[:5] + [PointCharge(1.0, 99.0, 0.0, 0.0)]  # not all of them in the cluster
        self.assertAlmostEqual(background.self_energy(few), selfenergy.self_energy(few), delta=1e-12)


class ResumeAndFailures(Workdir):
    def test_all_jobs_run_and_the_self_energy_is_added(self):
        rc, out, err = self.run_main("-j", "1", engine=StubEngine())
        self.assertEqual(rc, 0)
        self.assertEqual(out, "")
        # ion001: 1 atom, 3 charges; self energy -0.3227047893 (hand sum over the 3 pairs)
        self.assertAlmostEqual(self.energy("ion001.log"), -1.003 - 0.3227047893, places=9)
        self.assertEqual(self.energy("ion001-ion002.log"), -4.0)
        self.assertIn("3/3 jobs done, 0 failed", err)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])

    def test_done_jobs_are_skipped_unless_forced(self):
        self.run_main("-j", "1", engine=StubEngine())
        engine = StubEngine()
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual((rc, engine.ran), (0, []))
        self.assertIn("3 of 3 jobs already done", err)
        engine = StubEngine()
        self.assertEqual(self.run_main("-j", "1", "--force", engine=engine)[0], 0)
        self.assertEqual(sorted(engine.ran), ["ion001", "ion001-ion002", "ion002"])

    def test_only_the_job_files_of_the_jobs_to_run_are_read(self):
        self.run_main("-j", "1", engine=StubEngine())
        os.remove(self.path("ion002.log"))
        self.write("ion001.gjf", "not a job: its log tells that it is done\n")
        self.write("ion001-ion002.gjf", "")
        engine = StubEngine()
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual((rc, engine.ran), (0, ["ion002"]), err)
        self.assertIn("2 of 3 jobs already done", err)

    def test_a_gaussian_log_with_scf_done_counts_as_done(self):
        self.write("ion002.log", tools_module.FINISHED)
        engine = StubEngine()
        self.run_main("-j", "1", engine=engine)
        self.assertNotIn("ion002", engine.ran)
        self.assertEqual(self.energy("ion002.log"), -76.0107541234)

    def test_failed_job_gets_an_error_log_others_go_on_and_exit_is_nonzero(self):
        rc, _, err = self.run_main("-j", "1", engine=StubEngine(fail={"ion002"}))
        self.assertEqual(rc, 1)
        self.assertIn("1 jobs failed (see their logs and the messages above): ion002.gjf", err)
        self.assertIn("3/3 jobs done, 1 failed", err)
        self.assertIsNone(self.energy("ion002.log"))
        self.assertIn("RuntimeError: SCF did not converge", self.read("ion002.log"))
        self.assertEqual(self.energy("ion001-ion002.log"), -4.0)
        engine = StubEngine()
        self.assertEqual(self.run_main("-j", "1", engine=engine)[0], 0)
        self.assertEqual(engine.ran, ["ion002"])

    def test_a_log_that_cannot_be_rendered_or_written_fails_only_its_job(self):
        os.makedirs(self.path("ion001.log/x"))  # so that ion001.log cannot be written
        engine = StubEngine(energies={"ion002": -1.0e12})
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual(rc, 1)
        self.assertNotIn("Traceback", err)
        self.assertIn(
            f"ionmbe-psi4: {self.path('ion002.log')}: the energy -1000000000000.0 does not fit columns 22 to 40\n",
            err,
        )
        self.assertIn(f"ionmbe-psi4: {self.path('ion001.log')}: cannot write the log (", err)
        self.assertIn("3/3 jobs done, 2 failed", err)
        self.assertIn("2 jobs failed (see their logs and the messages above): ", err)
        self.assertIsNone(self.energy("ion002.log"))
        self.assertIn("does not fit columns 22 to 40", self.read("ion002.log"))
        self.assertTrue(os.path.isdir(self.path("ion001.log")))
        self.assertEqual(self.energy("ion001-ion002.log"), -4.0)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])
        shutil.rmtree(self.path("ion001.log"))
        engine = StubEngine()
        self.assertEqual(self.run_main("-j", "1", engine=engine)[0], 0)
        self.assertEqual(sorted(engine.ran), ["ion001", "ion002"])

    def test_an_interrupted_run_leaves_no_finished_looking_log_and_resumes(self):
        engine = StubEngine(stop={"ion002"})  # jobs run biggest first: the pair, then ion002
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual(rc, 130)
        self.assertIn("interrupted", err)
        self.assertTrue(os.path.exists(self.path("ion001-ion002.log")))
        self.assertFalse(os.path.exists(self.path("ion002.log")))
        engine = StubEngine()
        self.run_main("-j", "1", engine=engine)
        self.assertEqual(sorted(engine.ran), ["ion001", "ion002"])

    def test_worker_processes_give_the_same_logs(self):
        self.assertEqual(self.run_main("-j", "1", engine=StubEngine(fail={"ion001"}))[0], 1)
        one = {n: self.read(n) for n in ("ion001.log", "ion002.log", "ion001-ion002.log")}
        self.assertEqual(self.run_main("-j", "3", "--force", engine=StubEngine(fail={"ion001"}))[0], 1)
        self.assertEqual({n: self.read(n) for n in one}, one)


class OnlyOneJob(Workdir):
    """--only TAG: the one job, in this process, with -j threads."""

    def test_runs_that_job_alone_in_this_process(self):
        engine = StubEngine()
        engine.start = lambda scratch, threads=1: setattr(engine, "threads", (threads, os.getpid()))
        rc, _, err = self.run_main("--only", "ion002", "--threads", "3", engine=engine)
        self.assertEqual((rc, engine.ran, engine.threads), (0, ["ion002"], (3, os.getpid())), err)
        self.assertEqual(self.energy("ion002.log"), -3.001)
        self.assertFalse(os.path.exists(self.path("ion001.log")))

    def test_resume_failure_and_refusal(self):
        self.run_main("--only", "ion002", engine=StubEngine())
        engine = StubEngine()
        self.assertEqual((self.run_main("--only", "ion002", engine=engine)[0], engine.ran), (0, []))
        self.assertEqual(self.run_main("--only", "ion001", engine=StubEngine(fail={"ion001"}))[0], 1)
        self.assertIn("RuntimeError", self.read("ion001.log"))
        rc, _, err = self.run_main("--only", "ion003", engine=StubEngine())
        self.assertEqual(rc, 2)
        self.assertIn("filename.dat: expected a line 'g09 ion003.gjf', found none", err)


class OnlyAChunk(Workdir):
    """--only TAG,TAG,...: a batch task's chunk in one process, so that the
    engine loads once."""

    def test_runs_the_chunk_here_skipping_jobs_done_meanwhile_and_failing_only_the_failed(self):
        engine = StubEngine(fail={"ion002"})
        engine.start = lambda scratch, threads=1: engine.__dict__.setdefault("pids", []).append(os.getpid())
        rc, _, err = self.run_main("--only", "ion002,ion001-ion002", engine=engine)
        self.assertEqual((rc, sorted(engine.ran), engine.pids), (1, ["ion001-ion002", "ion002"], [os.getpid()]), err)
        self.assertEqual(self.energy("ion001-ion002.log"), -4.0)
        self.assertFalse(os.path.exists(self.path("ion001.log")))
        self.assertIn("1 jobs failed", err)

        os.remove(self.path("ion001-ion002.log"))
        engine = StubEngine()
        run = engine.run

        def finishing_the_other_meanwhile(job):  # another run of the task finishes ion002
            self.write("ion002.log", " SCF Done:  E(RHF) =  -1.0\n")
            return run(job)

        engine.run = finishing_the_other_meanwhile
        rc, _, err = self.run_main("--only", "ion002,ion001-ion002", engine=engine)
        self.assertEqual((rc, engine.ran), (0, ["ion001-ion002"]), err)  # the biggest runs first
        self.assertIn("ion002: done meanwhile by another run, skipped", err)

    def test_a_tag_not_listed_is_refused_before_any_job_runs(self):
        engine = StubEngine()
        rc, _, err = self.run_main("--only", "ion001,ion009", engine=engine)
        self.assertEqual((rc, engine.ran), (2, []))
        self.assertIn("filename.dat: expected a line 'g09 ion009.gjf', found none", err)


class LogStates(unittest.TestCase):
    """The state of a log, read from its end in blocks of any size."""

    def test_states_whatever_the_block_size(self):
        filler = "".join(f" line {i} of the engine's output\n" for i in range(40))
        done, failed = logs.LogState.DONE, logs.LogState.FAILED
        cases = [  # (log, state for a job with atoms); a job without atoms is done whatever its log
            (" SCF Done:  E(RHF) =  -1.5\n" + filler, done),  # far from the end
            (filler + " SCF Done:  E(RHF) =  -1.5", done),  # last line, no line feed
            ("SCF Done: at the start of the file, column 1\n" + filler, failed),
            ("xSCF Done:\r\n", done),
            (filler + "  SCF Done: one column too far right\n", failed),
            (filler + " this line has SCF Done: inside\n", failed),
            ("first\n" + logs.NOTHING_TO_COMPUTE + "\n", failed),
            (filler, failed),
            ("", failed),
            ("x" * 500 + "\n SCF Done:\n" + "y" * 500, done),  # lines longer than a block
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "job.log")
            for has_atoms in (True, False):
                self.assertEqual(logs.log_state(path, has_atoms, FINGERPRINT), logs.LogState.NOT_STARTED)
            for text, state in cases:
                with open(path, "w") as f:
                    f.write(text)
                states = logs.log_state(path, True, FINGERPRINT), logs.log_state(path, False, FINGERPRINT)
                self.assertEqual(states, (state, done))
                for block in (1, 2, 7, 64, 1 << 20):
                    with self.subTest(text=text[:30], block=block):
                        self.assertEqual(logs.has_scf_done(path, block), state is done)
            os.remove(path)
            os.mkfifo(path)  # refused by ionmbe, and never opened here
            self.assertEqual(logs.log_state(path, True, FINGERPRINT), failed)


class MonomerWithoutAtoms(Workdir):
    """Residue 3 is a gap in the numbering: its energy job has no atom
    records (the charge and multiplicity are directly followed by the empty
    record) and every atom of the cluster is a background charge."""

    GAP = tools_module.JOB_WITHOUT_ATOMS

    def setUp(self):
        super().setUp()
        self.write("ion003.gjf", self.GAP)
        self.write(
            "filename.dat", self.read("filename.dat").replace("g09 ion001-ion002", "g09 ion003.gjf\ng09 ion001-ion002")
        )

    def test_the_job_parses_without_atoms(self):
        job = jobfile.read_job(self.path("ion003.gjf"))
        self.assertEqual((job.tag, job.charge, job.atoms), ("ion003", 0, []))
        self.assertEqual(len(job.charges), 4)

    def test_its_log_says_there_is_nothing_to_compute_and_the_engine_never_sees_it(self):
        engine = StubEngine()
        rc, _, err = self.run_main("-j", "2", engine=engine)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(engine.ran), ["ion001", "ion001-ion002", "ion002"])
        self.assertIn("4/4 jobs done, 0 failed", err)
        lines = self.read("ion003.log").splitlines()
        self.assertEqual(lines[1:], [logs.NOTHING_TO_COMPUTE, tools_module.RECORD.rstrip("\n")])
        self.assertTrue(
            lines[0].startswith(" This file was produced by ionmbe-psi4 with Stub 0.1, not by Gaussian: ion003,")
        )
        self.assertIn("atoms 0, point charges 4", lines[0])
        self.assertEqual(lines[1], " ionmbe-psi4: nothing to compute, the fragment has no atoms.")
        self.assertIsNone(self.energy("ion003.log"))

    def test_it_counts_as_done_on_resume(self):
        self.run_main("-j", "1", engine=StubEngine())
        engine = StubEngine()
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual((rc, engine.ran), (0, []))
        self.assertIn("4 of 4 jobs already done", err)

    def test_alone_it_needs_no_engine(self):
        self.run_main("-j", "1", engine=StubEngine())
        os.remove(self.path("ion003.log"))
        saved = engine_psi4.PSI4_PATH
        engine_psi4.PSI4_PATH = os.path.join(self.dir, "no-psi4-here")  # the engine would refuse to start
        try:
            rc, _, err = self.run_main("-j", "1", engine=engine_psi4.Psi4Engine())
        finally:
            engine_psi4.PSI4_PATH = saved
        self.assertEqual(rc, 0, err)
        self.assertIn("1/1 jobs done, 0 failed", err)
        self.assertIn("nothing to compute", self.read("ion003.log"))

    def test_a_log_of_that_kind_does_not_count_for_a_job_with_atoms(self):
        self.run_main("-j", "1", engine=StubEngine())
        self.write("ion002.log", self.read("ion003.log"))
        engine = StubEngine()
        self.run_main("-j", "1", engine=engine)
        self.assertEqual(engine.ran, ["ion002"])


class Elements(Workdir):
    """Symbols of one and two letters; a job whose element the engine cannot
    compute fails alone, before the engine sees it."""

    def job(self, records):
        return tools_module.JOB_WITH_ATOMS.replace(
            "O        0.00000000    0.00000000    0.00000000\n"
            "H        0.95700000    0.00000000    0.00000000\n"
            "H       -0.24000000    0.92600000    0.00000000\n",
            "".join(f"{r:<5}    1.00000000    2.00000000    3.00000000\n" for r in records),
        )

    def test_symbols_of_one_and_two_letters(self):
        symbols = ["Na", "Cl", "Li", "Br", "Ca", "Zn", "K", "O", "H", "NA"]
        self.write("ion002.gjf", self.job(symbols))
        job = jobfile.read_job(self.path("ion002.gjf"))
        self.assertEqual(job.atoms, [Atom(s, 1.0, 2.0, 3.0) for s in symbols])
        self.assertEqual(job.problems, [])

    def test_a_symbol_that_is_no_element_or_none(self):
        cases = [("A", "line 8: 'A' is not the symbol of an element"), ("", "line 8: the atom has no element symbol")]
        for symbol, problem in cases:
            with self.subTest(symbol=symbol):
                self.write("ion002.gjf", self.job([symbol]))
                self.assertEqual(
                    jobfile.read_job(self.path("ion002.gjf")).problems, [f"{self.path('ion002.gjf')}, {problem}"]
                )

    def test_the_basis_set_of_psi4_names_the_elements_it_lacks(self):
        engine = engine_psi4.Psi4Engine()
        engine.check()
        job = jobfile.Job("ion002", 0, 1, [Atom(s, 0.0, 0.0, float(n)) for n, s in enumerate(["Na", "I", "Br", "Cs"])])
        problems = engine.problems(job)
        self.assertEqual(len(problems), 2)
        for problem, element in zip(problems, ["Cs", "I"]):
            self.assertIn(f"ion002.gjf: the basis set 6-31G* has no functions for the element {element} ", problem)
        self.assertEqual(engine.problems(jobfile.Job("ion001", 0, 1, [Atom("Kr", 0.0, 0.0, 0.0)])), [])

    def test_only_that_job_fails_and_the_engine_never_sees_it(self):
        self.write("ion002.gjf", self.job(["Na", "I"]))
        engine = StubEngine()
        engine.problems = lambda job: [f"no {a.symbol}" for a in job.atoms if a.symbol == "I"]
        rc, _, err = self.run_main("-j", "1", engine=engine)
        self.assertEqual(rc, 1)
        self.assertEqual(sorted(engine.ran), ["ion001", "ion001-ion002"])
        self.assertIn("ionmbe-psi4: no I\n", err)
        self.assertIn("1 jobs failed (see their logs and the messages above): ion002.gjf", err)
        self.assertIn("no I", self.read("ion002.log"))
        self.assertIsNone(self.energy("ion002.log"))
        self.assertIsNotNone(self.energy("ion001.log"))


class Supersystem(Workdir):
    # Two reports of two residues; the last one counts.
    REPORT = (
        "H2O   1       QM energy=   -100.00000000,charge energy=      0.00000000    -100.00000000\n"
        "H2O   2       QM energy=    -75.00000000,charge energy=      0.00000000     -75.00000000\n"
        " QM one body energy:  -175.000000000000     \n"
        " The double counting ele (au):  0.000000000000000E+000\n"
        " The two body QM interaction (au):  0.000000000000000E+000\n"
        " The three body QM interaction (au):  0.000000000000000E+000\n"
        " The QM energy of the QM zone (au):  -175.414000000000     \n"
    )
    REPORT += REPORT.replace("  -175.414000000000     ", " -1.230000000000000E-002")

    def test_supersystem_job_holds_every_monomer_atom(self):
        job = engine_psi4.supersystem_job(
            [jobfile.read_job(self.path(t + ".gjf")) for t in joblist.read_job_list(self.dir)]
        )
        self.assertEqual((job.tag, job.charge, job.charges), ("supersystem", -1, []))
        self.assertEqual([a.symbol for a in job.atoms], ["F", "O", "H", "H"])

    def test_comparison_with_the_last_report(self):
        self.write("out.data", self.REPORT)
        rc, out, _ = self.run_main("-j", "1", "--supersystem", engine=StubEngine())
        self.assertEqual(rc, 0)
        self.assertEqual(self.energy("supersystem.log"), -4.0)
        lines = out.splitlines()
        self.assertIn("-4.0000000000 au", lines[0])
        self.assertIn("-0.0123000000 au", lines[1])
        self.assertIn("3.9877000000 au", lines[2])  # many-body minus supersystem
        self.assertIn(f"{3.9877 * 627.5094740631:.4f} kcal/mol", lines[2])

    def test_without_a_report_only_the_supersystem_is_shown(self):
        rc, out, _ = self.run_main("-j", "1", "--supersystem", engine=StubEngine())
        self.assertEqual(rc, 0)
        self.assertIn("no report in out.data yet", out)

    def test_zone_energy_of_the_last_report_in_exponent_form(self):
        self.write("out.data", self.REPORT)
        self.assertEqual(directories.read_zone_energy(self.path("out.data")), -0.0123)

    def test_a_report_cut_short_is_no_zone_energy(self):
        self.write("out.data", self.REPORT[: self.REPORT.rindex(" The QM energy")])
        self.assertIsNone(directories.read_zone_energy(self.path("out.data")))


class ProgressLines(unittest.TestCase):
    def test_plain_lines_off_a_terminal(self):
        stream = io.StringIO()
        p = runner.Progress(3, stream)
        p.update()
        p.update(failed=True)
        p.update()
        p.finish()
        lines = stream.getvalue().splitlines()
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0].startswith("ionmbe-psi4: 1/3 jobs done, 0 failed, "))
        self.assertIn("left", lines[1])
        self.assertTrue(lines[2].startswith("ionmbe-psi4: 3/3 jobs done, 1 failed, "))
        self.assertNotIn("left", lines[2])


if __name__ == "__main__":
    unittest.main()


def job_of(tag, symbols, charges=0):
    atoms = [Atom(s, float(k), 0.0, 0.0) for k, s in enumerate(symbols)]
    return jobfile.Job(tag, 0, 1, atoms, [PointCharge(0.1, 50.0 + k, 0.0, 0.0) for k in range(charges)])


class CostliestFirst(Workdir):
    def test_the_jobs_run_by_their_estimated_cost(self):
        water = ["O", "H", "H"]
        cases = [  # (jobs in list order, the order they run in)
            # basis functions count, not atoms: K and F (38) before a water (19)
            ([job_of("ion001", water), job_of("ion002-ion003", ["K", "F"])], ["ion002-ion003", "ion001"]),
            # a triple of waters before a pair, whatever their order
            ([job_of("ion001-ion002", water * 2), job_of("ion001-ion002-ion003", water * 3)], None),
            # among equal basis sets, the one in more point charges first
            ([job_of("ion001", water, 10), job_of("ion002", water, 900)], ["ion002", "ion001"]),
            # equal cost: in their order
            ([job_of("ion001", water, 5), job_of("ion002", water, 5)], ["ion001", "ion002"]),
        ]
        for todo, expected in cases:
            with self.subTest(tags=[j.tag for j in todo]):
                tasks = [runner.Task(self.dir, j) for j in todo]
                order = [t.job.tag for t in runner.costliest_first(tasks)]
                self.assertEqual(order, expected or [j.tag for j in reversed(todo)])
                costs = [runner.job_cost(t.job) for t in runner.costliest_first(tasks)]
                self.assertEqual(costs, sorted(costs, reverse=True))

    def test_the_cost_follows_the_model(self):
        job = job_of("ion001-ion002", ["K", "O", "H", "H"], 40)
        self.assertEqual(runner.job_cost(job), cost.job_seconds(23 + 15 + 2 + 2, 40))

    def test_the_pool_hands_out_the_costliest_first(self):
        engine = StubEngine()
        rc, _, _ = self.run_main("-j", "1", engine=engine)
        self.assertEqual(rc, 0)
        loaded = [jobfile.read_job(os.path.join(self.dir, t + ".gjf")) for t in joblist.read_job_list(self.dir)]
        self.assertEqual(engine.ran, [j.tag for j in sorted(loaded, key=runner.job_cost, reverse=True)])
        self.assertEqual(engine.ran[0], "ion001-ion002")


class SupersystemResources(Workdir):
    def test_the_supersystem_runs_after_the_fragments_with_every_thread_and_the_memory_given(self):
        engine = StubEngine()
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        rc, out, _ = self.run_main(
            "-j", "2", "--threads", "3", "--memory", "1.5G", "--scratch", scratch, "--supersystem", engine=engine
        )
        self.assertEqual(rc, 0)
        self.assertEqual(engine.ran[-1], "supersystem")
        starts = engine.starts
        self.assertEqual([(t, m) for _, t, m in starts].count((3, 1536 * 1024**2)), 1, starts)
        self.assertTrue(all((t, m) == (1, None) for _, t, m in starts if t != 3), starts)
        self.assertTrue(all(s.startswith(scratch + os.sep) for s, _, _ in starts), starts)
        self.assertEqual(os.listdir(scratch), [])  # removed after the run
        self.assertRegex(
            out, r"the supersystem \(4 atoms, 34 basis functions\) took 0:00 \([0-9.]+ s\) on 3 threads with 1.5 GiB"
        )

    def test_without_memory_given_half_of_the_memory_available(self):
        meminfo = os.path.join(self.dir, "meminfo")
        cases = [  # (/proc/meminfo's text, bytes)
            ("MemTotal:       24000000 kB\nMemAvailable:   16000000 kB\n", 8000000 * 1024),
            ("MemAvailable:     100000 kB\n", engine_psi4.MIN_MEMORY),  # never below Psi4's least
            ("MemTotal:       24000000 kB\n", None),  # an old kernel: Psi4's default
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.write("meminfo", text)
                self.assertEqual(run.default_memory(meminfo), expected)
        self.assertIsNone(run.default_memory(os.path.join(self.dir, "none")))

    def test_memory_sizes(self):
        for text, expected in [
            ("8G", 8 * 1024**3),
            ("8GiB", 8 * 1024**3),
            ("8gb", 8 * 1000**3),
            ("8000MB", 8000 * 1000**2),
            ("2.5 g", int(2.5 * 1024**3)),
            ("600m", 600 * 1024**2),
            ("1T", 1024**4),
            ("300000000", 300000000),
        ]:
            with self.subTest(text=text):
                self.assertEqual(run.parse_memory(text), expected)
        for text in ["", "G", "8X", "-1G", "8 G B", "1e9"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                run.parse_memory(text)

    def test_refused_memory_and_scratch(self):
        for args, message in [
            (["--memory", "lots"], "--memory: expected a size such as 8G"),
            (["--memory", "200M"], "--memory: Psi4 needs at least 250 MiB"),
            (["--scratch", os.path.join(self.dir, "none")], "--scratch: expected a directory this user can write to"),
        ]:
            with self.subTest(args=args):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
                    psi4_command.parse_args([*args, self.dir])
                self.assertEqual(cm.exception.code, 2)
                self.assertIn(message, err.getvalue())

    def test_the_supersystem_is_pk_while_its_integrals_fit_in_memory(self):
        engine = engine_psi4.Psi4Engine()

        class Core:
            memory = 0

            def get_memory(self):
                return self.memory

        engine._psi4 = type("Psi4", (), {"core": Core()})()
        waters = job_of("supersystem", ["O", "H", "H"] * 10)  # 190 basis functions
        self.assertEqual(engine_psi4.pk_bytes(190), 2 * 8 * 329259170 // 2)  # as Psi4 1.3 counts it
        for memory, scf in [(8 * 1024**3, "pk"), (4 * 1024**3, "direct"), (500 * 1024**2, "direct")]:
            with self.subTest(memory=memory):
                engine._psi4.core.memory = memory
                self.assertEqual(engine.scf_type(waters), scf)
                self.assertEqual(engine.scf_type(job_of("ion001-ion002-ion003", ["O", "H", "H"] * 10)), "pk")

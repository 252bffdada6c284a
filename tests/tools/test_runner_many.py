"""ionmbe-psi4 with several job directories (the frames of a study) and
--isolated, the quantum-chemistry engine replaced by the stub of
test_runner, ionmbe's first and second runs real: one pool over all
directories, a failed job failing only its directory, and each residue
computed alone.

ionmbe is taken from $IONMBE (default: build/ionmbe)."""
import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_tools import jobfile, joblist, logs, outdata, program, selfenergy
from ionmbe_tools.commands import psi4 as psi4_command
from test_runner import StubEngine
from tools_module import INPUTS, IONMBE, KF_WATER


class Directories(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="psi4-many-")
        self.dirs = []
        for n in range(3):
            path = os.path.join(self.work, f"frame-{n + 1}")
            os.makedirs(path)
            for name in INPUTS:
                shutil.copy(os.path.join(KF_WATER, name), path)
            self.dirs.append(path)
        os.environ["IONMBE"] = IONMBE

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_main(self, *args, engine):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = psi4_command.main(["-j", "3", *args], engine=engine)
        return rc, out.getvalue(), err.getvalue()

    def test_first_run_jobs_of_all_and_second_run(self):
        engine = StubEngine()
        rc, out, err = self.run_main(*self.dirs, engine=engine)
        self.assertEqual(rc, 0, err)
        tags = joblist.read_job_list(self.dirs[0])
        self.assertEqual(sorted(engine.ran), sorted(tags * 3))
        for path in self.dirs:
            self.assertEqual(joblist.read_job_list(path), tags)
            report = outdata.read_last_report(os.path.join(path, "out.data"))
            self.assertEqual(len(report.monomers), len([t for t in tags if "-" not in t]))
        self.assertIn("3 directories finished", out)
        self.assertNotIn("isolated", " ".join(os.listdir(self.dirs[0])))
        # Nothing left: no job runs, no second run appends another report.
        sizes = [os.path.getsize(os.path.join(p, "out.data")) for p in self.dirs]
        again = StubEngine()
        rc, out, err = self.run_main(*self.dirs, engine=again)
        self.assertEqual((rc, again.ran), (0, []), err)
        self.assertIn(f"{3 * len(tags)} of {3 * len(tags)} jobs already done", err)
        self.assertEqual([os.path.getsize(os.path.join(p, "out.data")) for p in self.dirs], sizes)

    def test_a_failed_job_fails_only_its_directory(self):
        """In the second directory, after ionmbe's first run there, a job
        gets an element that no basis set has."""
        subprocess.run([IONMBE], cwd=self.dirs[1], capture_output=True)
        broken = os.path.join(self.dirs[1], "ion002.gjf")
        with open(broken) as f:
            text = f.read().splitlines(keepends=True)
        atom = next(i for i, line in enumerate(text) if line.startswith("F "))
        text[atom] = "Xx" + text[atom][2:]
        with open(broken, "w") as f:
            f.writelines(text)
        rc, out, err = self.run_main(*self.dirs, engine=StubEngine())
        self.assertEqual(rc, 1, err)
        self.assertTrue(os.path.exists(os.path.join(self.dirs[0], "out.data")))
        self.assertTrue(os.path.exists(os.path.join(self.dirs[2], "out.data")))
        self.assertFalse(os.path.exists(os.path.join(self.dirs[1], "out.data")))
        self.assertIn(f"ionmbe-psi4: {self.dirs[1]}: 1 jobs failed: ion002.gjf\n", err)
        self.assertIn("ionmbe-psi4: 2 of 3 directories finished\n", err)
        self.assertNotIn(f"{self.dirs[0]}:", err)

    def test_isolated_residues_alone(self):
        engine = StubEngine()
        rc, _, err = self.run_main("--isolated", self.dirs[0], engine=engine)
        self.assertEqual(rc, 0, err)
        monomers = [t for t in joblist.read_job_list(self.dirs[0]) if "-" not in t]
        self.assertNotIn("isolated_ion001", joblist.read_job_list(self.dirs[0]))
        for tag in monomers:
            job = jobfile.read_job(os.path.join(self.dirs[0], tag + ".gjf"))
            isolated = logs.read_scf_energy(os.path.join(self.dirs[0], f"isolated_{tag}.log"))
            if job.atoms:
                self.assertEqual(isolated, -float(len(job.atoms)))  # the stub's energy without point charges
        again = StubEngine()
        rc, _, err = self.run_main("--isolated", self.dirs[0], engine=again)
        self.assertEqual((rc, again.ran), (0, []), err)

    def test_each_job_has_the_self_energy_of_its_own_cluster(self):
        # Two clusters of other atoms in one pool: each job's self energy is
        # its own charges' direct sum, taken from its own directory's.
        nacl = os.path.join(os.path.dirname(KF_WATER), "nacl-water")
        for name in INPUTS:
            shutil.copy(os.path.join(nacl, name), self.dirs[1])
        rc, _, err = self.run_main(*self.dirs[:2], engine=StubEngine())
        self.assertEqual(rc, 0, err)
        for path in self.dirs[:2]:
            for tag in joblist.read_job_list(path):
                job = jobfile.read_job(os.path.join(path, tag + ".gjf"))
                with open(os.path.join(path, tag + ".log")) as f:
                    logged = [line for line in f if line.startswith(program.SELF_RECORD)]
                first, last = program.SELF_FIELD
                self.assertAlmostEqual(
                    float(logged[-1][first - 1 : last]), selfenergy.self_energy(job.charges), delta=1e-9
                )

    def test_refusals(self):
        for args, expected in (
            (("--only", "ion001", *self.dirs), "--only runs jobs of one directory"),
            (("--isolated", "--only", "ion001", self.dirs[0]), "--only runs jobs of one directory"),
        ):
            with self.subTest(args), contextlib.redirect_stderr(io.StringIO()) as err:
                with self.assertRaises(SystemExit) as stop:
                    psi4_command.parse_args(list(args))
                self.assertEqual(stop.exception.code, 2)
                self.assertIn(expected, err.getvalue())
        rc, _, err = self.run_main(self.dirs[0], os.path.join(self.work, "none"), engine=StubEngine())
        self.assertEqual(rc, 2)
        self.assertIn("none: no such directory", err)

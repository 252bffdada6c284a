"""The expansion through four bodies (max_body = 4) with ionmbe and the real
Psi4 on the bundled examples/nacl-water (Na+, Cl-, four waters):

- its assembly against an independent one: with every cut-off at 99
  angstrom every pair, triple and tetramer is a job, and the energy of the
  QM zone is Psi4's own many-body driver's through four bodies
  (ionmbe_testkit.nbody_driver: the same n-mers, embedded in ionmbe's
  charges) to 1e-8 hartree;
- end to end, at the default contact distance of the tetramers: a fresh
  directory given to ionmbe-psi4 --supersystem gets both runs of ionmbe,
  every job done, tetramer jobs among them and their records and the
  four-body sum in out.data, and the error of the QM zone against the
  whole cluster printed (and within 3 mEh).

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from ionmbe_tools import joblist, logs, outdata, program
from tools_module import EXAMPLES, INPUTS, RUNNER, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"
NACL_WATER = os.path.join(EXAMPLES, "nacl-water")
WORKERS = str(min(8, len(os.sched_getaffinity(0))))
EVERY_NMER = "pair_cutoff = 99\ntriple_cutoff = 99\ntriple_rule = any\nmax_body = 4\nquad_cutoff = 99\n"


class FourBodies(unittest.TestCase):
    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in INPUTS:
            shutil.copy(os.path.join(NACL_WATER, name), self.dir)

    def settings(self, text):
        with open(os.path.join(self.dir, program.SETTINGS), "w") as f:
            f.write(text)

    def run_tool(self, *command):
        done = subprocess.run(command, cwd=self.dir, capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        return done

    def report(self):
        return outdata.read_last_report(os.path.join(self.dir, program.REPORT))

    def tetramers(self):
        return [t for t in joblist.read_job_list(self.dir) if len(joblist.tag_residues(t)) == 4]

    def test_every_nmer_through_four_bodies_is_psi4s_own_driver(self):
        self.settings(EVERY_NMER)
        self.run_tool(RUNNER, "-j", WORKERS)  # both runs of ionmbe, the jobs between them
        tags = joblist.read_job_list(self.dir)
        self.assertEqual(len(tags), 6 + 15 + 20 + 15)  # every n-mer of six residues
        report = self.report()
        self.assertEqual((report.max_body, len(report.tetramers)), (4, 15))
        driver = subprocess.run(
            [sys.executable, "-m", "ionmbe_testkit.nbody_driver", self.dir, "--max-nbody", "4", "--threads", WORKERS],
            capture_output=True,
            text=True,
            timeout=900,
        )
        self.assertEqual(driver.returncode, 0, driver.stderr[-3000:])
        result = json.loads(driver.stdout.splitlines()[-1])
        self.assertEqual(result["nmers"], len(tags))
        zone = report.summary.qm_zone
        print(
            f"\nnacl-water, every n-mer: ionmbe {zone:.10f} au, Psi4 {result['psi4']}'s driver {result['total']:.10f}"
        )
        self.assertAlmostEqual(zone, result["total"], delta=1e-8)

    def test_the_default_four_body_selection_end_to_end_against_the_whole_cluster(self):
        self.settings("max_body = 4\n")
        runner = self.run_tool(RUNNER, "-j", WORKERS, "--threads", WORKERS, "--supersystem", ".")
        self.assertIn("difference (many-body - supersystem)", runner.stdout)
        tags = joblist.read_job_list(self.dir)
        self.assertEqual(joblist.not_done(self.dir, "test", tags), [])
        tetramers = self.tetramers()
        self.assertTrue(tetramers)
        report = self.report()
        self.assertEqual([(t.i, t.j, t.k, t.l) for t in report.tetramers], [joblist.tag_residues(t) for t in tetramers])
        self.assertEqual(report.max_body, 4)
        self.assertIsNotNone(report.summary.four_body)
        self.assertAlmostEqual(report.summary.four_body, sum(t.interaction for t in report.tetramers), delta=1e-9)
        zone, whole = report.summary.qm_zone, logs.read_scf_energy(os.path.join(self.dir, "supersystem.log"))
        print(
            f"\nnacl-water, max_body = 4: {len(tags)} jobs ({len(tetramers)} tetramers), QM zone {zone:.10f} au, "
            f"whole cluster {whole:.10f} au, {(zone - whole) * outdata.KCAL_PER_HARTREE:+.3f} kcal/mol"
        )
        self.assertLess(abs(zone - whole), 3e-3)


if __name__ == "__main__":
    unittest.main()

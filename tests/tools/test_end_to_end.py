"""The two-run workflow with ionmbe and the real Psi4 on the bundled
examples kf-water (K+, F-) and nacl-water (Na+, Cl-) and on a Li+, Br-
cluster from the same recipe (examples/build.py LI BR
tests/tools/clusters/libr-water): the first run stops at the missing
outputs, ionmbe-psi4 runs the jobs and the supersystem, every job succeeds,
the second run appends the report, and the report's energy of the quantum
zone lies within 3 mEh of the supersystem energy.

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_tools import jobs
from ionmbe_tools import psi4 as r
import tools_module
from tools_module import EXAMPLES, INPUTS, IONMBE, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"


class KfWaterWorkflow(unittest.TestCase):
    cluster = os.path.join(EXAMPLES, "kf-water")

    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        self.dir = tempfile.mkdtemp()
        for name in INPUTS:
            shutil.copy(os.path.join(self.cluster, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tool(self, *command):
        return subprocess.run(command, cwd=self.dir, capture_output=True, text=True, timeout=600)

    def test_two_runs_with_psi4_match_the_supersystem(self):
        first = self.run_tool(IONMBE)
        self.assertNotEqual(first.returncode, 0)
        self.assertIn("ion001.log", first.stderr)
        names = [t + ".gjf" for t in jobs.read_job_list(self.dir)]
        self.assertIn("ion001.gjf", names)
        self.assertTrue(all(os.path.exists(os.path.join(self.dir, n)) for n in names))

        runner = self.run_tool(tools_module.RUNNER, "--supersystem")
        self.assertEqual(runner.returncode, 0, runner.stderr)
        self.assertIn("no report in out.data yet", runner.stdout)
        for name in names:
            self.assertIsNotNone(jobs.read_scf_energy(os.path.join(self.dir, name[:-4] + ".log")), name)

        second = self.run_tool(IONMBE)
        self.assertEqual(second.returncode, 0, second.stderr)
        zone = r.read_zone_energy(os.path.join(self.dir, "out.data"))
        supersystem = jobs.read_scf_energy(os.path.join(self.dir, "supersystem.log"))
        self.assertIsNotNone(zone)
        self.assertLess(abs(zone - supersystem), 3e-3, (zone, supersystem))

        again = self.run_tool(tools_module.RUNNER, "--supersystem")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(f"{len(names) + 1} of {len(names) + 1} jobs already done", again.stderr)
        self.assertIn("difference (many-body - supersystem)", again.stdout)


# Two-letter elements, from the topology's atomic numbers.
class NaClWaterWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "nacl-water")


class LiBrWaterWorkflow(KfWaterWorkflow):
    cluster = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clusters", "libr-water")


if __name__ == "__main__":
    unittest.main()

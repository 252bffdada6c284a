"""From a periodic NaCl solution to out.data: ionmbe-prepare cuts eight
residues around a Na+ in a corner of the box, ionmbe's first run writes the
jobs, ionmbe-psi4 computes every one of them with the real Psi4, and the
second run writes the report. And an ECC cluster (a Ca2+ and its Cl-, both
scaled by 0.75, in water) cut with its whole charges restored, as by
default, and with the scaled ones kept: the restored cut's expansion comes
closer to the whole cluster.

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_testkit import IONMBE, PREPARE, RUNNER, missing_ionmbe_or_psi4, need, systems
from ionmbe_testkit.systems import Cluster, reference_universe, residue_distances
from ionmbe_tools import joblist, logs, outdata, program

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"
CENTRE = "resname NA and resid 1"


class NaClToReport(unittest.TestCase):
    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        self.work = tempfile.mkdtemp(prefix="prepare-psi4-")
        self.system = systems.nacl_solution(self.work)

    def tearDown(self):
        shutil.rmtree(self.work)

    def radius_of_eight(self):
        """Midway between the 8th and the 9th nearest residue."""
        universe = reference_universe(*self.system)
        distances = np.sort(residue_distances(universe, CENTRE))
        return (distances[7] + distances[8]) / 2

    def run_in(self, directory, *command):
        return subprocess.run(
            command,
            cwd=directory,
            capture_output=True,
            text=True,
            timeout=1200,
            env=dict(os.environ, IONMBE=IONMBE),
        )

    def test_every_job_is_done_and_reported(self):
        out = os.path.join(self.work, "cluster")
        prepared = self.run_in(
            self.work,
            PREPARE,
            *self.system,
            "--centre",
            CENTRE,
            "--radius",
            f"{self.radius_of_eight():.3f}",
            "-o",
            out,
        )
        self.assertEqual(prepared.returncode, 0, prepared.stderr)
        cluster = Cluster(out)
        self.assertEqual(len(cluster.selection), 8)
        self.assertEqual(sorted({r["name"] for r in cluster.selection}), ["CL", "NA", "WAT"])
        self.assertLess(cluster.longest_oh_bond(), 1.2)

        first = self.run_in(out, IONMBE)
        self.assertNotEqual(first.returncode, 0)
        self.assertIn("ion001.log", first.stderr)
        tags = joblist.read_job_list(out)
        self.assertIn(f"{len(tags)} energy jobs", prepared.stdout)

        runner = self.run_in(out, RUNNER)
        self.assertEqual(runner.returncode, 0, runner.stderr)
        for tag in tags:
            self.assertTrue(joblist.is_done(out, tag), tag)

        second = self.run_in(out, IONMBE)
        self.assertEqual(second.returncode, 0, second.stderr)
        with open(os.path.join(out, "out.data")) as f:
            self.assertIn("The QM energy of the QM zone (au):", f.read())


class ScaledChargesRestored(unittest.TestCase):
    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        self.work = tempfile.mkdtemp(prefix="prepare-ecc-")
        calcium = systems.divalent_in_water(self.work, "CA", "Ca")
        self.system = systems.scaled_charges(*calcium, self.work, 0.75, names=("CA", "CL"), stem="ecc")

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_tool(self, *command):
        done = subprocess.run(
            command, cwd=self.work, capture_output=True, text=True, timeout=1200, env=dict(os.environ, IONMBE=IONMBE)
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_the_restored_cut_is_nearer_the_whole_cluster(self):
        cuts = {"restored": (), "kept": ("--keep-scaled-charges",)}
        for name, options in cuts.items():
            out = os.path.join(self.work, name)
            self.run_tool(
                PREPARE,
                *self.system,
                "--centre",
                "resname CA",
                "--nearest",
                "6",
                "--charge-scale",
                "0.75",
                *options,
                "-o",
                out,
            )
        self.run_tool(RUNNER, "--supersystem", *cuts)
        differences, wholes = {}, {}
        for name in cuts:
            zone = outdata.read_last_report(os.path.join(self.work, name, "out.data")).summary.qm_zone
            wholes[name] = logs.read_scf_energy(os.path.join(self.work, name, program.SUPERSYSTEM + ".log"))
            differences[name] = zone - wholes[name]
        self.assertAlmostEqual(wholes["restored"], wholes["kept"], places=7)  # no point charges: the same job
        # Measured: -0.44 kcal/mol restored, -1.00 kept.
        self.assertLess(abs(differences["restored"]), abs(differences["kept"]), differences)


if __name__ == "__main__":
    unittest.main()

"""A study from a trajectory to its report with the real Psi4, as the README
runs it: three frames of a NaCl solution, ionmbe-prepare --frames with
--nearest 4, ionmbe-psi4 --isolated over the frame directories, and
ionmbe-report over them. Every frame finishes, its binding energy adds up
from its parts, and the study's statistics hold the three frames.

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import glob
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_testkit import systems  # first: it imports the libraries without their import-time notices
import parmed
from ionmbe_testkit import IONMBE, PREPARE, REPORT, RUNNER, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"
FRAMES = 3


def write_trajectory(prmtop, rst7, path):
    """FRAMES frames of the box, the atoms jiggled by 0.05 angstrom, at 1, 2, 3 ps."""
    parm = parmed.load_file(prmtop, rst7)
    rng = np.random.default_rng(22)
    nc = parmed.amber.NetCDFTraj.open_new(path, len(parm.atoms), box=True)
    for k in range(1, FRAMES + 1):
        nc.add_coordinates(parm.coordinates + rng.normal(0.0, 0.05, parm.coordinates.shape))
        nc.add_box(parm.box[:3], parm.box[3:])
        nc.add_time(float(k))
    nc.close()


class Study(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        cls.work = tempfile.mkdtemp(prefix="study-psi4-")
        cls.addClassCleanup(shutil.rmtree, cls.work)
        prmtop, rst7 = systems.nacl_solution(cls.work)
        write_trajectory(prmtop, rst7, os.path.join(cls.work, "md.nc"))
        env = dict(os.environ, IONMBE=IONMBE)
        study = os.path.join(cls.work, "study")
        cls.steps = [
            subprocess.run(
                [
                    PREPARE,
                    prmtop,
                    "md.nc",
                    "--frames",
                    "all",
                    "--centre",
                    "resname NA and resid 1",
                    "--nearest",
                    "4",
                    "-o",
                    study,
                ],
                cwd=cls.work,
                env=env,
                capture_output=True,
                text=True,
                timeout=600,
            )
        ]
        cls.frames = sorted(glob.glob(os.path.join(study, "frame-*")))
        for command in ([RUNNER, "--isolated", "-j", "4", *cls.frames], [REPORT, *cls.frames, "-o", f"{study}/report"]):
            cls.steps.append(subprocess.run(command, env=env, capture_output=True, text=True, timeout=1200))
        with open(os.path.join(study, "report", "study.json")) as f:
            cls.study = json.load(f)

    def test_every_step_and_every_frame_finished(self):
        for step in self.steps:
            self.assertEqual(step.returncode, 0, step.args[0] + "\n" + step.stdout + step.stderr)
        self.assertEqual(len(self.frames), FRAMES)
        self.assertIn(f"{FRAMES} directories finished", self.steps[1].stdout)
        self.assertEqual(self.study["left_out"], [])
        self.assertEqual([f["frame"] for f in self.study["frames"]], [1, 2, 3])

    def test_each_binding_energy_adds_up_from_its_parts(self):
        for frame in self.study["frames"]:
            b = frame["binding_energy"]
            with self.subTest(frame=frame["frame"]):
                self.assertIsNotNone(b)
                parts = b["embedding"] + b["two_body"] + b["three_body"] + b["minus_double_counting"]
                self.assertTrue(math.isclose(b["total"], parts, abs_tol=1e-9), (b["total"], parts))
                self.assertLess(b["total"], 0)  # Na+ and its neighbours bind
        s = self.study["groups"][0]["statistics"]["binding_energy"]
        self.assertEqual(s["n"], FRAMES)
        self.assertAlmostEqual(s["mean"], sum(f["binding_energy"]["total"] for f in self.study["frames"]) / FRAMES, 12)

    def test_each_report_names_psi4_and_the_isolated_residues(self):
        for directory in self.frames:
            with open(os.path.join(directory, "report.json")) as f:
                report = json.load(f)
            with self.subTest(directory=directory):
                self.assertEqual(report["counts"]["residues"], 4)
                self.assertEqual(len(report["isolated_energies"]), 4)
                self.assertEqual(list(report["engines"]), [next(iter(report["engines"]))])
                self.assertTrue(next(iter(report["engines"])).startswith("Psi4"))
                self.assertEqual(report["method"]["basis"], "6-31G*")
                self.assertTrue(all(r["original_residue"] is not None for r in report["residues"]))


if __name__ == "__main__":
    unittest.main()

"""From each MD engine's files to out.data: the same small box (Na+, Cl-
and TIP4P-Ew waters, extra points included) as an AMBER, a GROMACS
(.tpr and .xtc), a CHARMM/NAMD (.psf and .dcd) and an OpenMM (system.xml,
its PDB and .dcd) run; ionmbe-prepare cuts the Na+'s three nearest
residues from the first frame, ionmbe's first run writes the jobs,
ionmbe-psi4 computes them with the real Psi4, and the second run reports
the energy of the quantum zone, the same in every engine to the precision
of its coordinates.

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import os
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_testkit import systems  # noqa: F401 (first: the libraries without their import-time notices)
from ionmbe_testkit import IONMBE, PREPARE, RUNNER, engines, missing_ionmbe_or_psi4, need
from ionmbe_tools import joblist
from ionmbe_tools.directories import read_zone_energy

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"
ENGINES = {
    "amber": ("box.prmtop", "box.rst7"),
    "gromacs": ("topol.tpr", "md.xtc", "--frame", "1"),
    "charmm": ("box.psf", "box.dcd", "--frame", "1"),
    "openmm": ("system.xml", "md.dcd", "--structure", "box.pdb", "--frame", "1"),
}
# The .xtc holds its coordinates to 0.01 angstrom: the energy moves by less.
TOLERANCE = 2e-4  # hartree


class EveryEngineToReport(unittest.TestCase):
    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        need(None if engines.gmx() else "gmx is not installed", REQUIRED)
        self.files = engines.build_in_temp("tip4pew")
        self.addCleanup(shutil.rmtree, self.files.directory)
        self.work = tempfile.mkdtemp(prefix="engines-psi4-")
        self.addCleanup(shutil.rmtree, self.work)

    def run_in(self, directory, *command):
        return subprocess.run(
            command, cwd=directory, capture_output=True, text=True, timeout=1200, env=dict(os.environ, IONMBE=IONMBE)
        )

    def zone_energy(self, name, inputs):
        out = os.path.join(self.work, name)
        prepared = self.run_in(
            self.files.directory, PREPARE, *inputs, "--centre", "resname NA and resid 1", "--nearest", "3", "-o", out
        )
        self.assertEqual(prepared.returncode, 0, prepared.stderr)
        first = self.run_in(out, IONMBE)
        self.assertNotEqual(first.returncode, 0)
        tags = joblist.read_job_list(out)
        self.assertGreaterEqual(len(tags), 6)  # 3 monomers, 3 pairs (the triple where selected)
        runner = self.run_in(out, RUNNER)
        self.assertEqual(runner.returncode, 0, runner.stderr)
        self.assertTrue(all(joblist.is_done(out, tag) for tag in tags))
        second = self.run_in(out, IONMBE)
        self.assertEqual(second.returncode, 0, second.stderr)
        return read_zone_energy(os.path.join(out, "out.data"))

    def test_every_engine_reports_the_amber_energy(self):
        energies = {name: self.zone_energy(name, inputs) for name, inputs in ENGINES.items()}
        print("\n" + ", ".join(f"{name} {energy:.8f}" for name, energy in energies.items()))
        for name, energy in energies.items():
            self.assertIsNotNone(energy, name)
            self.assertAlmostEqual(energy, energies["amber"], delta=TOLERANCE, msg=name)


if __name__ == "__main__":
    unittest.main()

"""The two-run workflow with ionmbe and the real Psi4 on the bundled
examples kf-water (K+, F-), nacl-water (Na+, Cl-), mgcl2-water (Mg2+, two
Cl-, six waters, the force field's names MG, CL, HOH), nacl-tip4pew (Na+,
Cl-, TIP4P-Ew waters with their extra points), nacl-tleap and cacl2-tleap
(Na+ and Cl-, Ca2+ and two Cl-, named Na+, Cl-, CA and WAT as tleap names
them), and on a Li+, Br- cluster
from the same recipe (examples/build.py LI BR
tests/tools/clusters/libr-water): the first run stops at the missing
outputs, every job carries the net charge of its residues and no extra point
among its atoms, ionmbe-psi4 runs the jobs and the supersystem, every job
succeeds, the second run appends the report, and the report's energy of the
quantum zone lies near the supersystem energy (within 3 mEh; 15 mEh for the
Mg2+ and Ca2+ clusters, whose four-body and higher terms, left out by the expansion,
are larger); both energies are printed.

ionmbe is taken from $IONMBE (default: build/ionmbe). Without ionmbe or
Psi4 the test is skipped, unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
import atexit
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from ionmbe_testkit import handmade
from ionmbe_tools import directories, isolated, jobfile, joblist, logs, runner as runner_module
from ionmbe_tools.engines import psi4 as engine_psi4
import tools_module
from tools_module import EXAMPLES, INPUTS, IONMBE, RUNNER, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"


# The net charge of each residue of the examples, by its name.
NET_CHARGES = {"POS": 1, "NEG": -1, "WAT": 0, "HOH": 0, "NA": 1, "CL": -1, "MG": 2, "Na+": 1, "Cl-": -1, "CA": 2}


def residues(pdb: str) -> tuple[dict[int, str], dict[int, int], int]:
    """The name of each residue number of ionic_min.pdb, the number of its
    extra points (element EP), and the number of atoms."""
    names: dict[int, str] = {}
    extra_points: dict[int, int] = {}
    natom = 0
    with open(pdb) as f:
        for line in f:
            if line.startswith("ATOM"):
                natom += 1
                number = int(line[22:26])
                names[number] = line[17:20].strip()
                extra_points[number] = extra_points.get(number, 0) + (line[76:78].strip() == "EP")
    return names, extra_points, natom


class KfWaterWorkflow(unittest.TestCase):
    cluster = os.path.join(EXAMPLES, "kf-water")
    tolerance = 3e-3  # hartree, many-body energy against the supersystem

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
        names = [t + ".gjf" for t in joblist.read_job_list(self.dir)]
        self.assertIn("ion001.gjf", names)
        self.assertTrue(all(os.path.exists(os.path.join(self.dir, n)) for n in names))
        self.check_charges_and_atoms(names)

        runner = self.run_tool(tools_module.RUNNER, "--supersystem")
        self.assertEqual(runner.returncode, 0, runner.stderr)
        # its jobs all done, ionmbe-psi4 made ionmbe's second run: the comparison is whole
        self.assertIn("difference (many-body - supersystem)", runner.stdout)
        fingerprint = joblist.read_fingerprint(self.dir)
        for name in names + ["supersystem.gjf"]:
            log = os.path.join(self.dir, name[:-4] + ".log")
            self.assertIsNotNone(logs.read_scf_energy(log), name)
            with open(log) as f:
                self.assertEqual(f.read().splitlines()[-1], " Input fingerprint: " + fingerprint, name)

        second = self.run_tool(IONMBE)  # another report, the same
        self.assertEqual(second.returncode, 0, second.stderr)
        zone = directories.read_zone_energy(os.path.join(self.dir, "out.data"))
        supersystem = logs.read_scf_energy(os.path.join(self.dir, "supersystem.log"))
        self.assertIsNotNone(zone)
        name = os.path.basename(self.cluster)
        print(
            f"\n{name}: many-body {zone:.10f} au, supersystem {supersystem:.10f} au, "
            f"difference {zone - supersystem:+.10f} au"
        )
        self.assertLess(abs(zone - supersystem), self.tolerance, (zone, supersystem))

        again = self.run_tool(tools_module.RUNNER, "--supersystem")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(f"{len(names) + 1} of {len(names) + 1} jobs already done", again.stderr)
        self.assertIn("difference (many-body - supersystem)", again.stdout)

    def check_charges_and_atoms(self, names):
        """Every job's net charge is the sum of its residues'; its atoms are
        the nuclei of its residues and its charges every other atom, extra
        points included."""
        resname, extra_points, natom = residues(os.path.join(self.dir, "ionic_min.pdb"))
        for name in names:
            job = jobfile.read_job(os.path.join(self.dir, name))
            fragment = joblist.tag_residues(job.tag)
            self.assertEqual(job.charge, sum(NET_CHARGES[resname[r]] for r in fragment), name)
            self.assertEqual(job.multiplicity, 1, name)
            own_extra_points = sum(extra_points[r] for r in fragment)
            self.assertEqual(len(job.atoms) + len(job.charges), natom - own_extra_points, name)
            self.assertNotIn("", [a.symbol for a in job.atoms], name)
        # The whole cluster that --supersystem computes: the nuclei, no extra point.
        whole = engine_psi4.supersystem_job([jobfile.read_job(os.path.join(self.dir, n)) for n in names])
        self.assertEqual(len(whole.atoms), natom - sum(extra_points.values()))
        self.assertEqual(whole.charge, sum(NET_CHARGES[n] for n in resname.values()))


# Two-letter elements, from the topology's atomic numbers.
class NaClWaterWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "nacl-water")


# A divalent cation and the force field's residue names.
class MgCl2WaterWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "mgcl2-water")
    tolerance = 15e-3


# Waters with extra points: charges of the other fragments, never atoms.
class NaClTip4pEwWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "nacl-tip4pew")


# The names of AMBER's tleap: Na+, Cl- and WAT, charged by their charges' sums.
class NaClTleapWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "nacl-tleap")


# Ca2+ named CA, as tleap and amber14 name it, with two Cl-.
class CaCl2TleapWorkflow(KfWaterWorkflow):
    cluster = os.path.join(EXAMPLES, "cacl2-tleap")
    tolerance = 15e-3


class LiBrWaterWorkflow(KfWaterWorkflow):
    cluster = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clusters", "libr-water")


def gone(pid):
    """Whether process pid has ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Faults(tools_module.Files, unittest.TestCase):
    """The real Psi4 on the fixtures' three jobs: a job it rejects is one
    line naming the job and Psi4's reason, and SIGTERM while it computes
    leaves neither a worker nor a scratch directory."""

    def setUp(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        self.dir, self.tmp = tempfile.mkdtemp(), tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.addCleanup(shutil.rmtree, self.tmp)
        for name in os.listdir(tools_module.FIXTURES):
            shutil.copy(os.path.join(tools_module.FIXTURES, name), self.dir)
        self.env = {**os.environ, "TMPDIR": self.tmp}

    def test_a_job_psi4_rejects_is_one_line_and_its_log(self):
        self.write("ion001.gjf", self.read("ion001.gjf").replace(" -1  1\n", "  0  1\n"))  # F with 9 electrons
        done = subprocess.run(
            [tools_module.RUNNER, "-j", "2", self.dir], env=self.env, capture_output=True, text=True, timeout=600
        )
        self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
        failures = [m for m in done.stderr.splitlines() if " failed: " in m]
        self.assertEqual(len(failures), 1, done.stderr)
        self.assertTrue(
            failures[0].startswith(
                "ionmbe-psi4: ion001.gjf failed: ValidationError: Inconsistent or unspecified chg/mult"
            )
        )
        self.assertIn("ValidationError: Inconsistent or unspecified chg/mult", self.read("ion001.log"))
        self.assertIsNotNone(logs.read_scf_energy(self.path("ion002.log")))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_sigterm_while_psi4_computes_leaves_no_worker_and_no_scratch(self):
        process = subprocess.Popen(
            [tools_module.RUNNER, "-j", "2", self.dir], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self.addCleanup(process.kill)

        def computing():
            outputs = [f for _, _, files in os.walk(self.tmp) for f in files if f.endswith(".out") and f != "start.out"]
            return len(outputs) > 0

        deadline = time.monotonic() + 300
        while not computing():
            self.assertIsNone(process.poll(), "ionmbe-psi4 ended before a job started")
            self.assertLess(time.monotonic(), deadline, "no job started")
            time.sleep(0.05)
        with open(f"/proc/{process.pid}/task/{process.pid}/children") as f:
            workers = [int(w) for w in f.read().split()]
        self.assertTrue(workers)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(
            err.decode().splitlines()[-1],
            "ionmbe-psi4: interrupted; the finished jobs keep their logs, run it again to go on",
        )
        for worker in workers:
            self.assertTrue(gone(worker), worker)
        self.assertEqual(os.listdir(self.tmp), [])


class UnboundAnion(unittest.TestCase):
    """ionmbe-psi4 --isolated writes each residue's highest occupied orbital
    energy into its log: a sulfate alone is unbound in 6-31G* (its HOMO above
    zero), a fluoride and a sodium ion are bound, and the warning names the
    sulfate and its orbital energy."""

    def test_a_sulfate_alone_is_unbound_and_named(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        side = 1.49 / 3**0.5  # S-O 1.49 angstrom, tetrahedral
        corners = ((1, 1, 1), (-1, -1, 1), (-1, 1, -1), (1, -1, -1))
        atoms = [handmade.Atom("S", 1, "SO4", 16, 2.4, (0.0, 0.0, 0.0))]
        atoms += [handmade.Atom("O", 1, "SO4", 8, -1.1, tuple(side * c for c in corner)) for corner in corners]
        atoms += [
            handmade.Atom("F", 2, "F", 9, -1.0, (6.0, 0.0, 0.0)),
            handmade.Atom("NA", 3, "NA", 11, 1.0, (0.0, 0.0, 4.0)),
        ]
        handmade.write(directory, atoms)
        done = subprocess.run(
            [RUNNER, "-j", "2", "--isolated", directory],
            capture_output=True,
            text=True,
            timeout=600,
            env=dict(os.environ, IONMBE=IONMBE),
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        residues = [{"index": 1, "name": "SO4"}, {"index": 2, "name": "F"}, {"index": 3, "name": "NA"}]
        sulfate, fluoride, sodium = isolated.homo_energies(directory, residues)
        self.assertTrue(0.009 < sulfate < 0.033, sulfate)
        self.assertTrue(-0.2 < fluoride < 0, fluoride)
        self.assertLess(sodium, -1.0)
        self.assertEqual(
            isolated.unbound_warnings(directory, residues),
            [
                f"residue 1 (SO4) alone has its highest occupied orbital at {sulfate:+.4f} Eh, above zero: its last "
                "electron is not bound in the basis, and a binding energy measured from its energy alone is not "
                "that of a bound ion"
            ],
        )
        for tag in joblist.read_job_list(directory):  # every log of ionmbe-psi4 holds the record
            self.assertIsNotNone(logs.read_homo_energy(os.path.join(directory, tag + ".log")), tag)


class HomoRecords(unittest.TestCase):
    """The reader takes a log's last record, and nothing from a log without one."""

    def test_the_last_record_of_a_log(self):
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        cases = [  # the log's lines, the energy read
            ([" SCF Done:  E(RHF) =  -99.35"], None),
            ([logs.homo_record(-0.5), " SCF Done"], -0.5),
            ([logs.homo_record(-0.5), logs.homo_record(0.0162096447)], 0.0162096447),
            ([" Highest occupied orbital energy (Eh): n/a"], None),
            (["  Highest occupied orbital energy (Eh): 1.0"], None),  # shifted one column: not the record
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                path = os.path.join(directory, "isolated_ion001.log")
                with open(path, "w") as f:
                    f.write("\n".join(lines) + "\n")
                self.assertEqual(logs.read_homo_energy(path), expected)
        os.remove(path)
        self.assertEqual(isolated.homo_energies(directory, [{"index": 1}]), [None])
        self.assertEqual(isolated.unbound_warnings(directory, [{"index": 1, "name": "SO4"}]), [])


if __name__ == "__main__":
    unittest.main()


class DirectScf(unittest.TestCase):
    """The whole cluster is integral-direct when its integrals do not fit in
    memory: the same energy as PK, which keeps them."""

    def test_direct_and_pk_energies_of_the_kf_water_supersystem_agree(self):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        for name in INPUTS:
            shutil.copy(os.path.join(EXAMPLES, "kf-water", name), directory)
        subprocess.run([IONMBE], cwd=directory, capture_output=True, timeout=600)
        job = runner_module.whole_cluster(directory)
        self.assertEqual(job.tag, "supersystem")
        engine = engine_psi4.Psi4Engine()
        # Psi4 cleans its scratch files when the process exits: the directory
        # goes after that (exit handlers run last registered first).
        scratch = tempfile.mkdtemp()
        atexit.register(shutil.rmtree, scratch, True)
        engine.start(scratch, 2, 1024**3)
        self.assertEqual(engine.scf_type(job), "pk")  # 114 basis functions: 0.1 GB of integrals
        energies = {}
        for scf in ("pk", "direct"):
            engine.scf_type = lambda job, scf=scf: scf
            energies[scf], _ = engine.run(job)
            self.assertIn(f"SCF Algorithm Type is {scf.upper()}", engine.output(job))
        self.assertAlmostEqual(energies["direct"], energies["pk"], delta=1e-8)

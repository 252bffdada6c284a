"""What the tests of the tools that run the jobs (ionmbe-psi4,
ionmbe-submit, ionmbe_jobs.py) share, beside what the tests of every tool
share (ionmbe_testkit): the files of a test's directory, job files and
logs, and for the Slurm tests the kf-water job directories, the --status
table and the comparison of two reports."""
import os
import re
import shutil

from ionmbe_testkit import (  # noqa: F401
    EXAMPLES,
    INPUTS,
    IONMBE,
    JOBS_TOOL,
    REPORT,
    ROOT,
    RUNNER,
    SUBMIT,
    missing_ionmbe_or_psi4,
    need,
)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
KF_WATER = os.path.join(EXAMPLES, "kf-water")
NUMBER = re.compile(r"[-+]?[0-9]+\.[0-9]*(?:[EeDd][-+]?[0-9]+)?")


# An energy job with atoms and one without (a residue number that no atom
# carries), as ionmbe writes them.
JOB_WITH_ATOMS = (
    " %chk=ion002.chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n \n Have a nice day\n \n"
    "  0  1\n"
    "O        0.00000000    0.00000000    0.00000000\n"
    "H        0.95700000    0.00000000    0.00000000\n"
    "H       -0.24000000    0.92600000    0.00000000\n \n"
    "       3.00000000    0.00000000    0.00000000     -1.00000000\n \n"
)
JOB_WITHOUT_ATOMS = (
    " %chk=ion003.chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n \n Have a nice day\n \n"
    "  0  1\n \n"
    "       0.00000000    0.00000000    0.00000000     -1.00000000\n"
    "       2.65000000    0.00000000    0.00000000     -0.83400000\n"
    "       1.69000000    0.00000000    0.00000000      0.41700000\n"
    "       2.89000000    0.93000000    0.00000000      0.41700000\n \n"
)

FINISHED = " Entering Gaussian System\n SCF Done:  E(RHF) =  -76.0107541234     A.U. after   10 cycles\n"
# Logs of a job with atoms (ion002) and of one without (ion003): (job, its
# log or None, whether ionmbe's second run accepts it).
LOG_CASES = [
    ("ion002", None, False),
    ("ion002", FINISHED, True),
    ("ion002", " Error termination via Lnk1e\n", False),
    ("ion002", " first line\n ionmbe-psi4: nothing to compute, the fragment has no atoms.\n", False),
    ("ion002", "  SCF Done:  E(RHF) =  -1.0   one column too far right\n", False),
    ("ion003", None, False),
    ("ion003", " first line\n ionmbe-psi4: nothing to compute, the fragment has no atoms.\n", True),
    ("ion003", " Error termination via Lnk1e\n", True),  # ionmbe does not read it
]


# The input fingerprint of the tests' job sets written by hand, and the
# record that ends the logs of their jobs.
FINGERPRINT = "ab" * 32
RECORD = " Input fingerprint: " + FINGERPRINT + "\n"


class Files:
    """The files of the test's directory self.dir (mixed into a TestCase)."""

    dir: str

    def seal(self, fingerprint: str = FINGERPRINT) -> None:
        """Seals the job set as ionmbe does, with its fingerprint.dat."""
        self.write("fingerprint.dat", fingerprint + "\n")

    def path(self, name: str) -> str:
        return os.path.join(self.dir, name)

    def write(self, name: str, text: str) -> None:
        with open(self.path(name), "w") as f:
            f.write(text)

    def read(self, name: str) -> str:
        with open(self.path(name)) as f:
            return f.read()


def report(path: str) -> tuple[str, list[float]]:
    """The text of a report without its numbers, and its numbers."""
    with open(path) as f:
        text = f.read()
    return NUMBER.sub("#", text), [float(n.replace("D", "E").replace("d", "e")) for n in NUMBER.findall(text)]


class SlurmRuns:
    """What the Slurm tests share (mixed into a TestCase whose
    run_tool(directory, *command) runs a command there with the Slurm
    clients at hand): job directories under self.root, ionmbe-submit's
    --status table, and two reports compared."""

    root: str

    def workdir(self, name: str) -> str:
        """A directory with the inputs of the kf-water example."""
        path = os.path.join(self.root, name)
        os.mkdir(path)
        for n in INPUTS:
            shutil.copy(os.path.join(KF_WATER, n), path)
        return path

    def status(self, directory: str) -> tuple[dict[str, int], str]:
        """({row: count} of the --status table, its whole output)."""
        done = self.run_tool(directory, SUBMIT, "--status")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [
            line.rsplit(None, 1)
            for line in done.stdout.splitlines()[1:]
            if line.startswith("  ") and line.split()[-1].isdigit()
        ]
        return {label.strip(): int(count) for label, count in rows}, done.stdout

    def assertSameReport(self, one: str, two: str) -> None:
        (text1, numbers1), (text2, numbers2) = report(one), report(two)
        self.assertEqual(text1, text2)
        self.assertEqual(len(numbers1), len(numbers2))
        for a, b in zip(numbers1, numbers2):
            self.assertLessEqual(abs(a - b), 1e-9, (a, b))

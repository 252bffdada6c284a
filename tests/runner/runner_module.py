"""Loads tools/ionmbe-psi4 and tools/ionmbe-submit (scripts without .py
suffix) as modules, with what the tests of every tool share (testkit)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/, for testkit
from testkit import EXAMPLES, INPUTS, IONMBE, ROOT, TOOLS, load_tool, missing_ionmbe_or_psi4, need  # noqa: E402,F401

RUNNER = os.path.join(TOOLS, "ionmbe-psi4")
SUBMIT = os.path.join(TOOLS, "ionmbe-submit")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def load():
    return load_tool("ionmbe_psi4", "ionmbe-psi4")


def load_submit():
    return load_tool("ionmbe_submit", "ionmbe-submit")


def load_jobs():
    """tools/ionmbe_jobs.py, the module the tools share."""
    import ionmbe_jobs

    return ionmbe_jobs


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

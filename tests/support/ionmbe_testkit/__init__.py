"""What the Python tests of every tool, and the benchmarks, share: the
places of the tree, the ionmbe under test, the tools' commands, the stub
engines, whether ionmbe and Psi4 are there, and the rule for a test whose
needs are missing. Its modules: slurm_cluster (a multi-node Slurm in
network namespaces), systems (AMBER test systems built with OpenMM) and
browser (a headless Chromium).

The tests and the benchmarks import it, and the tools' package
ionmbe_tools, by name: CTest (cmake/PythonTests.cmake) and bench/python put
tests/support/ and python/ on PYTHONPATH."""
import os
import unittest

from ionmbe_tools.engines import psi4

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
EXAMPLES = os.path.join(ROOT, "examples")
# The three inputs of ionmbe, as every example holds them.
INPUTS = ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd")
# The ionmbe under test: CTest sets $IONMBE to the one just built.
IONMBE = os.environ.get("IONMBE", os.path.join(ROOT, "build", "ionmbe"))
# The tools' commands, files beside their package in python/.
COMMANDS = os.path.join(ROOT, "python")
PREPARE, RUNNER, SUBMIT, REPORT, JOBS_TOOL = (
    os.path.join(COMMANDS, name)
    for name in ("ionmbe-prepare", "ionmbe-psi4", "ionmbe-submit", "ionmbe-report", "ionmbe-jobs")
)
HERE = os.path.dirname(os.path.abspath(__file__))
# The stub Slurm clients and engines of the tools' tests (g09, ionmbe-psi4,
# sbatch, scontrol, squeue), and the g09 of the cluster tests and benchmark.
STUBS = os.path.join(HERE, "stubs")
CLUSTER_STUBS = os.path.join(HERE, "cluster_stubs")


def missing_ionmbe_or_psi4() -> str | None:
    """Why a test cannot run ionmbe and the real Psi4 (where ionmbe-psi4
    finds it), or None."""
    if not os.access(IONMBE, os.X_OK):
        return f"no ionmbe at {IONMBE}"
    if not os.path.isdir(os.path.join(psi4.PSI4_PATH, "psi4")):
        return "psi4 is not installed"
    return None


def need(missing: str | None, required: bool) -> None:
    """Skips the test (or, from setUpClass, the class) when something it needs
    is missing, and fails it instead when the run requires it (as CI does)."""
    if missing and required:
        raise AssertionError(missing)
    if missing:
        raise unittest.SkipTest(missing)

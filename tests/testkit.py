"""What the Python tests of every tool share: the places of the tree, the
ionmbe under test, loading a tool (a script without .py suffix) as a
module, whether ionmbe and Psi4 are there, and the rule for a test whose
needs are missing.

Each test folder's own helper module puts tests/ on sys.path and imports
this one."""
import importlib.machinery
import importlib.util
import os
import sys
import unittest
from types import ModuleType

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
EXAMPLES = os.path.join(ROOT, "examples")
# The three inputs of ionmbe, as every example holds them.
INPUTS = ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd")
# The ionmbe under test: CTest sets $IONMBE to the one just built.
IONMBE = os.environ.get("IONMBE", os.path.join(ROOT, "build", "ionmbe"))

if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)  # the tools' shared module, ionmbe_jobs


def load_tool(name: str, script: str) -> ModuleType:
    """tools/SCRIPT as the module NAME, loaded once."""
    if name not in sys.modules:
        loader = importlib.machinery.SourceFileLoader(name, os.path.join(TOOLS, script))
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
        sys.modules[name] = module  # worker processes unpickle jobs by this name
        loader.exec_module(module)
    return sys.modules[name]


def missing_ionmbe_or_psi4() -> str | None:
    """Why a test cannot run ionmbe and the real Psi4 (where ionmbe-psi4
    finds it), or None."""
    if not os.access(IONMBE, os.X_OK):
        return f"no ionmbe at {IONMBE}"
    if not os.path.isdir(os.path.join(load_tool("ionmbe_psi4", "ionmbe-psi4").PSI4_PATH, "psi4")):
        return "psi4 is not installed"
    return None


def need(missing: str | None, required: bool) -> None:
    """Skips the test (or, from setUpClass, the class) when something it needs
    is missing, and fails it instead when the run requires it (as CI does)."""
    if missing and required:
        raise AssertionError(missing)
    if missing:
        raise unittest.SkipTest(missing)

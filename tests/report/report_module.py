"""Loads tools/ionmbe-report (a script without .py suffix) and its modules,
and copies a fixture directory to work in."""
import importlib.machinery
import importlib.util
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
TOOL = os.path.join(TOOLS, "ionmbe-report")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EXAMPLE = os.path.join(ROOT, "examples", "kf-water")
INPUTS = ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd")
sys.path.insert(0, TOOLS)  # ionmbe_jobs


def load():
    if "ionmbe_report" not in sys.modules:
        loader = importlib.machinery.SourceFileLoader("ionmbe_report", TOOL)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("ionmbe_report", loader))
        sys.modules["ionmbe_report"] = module
        loader.exec_module(module)
    return sys.modules["ionmbe_report"]


def fixture(name, directory):
    """Copies fixtures/NAME into directory; kf-water takes its three inputs
    from the bundled example, the rest (a run's outputs) from the fixture."""
    shutil.copytree(os.path.join(FIXTURES, name), directory, dirs_exist_ok=True)
    if name == "kf-water":
        for input_name in INPUTS:
            shutil.copy(os.path.join(EXAMPLE, input_name), directory)
    return directory

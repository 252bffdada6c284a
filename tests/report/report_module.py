"""Loads tools/ionmbe-report (a script without .py suffix) and its modules,
and copies a fixture directory to work in."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/, for testkit
from testkit import EXAMPLES, INPUTS, ROOT, TOOLS, load_tool, need  # noqa: E402,F401

TOOL = os.path.join(TOOLS, "ionmbe-report")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EXAMPLE = os.path.join(EXAMPLES, "kf-water")
KCAL = 627.5094740631  # kcal/mol per hartree, as the report converts


def load():
    return load_tool("ionmbe_report", "ionmbe-report")


def fixture(name, directory):
    """Copies fixtures/NAME into directory; kf-water takes its three inputs
    from the bundled example, the rest (a run's outputs) from the fixture."""
    shutil.copytree(os.path.join(FIXTURES, name), directory, dirs_exist_ok=True)
    if name == "kf-water":
        for input_name in INPUTS:
            shutil.copy(os.path.join(EXAMPLE, input_name), directory)
    return directory

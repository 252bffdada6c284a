"""What the tests of ionmbe-report share: the command, its fixtures, and
copying a fixture directory to work in."""
import os
import shutil

from ionmbe_testkit import EXAMPLES, INPUTS, IONMBE, REPORT, ROOT, need  # noqa: F401

TOOL = REPORT
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EXAMPLE = os.path.join(EXAMPLES, "kf-water")
KCAL = 627.5094740631  # kcal/mol per hartree, as the report converts


def fixture(name, directory):
    """Copies fixtures/NAME into directory; kf-water takes its three inputs
    from the bundled example, the rest (a run's outputs) from the fixture."""
    shutil.copytree(os.path.join(FIXTURES, name), directory, dirs_exist_ok=True)
    if name == "kf-water":
        for input_name in INPUTS:
            shutil.copy(os.path.join(EXAMPLE, input_name), directory)
    return directory

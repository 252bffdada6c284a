"""What the tests of ionmbe-report share: the command, its fixtures, copying
a fixture directory to work in, and sealing it as ionmbe's second run seals
its report (out.fingerprint: the fingerprint of the inputs, from `ionmbe
--plan`, and the byte of out.data where the report begins)."""
import json
import os
import shutil
import subprocess

from ionmbe_testkit import EXAMPLES, INPUTS, IONMBE, REPORT, ROOT, need  # noqa: F401

TOOL = REPORT
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
EXAMPLE = os.path.join(EXAMPLES, "kf-water")
KCAL = 627.5094740631  # kcal/mol per hartree, as the report converts
# The line of each fixture's out.data where its last report begins.
REPORT_LINE = {"trio": 9, "apart": 1, "kf-water": 1, "line": 1}


def plan_of(directory):
    done = subprocess.run([IONMBE, "--plan"], cwd=directory, capture_output=True, text=True, timeout=60, check=True)
    return json.loads(done.stdout)


def seal(directory, line=1, fingerprint=None):
    """Writes out.fingerprint as ionmbe's second run would: the current
    fingerprint (or the one given) and the byte where line of out.data begins."""
    with open(os.path.join(directory, "out.data"), "rb") as f:
        offset = sum(len(text) for text in f.read().splitlines(keepends=True)[: line - 1])
    fingerprint = fingerprint or plan_of(directory)["fingerprint"]
    with open(os.path.join(directory, "out.fingerprint"), "w") as f:
        f.write(f"{fingerprint} {offset}\n")
    return offset


def fixture(name, directory):
    """Copies fixtures/NAME into directory and seals its report; kf-water
    takes its three inputs from the bundled example, the rest (a run's
    outputs) from the fixture."""
    shutil.copytree(os.path.join(FIXTURES, name), directory, dirs_exist_ok=True)
    if name == "kf-water":
        for input_name in INPUTS:
            shutil.copy(os.path.join(EXAMPLE, input_name), directory)
    seal(directory, REPORT_LINE[name])
    return directory

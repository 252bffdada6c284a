"""What the report is computed from, as ionmbe decides it: the plan that
`ionmbe --plan` prints for the directory's inputs as they are now (ionmbe
reads them, and refuses what it refuses), and out.fingerprint, which
ionmbe's second run writes beside out.data: the fingerprint of the inputs
its report was computed from and the byte of out.data where that report
begins. A report whose fingerprint is not the current one shows energies of
other inputs, and is refused."""
from __future__ import annotations

import os
import re
import subprocess
from dataclasses import dataclass

from .. import console
from ..plan import Plan, plan_of_text

PROG = "ionmbe-report"
SEAL = "out.fingerprint"
REPORT = "out.data"
_SEAL_LINE = re.compile(r"([0-9a-f]{64}) ([0-9]{1,18})\n")
RUN_AGAIN = "run ionmbe, compute its jobs (ionmbe-psi4) and run ionmbe again"


@dataclass(frozen=True)
class Seal:
    fingerprint: str
    offset: int  # the byte of out.data where the report begins


def read_seal(directory: str) -> Seal:
    if not os.path.isdir(directory):
        raise console.Refused(f"{directory}: no such directory")
    path = os.path.join(directory, SEAL)
    try:
        with open(path, "rb") as f:
            text = f.read(200).decode("ascii")
    except FileNotFoundError:
        raise console.Refused(
            f"{path}: not found, so nothing ties the report of {REPORT} to the inputs (written by an older "
            "ionmbe, or its second run has not finished): run ionmbe again"
        ) from None
    except (OSError, UnicodeDecodeError) as e:
        raise console.Refused(f"{path}: cannot read ({getattr(e, 'strerror', None) or e})") from None
    match = _SEAL_LINE.fullmatch(text)
    if not match:
        raise console.Refused(
            f"{path}: expected one line of a fingerprint (64 hex digits) and a byte offset, found "
            f"{console.first_line_of(text)[:80]!r}: run ionmbe again"
        )
    return Seal(match.group(1), int(match.group(2)))


def current_plan(directory: str) -> Plan:
    """The plan of the directory's inputs as they are now, from `ionmbe
    --plan` (which writes nothing)."""
    ionmbe = console.find_ionmbe(PROG)
    try:
        done = subprocess.run([ionmbe, "--plan"], cwd=directory or ".", capture_output=True)
    except OSError as e:
        raise console.Refused(f"{ionmbe}: cannot run ({e.strerror or e})") from None
    if done.returncode != 0:
        said = console.first_line_of(done.stderr.decode("utf-8", "replace")).removeprefix("ionmbe: ")
        raise console.Refused(f"{directory}: ionmbe refuses its inputs: {said or f'exit status {done.returncode}'}")
    return plan_of_text(done.stdout.decode("utf-8", "replace"), f"{directory}: ionmbe --plan")


def changed_inputs(directory: str, plan: Plan) -> list[str]:
    """The inputs written after out.fingerprint: a hint of what changed."""
    try:
        sealed = os.stat(os.path.join(directory, SEAL)).st_mtime_ns
    except OSError:
        return []
    changed = []
    for name in plan.inputs:
        try:
            if os.stat(os.path.join(directory, name)).st_mtime_ns > sealed:
                changed.append(name)
        except OSError:
            pass
    return changed


def check_current(directory: str, plan: Plan, seal: Seal) -> None:
    """Refuses a report of out.data that was computed from other inputs or
    settings than the directory's."""
    if plan.fingerprint == seal.fingerprint:
        return
    changed = changed_inputs(directory, plan)
    what = f"{', '.join(changed)} changed since" if changed else "the inputs or the settings changed since"
    raise console.Refused(
        f"{os.path.join(directory, REPORT)}: its last report was computed from other inputs than the directory "
        f"holds now ({what}; fingerprint {seal.fingerprint[:12]}... then, {plan.fingerprint[:12]}... now): {RUN_AGAIN}"
    )

"""What the tools ask of Slurm, and what Slurm says of their arrays: the
cluster's MaxArraySize, the tasks of this user's arrays in the queue
(squeue), what Slurm knows of an array's tasks (scontrol), and why a task
lost its jobs (its state while Slurm knows it, else its output).

Tasks are judged by their Slurm state and by the logs, never by their exit
code (a task lost with its node ends NODE_FAIL with exit code 0).
"""
from __future__ import annotations

import functools
import os
import pwd
import re
import subprocess
from collections.abc import Callable
from dataclasses import dataclass

from . import console
from .console import Refused

# squeue's states of a task that holds its nodes; any other state of a
# listed task waits.
RUNNING_STATES = {
    "RUNNING",
    "COMPLETING",
    "CONFIGURING",
    "SUSPENDED",
    "STOPPED",
    "SIGNALING",
    "STAGE_OUT",
    "RESIZING",
}
# The line that ends a run of a task that ran to its end, and Slurm's
# output of each task (%A the array, %a the task).
TASK_END = "ionmbe-submit: task ended"
TASK_OUTPUT = "ionmbe-submit-%A_%a.out"
# {array id: {task index: "pending" or "running"}}
Queued = dict[str, dict[int, str]]


def slurm(*command: str, cwd: str | None = None) -> subprocess.CompletedProcess[str] | None:
    """Runs a Slurm client; None when it is not installed."""
    try:
        return subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    except OSError:
        return None


def task_output(array: str, task: str) -> str:
    """The name of the output of task (or of the tasks, "*") of array."""
    return TASK_OUTPUT.replace("%A", array).replace("%a", task)


def max_array_size() -> int:
    """MaxArraySize of the cluster, from `scontrol show config`."""
    done = slurm("scontrol", "show", "config")
    if done is None:
        raise Refused("scontrol is not installed: cannot ask the cluster for MaxArraySize")
    found = re.search(r"^MaxArraySize\s*=\s*([0-9]+)\s*$", done.stdout, re.MULTILINE)
    if done.returncode != 0 or not found:
        raise Refused(
            "expected MaxArraySize in the output of 'scontrol show config', found "
            f"'{console.first_line_of(done.stderr) or console.first_line_of(done.stdout)}'"
        )
    return int(found.group(1))


def queue() -> list[str] | None:
    """This user's tasks in the queue, one line each (array|task|state|
    working directory), or None when squeue does not answer."""
    user = pwd.getpwuid(os.getuid()).pw_name
    done = slurm("squeue", "-h", "-r", "-u", user, "-o", "%F|%K|%T|%Z")
    if done is None or done.returncode != 0:
        return None
    return done.stdout.splitlines()


def queued_tasks(where: str, ours: Callable[[str], bool], lines: list[str] | None = None) -> Queued | None:
    """The tasks in the queue (lines of queue(), else squeue asked now) of
    the arrays that were submitted from where (their working directory) and
    are ours (ours(array id): their batch script is there), or None when
    squeue does not answer."""
    lines = queue() if lines is None else lines
    if lines is None:
        return None
    here = os.path.realpath(where)
    # squeue lists every task: each working directory is looked at once.
    is_here = functools.cache(lambda workdir: os.path.realpath(workdir) == here)
    is_ours = functools.cache(ours)
    arrays: Queued = {}
    for line in lines:
        fields = line.split("|", 3)
        if len(fields) != 4 or not fields[0].isdigit() or not fields[1].isdigit():
            continue  # not a task of an array
        array, task, state, workdir = fields
        if not (is_here(workdir) and is_ours(array)):
            continue
        arrays.setdefault(array, {})[int(task)] = "running" if state in RUNNING_STATES else "pending"
    return arrays


# ---------------------------------------------------------------- lost tasks

# Slurm's states of a task that ended before its jobs did, and what each
# means for them. A NODE_FAIL task reports ExitCode=0:0: tasks are judged
# by their state and by the logs, never by their exit code.
LOST_STATES = {
    "NODE_FAIL": "lost with node {node}",
    "BOOT_FAIL": "lost: node {node} failed to boot",
    "PREEMPTED": "preempted",
    "OUT_OF_MEMORY": "out of memory",
    "TIMEOUT": "timed out",
    "CANCELLED": "cancelled",
    "DEADLINE": "past its deadline",
}
# What slurmstepd writes into a task's output when it ends the task.
LOST_MARKS = (
    ("DUE TO TIME LIMIT", "timed out"),
    ("DUE TO PREEMPTION", "preempted"),
    ("oom-kill", "out of memory"),
    ("oom_kill", "out of memory"),
    ("CANCELLED AT", "cancelled"),
)
TASK_START = re.compile(r"^ionmbe-submit: task ([0-9]+) of array (\S+) on (\S+), run [0-9]+$", re.MULTILINE)


@dataclass
class TaskRecord:
    """What Slurm says of one task of an array."""

    state: str
    node: str
    restarts: int
    reason: str = ""


def task_ids(field: str) -> list[int]:
    """The task indices of scontrol's ArrayTaskId: 3, 2-5 or 1,4-6%2."""
    ids = []
    for part in field.split("%")[0].split(","):
        first, _, last = part.partition("-")
        if first.isdigit() and (not last or last.isdigit()):
            ids += range(int(first), int(last or first) + 1)
    return ids


def task_records(array: str) -> dict[int, TaskRecord] | None:
    """{task: TaskRecord} of an array, from `scontrol show job -o`; None
    when Slurm does not know the array (any more) or does not answer."""
    done = slurm("scontrol", "show", "job", "-o", array)
    if done is None or done.returncode != 0:
        return None
    records: dict[int, TaskRecord] = {}
    for line in done.stdout.splitlines():
        fields = dict(w.split("=", 1) for w in line.split() if "=" in w)
        record = TaskRecord(
            fields.get("JobState", ""),
            fields.get("NodeList", ""),
            int(fields.get("Restarts", "0") or 0),
            fields.get("Reason", ""),
        )
        for task in task_ids(fields.get("ArrayTaskId", "")):
            records[task] = record
    return records


def task_runs(directory: str, array: str, task: int) -> list[tuple[str, str]]:
    """[(node, text)] of the runs of a task, from its output in directory
    (which a requeued task appends to)."""
    try:
        with open(os.path.join(directory, task_output(array, str(task))), errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    starts = list(TASK_START.finditer(text))
    ends = [m.start() for m in starts[1:]] + [len(text)]
    return [(m.group(3), text[m.end() : end]) for m, end in zip(starts, ends)]


def why_cut(node: str, text: str) -> str:
    """Why a run that did not reach its end was cut, from its output."""
    return next((why for mark, why in LOST_MARKS if mark in text), f"lost with node {node}")


def why_lost(
    directory: str,
    array: str,
    task: int,
    record: TaskRecord | None,
    queued: Queued | None,
) -> str | None:
    """Why a task lost its jobs, or None when it did not: from Slurm's
    record while it has one, else from the task's output. A task that
    Slurm requeued counts as lost until its new run ends; nothing is said
    of a task while squeue does not answer (queued is None)."""
    if record is not None:
        if record.state in LOST_STATES:
            return LOST_STATES[record.state].format(node=record.node or "?")
        if record.state == "FAILED" and not task_runs(directory, array, task):
            # Slurm could not start it (its output could not be created, the
            # node could not run the script): the task wrote no output.
            return f"failed to launch on {record.node or '?'} (Slurm: {record.reason or 'no reason given'})"
        if not record.restarts or record.state in ("COMPLETED", "FAILED"):
            return None
        runs = task_runs(directory, array, task)
        cut = [run for run in runs[: len(runs) - (record.state != "PENDING")] if TASK_END not in run[1]]
        return (why_cut(*cut[-1]) if cut else f"lost with node {record.node or '?'}") + ", requeued"
    if queued is None or task in queued.get(array, {}):
        return None
    runs = task_runs(directory, array, task)
    return why_cut(*runs[-1]) if runs and TASK_END not in runs[-1][1] else None

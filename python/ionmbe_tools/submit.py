"""ionmbe-submit: runs the energy jobs that ionmbe lists in filename.dat as
one Slurm job array, and tells how far the job set is.

A submission takes the jobs of filename.dat whose log is not finished (all
of them with --force), writes the batch script ionmbe-submit.sh into the
working directory, submits it with sbatch and renames it after the job id
(ionmbe-submit-ID.sh), so that each array keeps the script it ran. Each
array task runs a chunk of consecutive jobs, in order, with Gaussian
(`g09 TAG.gjf`, the line of filename.dat) or in one ionmbe-psi4 process
(`--only TAG,TAG,...`). Slurm requeues a task lost with its node; a task
skips the jobs done, so it is safe to run twice, and a half-written log is
not done, so its job runs again.

Tasks are judged by their Slurm state and by the logs, never by their exit
code (a task lost with its node ends NODE_FAIL with exit code 0).

A job is done as ionmbe_jobs.py (ionmbe_tools.jobs) defines it,
and the batch script asks it too. Jobs without atoms (a residue number that
no atom carries) are never submitted: Gaussian fails on them, and there is
nothing to compute, so their logs are written here and they count as done.
"""
import argparse
import functools
import heapq
import math
import os
import pwd
import re
import shlex
import subprocess
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass, field

from . import console, cost, jobs, program
from .console import Failed, Refused

PROG = "ionmbe-submit"
# The commands that the batch script runs, by their paths here.
RUNNER = console.command_path("ionmbe-psi4")
JOBS_TOOL = console.command_path("ionmbe_jobs.py")
SCRIPT = "ionmbe-submit.sh"  # renamed ionmbe-submit-ID.sh once submitted
SCRIPT_OF_ARRAY = re.compile(r"ionmbe-submit-([0-9]+)\.sh")
TASK_OUTPUT = "ionmbe-submit-%A_%a.out"  # Slurm's output of each task
JOB_NAME = "ionmbe"
# Tasks of one array when --chunk is not given: enough to spread the jobs
# over a cluster, few enough not to flood its scheduler.
TASK_CAP = 1000
# Gaussian jobs ask for six cores (%nproc=6); a Psi4 task runs one thread
# per core it is given.
DEFAULT_CPUS = {"gaussian": 6, "psi4": 1}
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


# ---------------------------------------------------------------- the job set


def select_jobs(directory: str, tags: list[str], force: bool) -> list[str]:
    """The jobs to submit: those with atoms whose log is not done, or all of
    them. Writes the log of each job without atoms that has none (of each
    one, with force): no engine is given such a job."""
    return jobs.not_done(directory, "ionmbe-submit", tags, force)


def plan(count: int, max_array_size: int, chunk: int | None = None) -> tuple[int, int]:
    """(jobs per task, tasks) for count jobs. The task indices run from 0 to
    tasks - 1, and Slurm takes indices below MaxArraySize only."""
    if max_array_size < 1:
        raise Refused("this cluster takes no job arrays (MaxArraySize = 0)")
    if chunk is None:
        chunk = math.ceil(count / min(max_array_size, TASK_CAP))
    tasks = math.ceil(count / chunk)
    if tasks > max_array_size:
        raise Refused(
            f"--chunk {chunk} makes {tasks} tasks of {count} jobs, and this cluster takes "
            f"at most {max_array_size} tasks in an array (MaxArraySize); "
            f"use --chunk {math.ceil(count / max_array_size)} or more"
        )
    return chunk, tasks


def balanced(directory: str, tags: list[str], chunk: int, tasks: int) -> list[str]:
    """tags laid out for an array of tasks that each run chunk consecutive
    jobs (the last task fewer), so that no task holds the others up: by the
    estimated time of each job (ionmbe_tools.cost), the costliest job first
    joins the chunk with the least time so far that has room; the chunks
    then run the costliest first (Slurm starts the tasks in order), the
    short one last, and each runs its jobs the costliest first."""
    seconds = {t: cost.job_file_seconds(os.path.join(directory, t + ".gjf")) for t in tags}
    if len(set(seconds.values())) <= 1:
        return tags  # nothing to balance: the jobs in their order
    sizes = [chunk] * (tasks - 1) + [len(tags) - chunk * (tasks - 1)]
    members: list[list[str]] = [[] for _ in range(tasks)]
    totals = [0.0] * tasks
    open_chunks = [(0.0, task) for task in range(tasks)]  # a heap of (time, task) with room
    for tag in sorted(tags, key=lambda t: -seconds[t]):
        total, task = heapq.heappop(open_chunks)
        members[task].append(tag)
        totals[task] = total + seconds[tag]
        if len(members[task]) < sizes[task]:
            heapq.heappush(open_chunks, (totals[task], task))
    order = sorted(range(tasks), key=lambda task: (sizes[task] < chunk, -totals[task]))
    return [tag for task in order for tag in members[task]]


# ---------------------------------------------------------------- Slurm


def slurm(*command: str, cwd: str | None = None) -> subprocess.CompletedProcess[str] | None:
    """Runs a Slurm client; None when it is not installed."""
    try:
        return subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    except OSError:
        return None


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


def queued_tasks(directory: str, script: Callable[[str], str] | None = None) -> dict[str, dict[int, str]] | None:
    """{array id: {task index: "pending" or "running"}} of the arrays that
    were submitted from directory and still are in the queue, or None when
    squeue does not answer. Only arrays whose script (ionmbe-submit-ID.sh,
    or script(ID)) is in directory count."""
    script = script or script_of
    user = pwd.getpwuid(os.getuid()).pw_name
    done = slurm("squeue", "-h", "-r", "-u", user, "-o", "%F|%K|%T|%Z")
    if done is None or done.returncode != 0:
        return None
    here = os.path.realpath(directory)
    # squeue lists every task: each working directory and array is looked at once.
    is_here = functools.cache(lambda workdir: os.path.realpath(workdir) == here)
    is_ours = functools.cache(lambda array: os.path.isfile(os.path.join(directory, script(array))))
    arrays: dict[str, dict[int, str]] = {}
    for line in done.stdout.splitlines():
        fields = line.split("|", 3)
        if len(fields) != 4 or not fields[0].isdigit() or not fields[1].isdigit():
            continue  # not a task of an array
        array, task, state, workdir = fields
        if not (is_here(workdir) and is_ours(array)):
            continue
        arrays.setdefault(array, {})[int(task)] = "running" if state in RUNNING_STATES else "pending"
    return arrays


def script_of(array: str) -> str:
    return f"ionmbe-submit-{array}.sh"


def task_output(array: str, task: str) -> str:
    """The name of the output of task (or of the tasks, "*") of array."""
    return TASK_OUTPUT.replace("%A", array).replace("%a", task)


# ---------------------------------------------------------------- the batch script


@dataclass
class Batch:
    """How the tasks of an array run: the engine, the cores of each task and
    what goes into the script's #SBATCH lines."""

    engine: str  # "gaussian" or "psi4"
    cpus: int
    force: bool = False
    throttle: int | None = None
    partition: str | None = None
    time: str | None = None
    extra: list[str] = field(default_factory=list)  # further sbatch options


def sbatch_words(words: list[str], what: str) -> str:
    """words as one #SBATCH line: Slurm splits such a line at blanks and
    takes double quotes around a word with blanks."""
    out = []
    for w in words:
        if any(c in w for c in "\"'\\\n\r") or not w:
            raise Refused(
                f"{what}: cannot write '{w}' into an #SBATCH line "
                "(quotes, backslashes and line breaks cannot be passed there)"
            )
        out.append(f'"{w}"' if any(c.isspace() for c in w) else w)
    return " ".join(out)


def sbatch_options(directory: str, tasks: int, batch: Batch) -> list[str]:
    array = f"0-{tasks - 1}" + (f"%{batch.throttle}" if batch.throttle else "")
    options = [
        f"--job-name={JOB_NAME}",
        f"--array={array}",
        sbatch_words([f"--chdir={directory}"], "the working directory"),
        # Slurm expands every % of the output's path, also of the working
        # directory it is taken in: the directory's are doubled.
        sbatch_words([f"--output={directory.replace('%', '%%')}/{TASK_OUTPUT}"], "the working directory"),
        "--open-mode=append",  # a requeued task's output keeps its earlier runs
        f"--cpus-per-task={batch.cpus}",
        "--requeue",  # a site may default to JobRequeue=0
    ]
    if batch.partition:
        options.append(sbatch_words([f"--partition={batch.partition}"], "--partition"))
    if batch.time:
        options.append(sbatch_words([f"--time={batch.time}"], "--time"))
    if batch.extra:
        options.append(sbatch_words(batch.extra, "the sbatch options after --"))
    return [f"#SBATCH {o}" for o in options]


# A log that Gaussian ended normally gets the record of the input
# fingerprint that stood beside its job file when it started (none in a
# directory without fingerprint.dat).
GAUSSIAN_LOOP = [
    "status=0",
    'for job in "${mine[@]}"; do',
    '    if [ "$force" = 0 ] && finished "$job"; then',
    '        echo "$job: already done"',
    "        continue",
    "    fi",
    '    if ! fingerprint=$("$python" "$jobs_tool" fingerprint); then',
    '        echo "$job: not started: $jobs_tool did not read the input fingerprint"',
    "        status=1",
    "        continue",
    "    fi",
    '    echo "$job: started $(date "+%F %T")"',
    '    if g09 "$job.gjf" && [ -n "$fingerprint" ]; then',
    f'        printf \'{program.FINGERPRINT_RECORD}%s\\n\' "$fingerprint" >> "$job.log"',
    "    fi",
    '    if finished "$job"; then',
    '        echo "$job: done $(date "+%F %T")"',
    "    else",
    '        echo "$job: failed, see $job.log"',
    "        status=1",
    "    fi",
    "done",
]
# One process for the chunk, so that Python and Psi4 load once; it skips
# the jobs done (also those done meanwhile) and fails only those that fail.
PSI4_RUN = [
    'echo "${mine[*]}: started $(date "+%F %T")"',
    'options=(-j "${SLURM_CPUS_PER_TASK:-1}")',
    '[ "$force" = 1 ] && options+=(--force)',
    '"$runner" --only "$(IFS=,; echo "${mine[*]}")" "${options[@]}"',
    "# Which jobs are done, asked once for the chunk.",
    'if ! left=$("$python" "$jobs_tool" not-done-among "${mine[@]}"); then',
    '    echo "ionmbe-submit: $jobs_tool did not tell which jobs are done"',
    '    left="${mine[*]}"',
    "fi",
    'left=" $(echo $left) "',
    "status=0",
    'for job in "${mine[@]}"; do',
    '    case "$left" in',
    '        *" $job "*) echo "$job: failed, see $job.log"; status=1 ;;',
    '        *) echo "$job: done" ;;',
    "    esac",
    "done",
]
TASK_END = "ionmbe-submit: task ended"


def engine_lines(engine: str) -> tuple[list[str], list[str], str]:
    """(what runs the task's jobs, the variables it needs, how the comment names it)."""
    if engine == "gaussian":
        return GAUSSIAN_LOOP, [], f"Gaussian (g09 TAG.gjf, as {program.JOB_LIST} lists it)"
    return PSI4_RUN, [f"runner={shlex.quote(RUNNER)}"], "one ionmbe-psi4 --only TAG,TAG,... process"


def render_script(directory: str, tags: list[str], chunk: int, tasks: int, batch: Batch) -> str:
    """The text of the batch script of an array of tasks that each run
    chunk consecutive jobs of tags. Each run of a task starts its output
    with a line naming the task, its node and the run, and ends it with
    TASK_END: a run without that line was cut short."""
    run, variables, runs_with = engine_lines(batch.engine)
    lines = [
        "#!/bin/bash",
        f"# ionmbe-submit: {len(tags)} jobs of {program.JOB_LIST} in {tasks} tasks of up to {chunk},",
        f"# run with {runs_with}. Each task runs its jobs in order",
        "# (also those already done)," if batch.force else "# (skipping those already done),",
        "# and fails when one of them is not done after it. sbatch runs it again;",
        "# Slurm requeues a task lost with its node.",
        *sbatch_options(directory, tasks, batch),
        "",
        ': "${SLURM_ARRAY_TASK_ID:?is not set: submit this script with sbatch}"',
        f"chunk={chunk}",
        f"force={int(batch.force)}",
        *variables,
        f"python={shlex.quote(sys.executable or '/usr/bin/python3')}",
        f"jobs_tool={shlex.quote(JOBS_TOOL)}",
        "jobs=(",
        *tags,
        ")",
        "",
        "# Whether a job is done, as ionmbe's tools all decide it.",
        'finished() { "$python" "$jobs_tool" done "$1"; }',
        'echo "ionmbe-submit: task $SLURM_ARRAY_TASK_ID of array ${SLURM_ARRAY_JOB_ID:-?} on '
        '${SLURMD_NODENAME:-$(hostname)}, run $((${SLURM_RESTART_COUNT:-0} + 1))"',
        'mine=("${jobs[@]:SLURM_ARRAY_TASK_ID*chunk:chunk}")',
        *run,
        f'echo "{TASK_END}"',
        "exit $status",
    ]
    return "\n".join(lines) + "\n"


def script_jobs(text: str) -> tuple[int, list[str]]:
    """(chunk, tags) of a batch script that render_script wrote."""
    lines = text.splitlines()
    chunk = next(int(line[len("chunk=") :]) for line in lines if line.startswith("chunk="))
    first = lines.index("jobs=(") + 1
    return chunk, lines[first : lines.index(")", first)]


# (array id, jobs per task, tags) of a batch script of the directory.
Submitted = tuple[str, int, list[str]]


# ---------------------------------------------------------------- waiting


@dataclass
class Round:
    """One submitted array: its id, its jobs and their chunk."""

    array: str
    todo: list[str]  # jobs with atoms: no others are submitted
    chunk: int


POLL_SECONDS = 2
WAIT_TIMEOUT = 3600  # seconds that --wait waits for squeue to answer again


class WaitProgress(console.StatusLine):
    """One line per change of the counts, on stderr: in place on a
    terminal, a line of its own otherwise."""

    def show(self, line: str) -> None:
        if line != self.last:
            super().show(line)

    def note(self, message: str) -> None:
        super().note(f"ionmbe-submit: {message}")


@dataclass
class Seen:
    """What the polls of an array have seen of its logs: those done (a done
    log stays done) and the size and time of those not done, which are not
    read again until they change."""

    done: set[str] = field(default_factory=set)
    not_done: dict[str, tuple[int, int]] = field(default_factory=dict)

    def is_done(self, directory: str, tag: str) -> bool:
        if tag in self.done:
            return True
        log = os.path.join(directory, tag + ".log")
        try:
            info = os.stat(log)
            written: tuple[int, int] | None = (info.st_size, info.st_mtime_ns)
        except OSError:
            written = None
        if written is not None and self.not_done.get(tag) == written:
            return False
        if jobs.log_state(log, True) is jobs.LogState.DONE:  # a submitted job has atoms
            self.done.add(tag)
            return True
        if written is not None:
            self.not_done[tag] = written
        return False


def round_counts(directory: str, current: Round, tasks: dict[int, str], seen: Seen) -> dict[str, int]:
    """{done, failed, running, pending: count} over the jobs of an array
    whose queued tasks are tasks."""
    counts = dict.fromkeys(("done", "failed", "running", "pending"), 0)
    for i, tag in enumerate(current.todo):
        if seen.is_done(directory, tag):
            counts["done"] += 1
        else:
            counts[tasks.get(i // current.chunk, "failed")] += 1
    return counts


def wait_for_array(directory: str, current: Round, timeout: float) -> bool:
    """Waits until squeue no longer lists the array, showing the counts as
    they change. While squeue does not answer (slurmctld restarting), it
    waits on, up to timeout seconds at a time: an array is never taken for
    ended because the controller was away. False when it gave up."""
    progress, away, seen = WaitProgress(), None, Seen()
    try:
        while True:
            queued = queued_tasks(directory)
            now = time.monotonic()
            if queued is None:
                if away is None:
                    away = now
                    progress.note(
                        f"squeue is not answering (slurmctld restarting?): still waiting for job array "
                        f"{current.array}, for up to {timeout:g} s"
                    )
                elif now - away > timeout:
                    return False
            else:
                if away is not None:
                    progress.note(f"squeue answers again after {now - away:.0f} s")
                    away = None
                tasks = queued.get(current.array, {})
                counts = round_counts(directory, current, tasks, seen)
                progress.show(f"job array {current.array}: " + ", ".join(f"{n} {s}" for s, n in counts.items()))
                if not tasks:
                    return True
            time.sleep(POLL_SECONDS)
    finally:
        progress.finish()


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


def task_runs(
    directory: str, array: str, task: int, output: Callable[[str, str], str] | None = None
) -> list[tuple[str, str]]:
    """[(node, text)] of the runs of a task, from its output (which a
    requeued task appends to; named by output, else task_output)."""
    try:
        with open(os.path.join(directory, (output or task_output)(array, str(task))), errors="replace") as f:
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
    queued: dict[str, dict[int, str]] | None,
    output: Callable[[str, str], str] | None = None,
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
        runs = task_runs(directory, array, task, output)
        cut = [run for run in runs[: len(runs) - (record.state != "PENDING")] if TASK_END not in run[1]]
        return (why_cut(*cut[-1]) if cut else f"lost with node {record.node or '?'}") + ", requeued"
    if queued is None or task in queued.get(array, {}):
        return None
    runs = task_runs(directory, array, task, output)
    return why_cut(*runs[-1]) if runs and TASK_END not in runs[-1][1] else None


def lost_jobs(
    directory: str, not_done: list[str], queued: dict[str, dict[int, str]] | None, arrays: list[Submitted]
) -> dict[str, list[str]]:
    """{why: [tags]} of the jobs not done whose task (in the newest of the
    submitted arrays that holds them) was lost."""
    where: dict[str, tuple[str, int]] = {}
    for array, chunk, listed in arrays:
        for i, tag in enumerate(listed):
            where[tag] = (array, i // chunk)
    tasks: dict[tuple[str, int], list[str]] = {}
    for tag in not_done:
        if tag in where:
            tasks.setdefault(where[tag], []).append(tag)
    records = {array: task_records(array) for array in {a for a, _ in tasks}} if queued is not None else {}
    lost: dict[str, list[str]] = {}
    for (array, task), tags in sorted(tasks.items(), key=lambda item: (int(item[0][0]), item[0][1])):
        record = (records.get(array) or {}).get(task)
        why = why_lost(directory, array, task, record, queued)
        if why:
            lost.setdefault(why, []).extend(tags)
    return lost


def submitted_arrays(directory: str) -> list[Submitted]:
    """(array, chunk, tags) of every batch script of this directory, oldest
    first; scripts changed by hand so that they cannot be read are left out
    (their tasks cannot be matched to jobs)."""
    arrays: list[Submitted] = []
    for name in os.listdir(directory):
        found = SCRIPT_OF_ARRAY.fullmatch(name)
        if not found:
            continue
        try:
            with open(os.path.join(directory, name)) as f:
                chunk, tags = script_jobs(f.read())
        except (OSError, ValueError, StopIteration):
            continue
        arrays.append((found.group(1), chunk, tags))
    return sorted(arrays, key=lambda a: int(a[0]))


# ---------------------------------------------------------------- commands


def say(message: str) -> None:
    console.say(PROG, message)


def refuse_if_queued(directory: str) -> None:
    """A second array would run the same jobs at the same time."""
    queued = queued_tasks(directory)
    if queued:
        array, tasks = min(queued.items(), key=lambda item: int(item[0]))
        raise Refused(
            f"job array {array} of this directory is still queued (pending or running "
            f"tasks: {len(tasks)}): wait for it, or cancel it with 'scancel {array}', "
            "then submit again"
        )


def write_script(directory: str, text: str) -> str:
    script = os.path.join(directory, SCRIPT)
    try:
        console.write_atomically(script, text)
    except OSError as e:
        raise Failed(f"{script}: cannot write the batch script ({e.strerror or e})")
    return script


def run_sbatch(directory: str, script: str) -> str:
    """Submits script and renames it after the array's id, which it returns."""
    done = slurm("sbatch", "--parsable", script, cwd=directory)
    if done is None:
        raise Refused("cannot run sbatch: it is not installed")
    answer = console.first_line_of(done.stdout)
    array = answer.split(";")[0]  # "ID" or "ID;CLUSTER"
    if done.returncode != 0 or not array.isdigit():
        raise Refused(
            f"sbatch did not submit {SCRIPT} (exit status {done.returncode}, "
            f"answer '{answer or console.first_line_of(done.stderr)}'); nothing was submitted"
        )
    # sbatch has read the script: it runs as it was, whatever its name now
    os.replace(script, os.path.join(directory, script_of(array)))
    return array


def submit_array(args: argparse.Namespace, directory: str, todo: list[str], limit: int, force: bool) -> Round:
    chunk, tasks = plan(len(todo), limit, args.chunk)
    todo = balanced(directory, todo, chunk, tasks)
    cpus = args.cpus_per_task or DEFAULT_CPUS[args.engine]
    batch = Batch(args.engine, cpus, force, args.throttle, args.partition, args.time, args.sbatch)
    array = run_sbatch(directory, write_script(directory, render_script(directory, todo, chunk, tasks, batch)))
    print(
        f"submitted job array {array}: {len(todo)} jobs in {tasks} tasks of up to {chunk} ({script_of(array)})",
        flush=True,
    )
    return Round(array, todo, chunk)


def submit(args: argparse.Namespace, directory: str) -> int:
    jobs.check_inputs(directory)
    tags = jobs.read_job_list(directory)
    refuse_if_queued(directory)
    todo = select_jobs(directory, tags, args.force)
    if not todo:
        print(f"all {len(tags)} jobs of {program.JOB_LIST} are done: nothing to submit (--force submits them all)")
        return console.DONE
    limit = max_array_size()
    first = submit_array(args, directory, todo, limit, args.force)
    if not args.wait:
        return console.DONE
    try:
        return wait_rounds(args, directory, first, limit)
    except KeyboardInterrupt:
        say("interrupted: the array stays queued; 'ionmbe-submit --status' shows how far it is")
        return console.INTERRUPTED


def wait_rounds(args: argparse.Namespace, directory: str, current: Round, limit: int) -> int:
    """Waits for the array; while jobs are not done and retries are left,
    submits those again, except those that failed the same way (the same
    engine error) in two rounds. One line per round; exit status 1 when
    jobs are left not done."""
    errors_before: dict[str, tuple[str | None, int | None]] = {}
    given_up: list[str] = []
    for retry in range(args.retries + 1):
        if not wait_for_array(directory, current, args.wait_timeout):
            say(
                f"squeue did not answer for {args.wait_timeout:g} s (--wait-timeout): stopped waiting for job "
                f"array {current.array}, which may still run; 'ionmbe-submit --status' shows how far it is"
            )
            return console.FAILED
        failed = [t for t in current.todo if not jobs.log_done(directory, t)]
        errors = {t: failure(os.path.join(directory, t + ".log")) for t in failed}
        given_up += [t for t in failed if failed_again(errors_before.get(t), errors[t])]
        again = [t for t in failed if t not in given_up] if retry < args.retries else []
        line = f"job array {current.array} ended: {len(current.todo) - len(failed)} of {len(current.todo)} jobs done"
        if not again:
            print(f"{line}, {len(failed)} failed" + (": " + " ".join(failed) if failed else ""), flush=True)
            break
        print(f"{line}, {len(failed)} failed, {len(again)} submitted again", flush=True)
        errors_before = errors
        try:
            current = submit_array(args, directory, again, limit, False)
        except Refused as e:  # the first round ran: its jobs are not done, not refused
            say(str(e))
            return console.FAILED
    if given_up:
        say("failed the same way in two rounds, not submitted again (see their logs): " + " ".join(given_up))
    if failed:
        for why, tags in lost_jobs(directory, failed, queued_tasks(directory), submitted_arrays(directory)).items():
            say(f"{why}: {shortened(tags)}")
    if failed or given_up:
        say(
            f"see the logs of the failed jobs and {task_output(current.array, '*')}; "
            "submitting again runs the jobs that are not done"
        )
        return console.FAILED
    return console.DONE


def failure(log: str) -> tuple[str | None, int | None]:
    """(the error the log ends with, when the log was last written)."""
    try:
        written: int | None = os.stat(log).st_mtime_ns
    except OSError:
        written = None
    return jobs.log_error(log), written


def failed_again(before: tuple[str | None, int | None] | None, now: tuple[str | None, int | None]) -> bool:
    """Whether a job failed with the same error as in the round before, in a
    log written anew: a task that ended before it reached the job (timed
    out, cancelled, out of memory), or a job killed before it wrote its log,
    leaves the log of the round before, and the job did not fail again."""
    return before is not None and now[0] is not None and now[0] == before[0] and now[1] != before[1]


def tasks_in_queue(arrays: list[Submitted], queued: dict[str, dict[int, str]]) -> dict[str, str]:
    """{tag: "pending" or "running"} of the jobs whose task is queued. A
    running task runs its jobs one after the other, and all of them count as
    running until it ends."""
    in_queue: dict[str, str] = {}
    for array, chunk, tags in arrays:
        for task, state in queued.get(array, {}).items():
            for tag in tags[task * chunk : (task + 1) * chunk]:
                if in_queue.get(tag) != "running":
                    in_queue[tag] = state
    return in_queue


def count_status(directory: str) -> dict[str, list[str]]:
    queued = queued_tasks(directory)
    return count_jobs(directory, queued, submitted_arrays(directory) if queued else [])


def count_jobs(
    directory: str, queued: dict[str, dict[int, str]] | None, arrays: list[Submitted]
) -> dict[str, list[str]]:
    """{state: [tags]} over the jobs of filename.dat, for the states done,
    failed, not started and, when squeue answers, pending and running.
    A job that is not done counts as pending or running while its task
    is queued."""
    tags = jobs.read_job_list(directory)
    states = ["done", "failed", "not started"] + (["pending", "running"] if queued is not None else [])
    counts: dict[str, list[str]] = {s: [] for s in states}
    in_queue = tasks_in_queue(arrays, queued or {})
    fingerprint = jobs.read_fingerprint(directory)
    for tag in tags:
        state = jobs.job_state(directory, tag, fingerprint)
        if state is not jobs.LogState.DONE and tag in in_queue:
            counts[in_queue[tag]].append(tag)
        else:  # a stale log is counted on a row of its own, when there is one
            counts.setdefault(state.value, []).append(tag)
    return counts


def shortened(tags: list[str], shown: int = 10) -> str:
    return " ".join(tags[:shown]) + (" ..." if len(tags) > shown else "")


def show_status(directory: str) -> int:
    queued, arrays = queued_tasks(directory), submitted_arrays(directory)
    counts = count_jobs(directory, queued, arrays)
    total = sum(len(t) for t in counts.values())
    lines = [f"jobs of {program.JOB_LIST}: {total}"]
    lines += [f"  {state:<12}{len(tags):>8}" for state, tags in counts.items()]
    if "pending" not in counts:
        lines.append("  (squeue did not answer: no pending or running jobs shown)")
    if counts["failed"]:
        lines.append("failed: " + shortened(counts["failed"]))
    if counts.get("stale"):
        lines.append("stale (the inputs changed since they were computed): " + shortened(counts["stale"]))
    not_done = [t for state, tags in counts.items() if state != "done" for t in tags]
    for why, tags in lost_jobs(directory, not_done, queued, arrays).items():
        lines.append(f"{why}: {shortened(tags)}")
    print("\n".join(lines))
    return console.DONE


def argument_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description=(
            f"Submit the energy jobs of {program.JOB_LIST} that are not done as one Slurm job "
            "array, or show how far the job set is."
        ),
        usage="%(prog)s --engine {gaussian,psi4} [options] [DIRECTORY ...] [-- SBATCH-OPTION ...]\n"
        "       %(prog)s --status [DIRECTORY ...]",
        epilog="Further sbatch options follow --; they are written into the batch script. "
        + console.docs_line("docs/running-jobs.md"),
    )
    console.add_version(p)
    p.add_argument(
        "directories",
        nargs="*",
        metavar="DIRECTORY",
        help=f"the directory of {program.JOB_LIST} (default: .); with several, the jobs of all of them in one "
        "array (each task within one directory), ionmbe's first run where there is no job list yet and, with "
        "--wait, its second where all jobs are done",
    )
    p.add_argument(
        "--isolated",
        action="store_true",
        help="also each residue alone, without point charges (isolated_ionNNN.gjf, written beside the jobs), "
        "for the binding energy of ionmbe-report; runs as with several directories",
    )
    p.add_argument(
        "--status", action="store_true", help="count the jobs done, failed, not started, pending and running"
    )
    p.add_argument(
        "--engine",
        choices=("gaussian", "psi4"),
        help=f"run each job with g09, as {program.JOB_LIST} lists it, or with ionmbe-psi4",
    )
    p.add_argument("--force", action="store_true", help="submit every job, also those already done")
    p.add_argument(
        "--chunk",
        type=int,
        metavar="K",
        help=f"jobs per array task (default: as few as keep the array within MaxArraySize and {TASK_CAP} tasks)",
    )
    p.add_argument("--throttle", type=int, metavar="M", help="run at most M tasks at once")
    p.add_argument("--partition", metavar="P")
    p.add_argument("--time", metavar="T", help="time limit of each task")
    p.add_argument(
        "--cpus-per-task",
        type=int,
        metavar="C",
        help="cores of each task (default: 6 for Gaussian, which the jobs ask for, 1 for Psi4)",
    )
    p.add_argument("--wait", action="store_true", help="wait for the array to end; exit status 1 when a job failed")
    p.add_argument(
        "--wait-timeout",
        type=float,
        default=WAIT_TIMEOUT,
        metavar="SECONDS",
        help=f"with --wait: how long squeue may stay silent (slurmctld restarting) before it gives up "
        f"(default {WAIT_TIMEOUT})",
    )
    p.add_argument(
        "--retries",
        type=int,
        default=0,
        metavar="N",
        help="with --wait: submit the jobs not done again, up to N times",
    )
    return p


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argument_parser()
    cut = argv.index("--") if "--" in argv else len(argv)
    args = p.parse_args(argv[:cut])
    args.sbatch = argv[cut + 1 :]
    for name in ("chunk", "throttle", "cpus_per_task"):
        if getattr(args, name) is not None and getattr(args, name) < 1:
            p.error(f"--{name.replace('_', '-')} needs a number of at least 1")
    if args.retries < 0 or args.wait_timeout <= 0:
        p.error("--retries needs a number of at least 0, --wait-timeout a time above 0")
    if args.retries and not args.wait:
        p.error("--retries needs --wait")
    if args.status and args.engine:
        p.error("--status takes no --engine")
    if not args.status and not args.engine:
        p.error("--engine gaussian or --engine psi4 is needed to submit (or --status)")
    return args


def main(argv: list[str] | None = None, directory: str = ".") -> int:
    args = parse_args(sys.argv[1:] if argv is None else list(argv))
    if len(args.directories) > 1 or args.isolated:
        from . import submit_many

        args.directories = args.directories or [directory]
        return submit_many.main(args)
    directory = os.path.abspath(args.directories[0] if args.directories else directory)
    try:
        if not os.path.isdir(directory):
            raise Refused(f"{directory}: no such directory")
        return show_status(directory) if args.status else submit(args, directory)
    except Refused as e:
        say(str(e))
        return console.REFUSED
    except Failed as e:
        say(str(e))
        return console.FAILED
    except KeyboardInterrupt:
        return console.INTERRUPTED

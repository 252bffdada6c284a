"""The batch script of a Slurm job array of ionmbe's jobs: how its tasks
are cut from the jobs of the directories (each task a chunk of consecutive
jobs of one directory, balanced by their estimated time), its #SBATCH
options, what each task runs (Gaussian, or one ionmbe-psi4 --only process),
and reading back a script that was submitted.

One script serves one directory or many: it lists the directories, one
line per task naming its directory, first job and count, and the jobs. It
is written where the array is submitted from (the directory, or the common
parent of several) and renamed ionmbe-submit-ID.sh once Slurm gave it an
id; each task's output is ionmbe-submit-ID_TASK.out beside it. Each task
enters its directory and holds its lock shared (ionmbe_tools.lock: the
tasks of the array together, no whole-directory writer meanwhile), waiting
while a writer holds it.
"""
from __future__ import annotations

import heapq
import math
import os
import re
import shlex
import sys
from dataclasses import dataclass, field

from . import console, cost, lock, program, slurm
from .console import Refused
from .slurm import TASK_END, TASK_OUTPUT

# The commands that the batch script runs, by their paths here.
RUNNER = console.command_path("ionmbe-psi4")
JOBS_TOOL = console.command_path("ionmbe-jobs")
SCRIPT = "ionmbe-submit.sh"  # renamed ionmbe-submit-ID.sh once submitted
SCRIPT_OF_ARRAY = re.compile(r"ionmbe-submit-([0-9]+)\.sh")
JOB_NAME = "ionmbe"
# Tasks of one array when --chunk is not given: enough to spread the jobs
# over a cluster, few enough not to flood its scheduler.
TASK_CAP = 1000
# Gaussian jobs ask for six cores (%nproc=6); a Psi4 task runs one thread
# per core it is given.
DEFAULT_CPUS = {"gaussian": 6, "psi4": 1}


def script_of(array: str) -> str:
    return f"ionmbe-submit-{array}.sh"


def queued(where: str, lines: list[str] | None = None) -> slurm.Queued | None:
    """The queued tasks of the arrays submitted from where (whose scripts
    are there), from lines of slurm.queue() or squeue asked now, or None
    when squeue does not answer."""
    return slurm.queued_tasks(where, lambda array: os.path.isfile(os.path.join(where, script_of(array))), lines)


def queued_in(places: list[str]) -> dict[str, slurm.Queued | None]:
    """queued() of each of places, from one look at the queue."""
    lines = slurm.queue()
    return {where: None if lines is None else queued(where, lines) for where in dict.fromkeys(places)}


# ---------------------------------------------------------------- the tasks


@dataclass
class Task:
    """One task of an array: a chunk of the jobs of one directory."""

    directory: str
    tags: list[str]


@dataclass
class Array:
    """An array as its script lays it out: its id, chunk and tasks."""

    array: str
    chunk: int
    tasks: list[Task]

    def where(self, directory: str) -> dict[str, int]:
        """{tag: task} of the jobs of directory."""
        return {tag: n for n, t in enumerate(self.tasks) if t.directory == directory for tag in t.tags}


def _chunks(directory: str, tags: list[str], chunk: int) -> list[tuple[float, list[str]]]:
    """tags cut into chunks of chunk consecutive jobs (the last one fewer),
    so that no task holds the others up: by the estimated time of each job
    (ionmbe_tools.cost), the costliest job first joins the chunk with the
    least time so far that has room, and each chunk runs its jobs the
    costliest first. Jobs of one cost keep their order. [(time, chunk)]."""
    tasks = math.ceil(len(tags) / chunk)
    seconds = {t: cost.job_file_seconds(os.path.join(directory, t + ".gjf")) for t in tags}
    if len(set(seconds.values())) <= 1:  # nothing to balance: the jobs in their order
        return [(sum(seconds[t] for t in tags[n : n + chunk]), tags[n : n + chunk]) for n in range(0, len(tags), chunk)]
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
    return list(zip(totals, members))


def layout(todo: dict[str, list[str]], limit: int, chunk: int | None = None) -> tuple[int, list[Task]]:
    """(jobs per task, tasks) over the jobs todo of each directory: each task
    within one directory, at most limit tasks (MaxArraySize; and TASK_CAP
    without chunk). Slurm starts tasks in their order: the costliest full
    chunks first, the short ones last."""
    if limit < 1:
        raise Refused("this cluster takes no job arrays (MaxArraySize = 0)")
    total = sum(len(t) for t in todo.values())

    def count(size: int) -> int:
        return sum(math.ceil(len(t) / size) for t in todo.values())

    def least(cap: int) -> int:
        size = max(1, math.ceil(total / cap))
        while count(size) > cap:
            size += 1
        return size

    size = chunk or least(min(limit, TASK_CAP))
    if count(size) > limit:
        raise Refused(
            f"--chunk {size} makes {count(size)} tasks of {total} jobs, and this cluster takes "
            f"at most {limit} tasks in an array (MaxArraySize); use --chunk {least(limit)} or more"
        )
    chunks = [
        (len(tags) < size, -seconds, d, tags)
        for d, all_tags in todo.items()
        for seconds, tags in _chunks(d, all_tags, size)
    ]
    chunks.sort(key=lambda c: (c[0], c[1]))
    return size, [Task(d, tags) for _, _, d, tags in chunks]


# ---------------------------------------------------------------- the script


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
# fingerprint that stood beside its job file when it started; a job is not
# started while the directory holds no sealed job set.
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
    '    if g09 "$job.gjf"; then',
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
    'options=(--threads "${SLURM_CPUS_PER_TASK:-1}")',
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


def engine_lines(engine: str) -> tuple[list[str], list[str], str]:
    """(what runs the task's jobs, the variables it needs, how the comment names it)."""
    if engine == "gaussian":
        return GAUSSIAN_LOOP, [], f"Gaussian (g09 TAG.gjf, as {program.JOB_LIST} lists it)"
    return PSI4_RUN, [f"runner={shlex.quote(RUNNER)}"], "one ionmbe-psi4 --only TAG,TAG,... process"


# Each task enters its directory, holds it shared (waiting while a writer
# holds it whole) and takes its chunk of the jobs.
TASK_LINES = [
    'read -r d first count <<< "${tasks[SLURM_ARRAY_TASK_ID]}"',
    'cd "${directories[d]}" || { echo "ionmbe-submit: cannot enter ${directories[d]}"; exit 1; }',
    'echo "ionmbe-submit: directory ${directories[d]}"',
    f"if [ -L {lock.LOCK_FILE} ] || ! exec 9>>{lock.LOCK_FILE} || ! flock -s 9; then",
    f'    echo "ionmbe-submit: cannot lock ${{directories[d]}}/{lock.LOCK_FILE}"; exit 1',
    "fi",
    'mine=("${jobs[@]:first:count}")',
]


def render_script(root: str, chunk: int, tasks: list[Task], batch: Batch) -> str:
    """The batch script of an array submitted from root: the directories,
    one line per task (its directory, first job and count) and the jobs,
    then what a task runs. Each run of a task starts its output with a line
    naming the task, its node and the run, and ends it with TASK_END: a run
    without that line was cut short."""
    run, variables, runs_with = engine_lines(batch.engine)
    directories = list(dict.fromkeys(t.directory for t in tasks))
    index = {d: n for n, d in enumerate(directories)}
    rows, flat = [], []
    for t in tasks:
        rows.append(f'"{index[t.directory]} {len(flat)} {len(t.tags)}"')
        flat += t.tags
    lines = [
        "#!/bin/bash",
        f"# ionmbe-submit: {len(flat)} jobs of {len(directories)} directories in {len(tasks)} tasks of up to {chunk},",
        f"# each within one directory, run there with {runs_with}.",
        "# Each task runs its jobs in order"
        + (" (also those already done)," if batch.force else " (skipping those done),"),
        "# and fails when one of them is not done after it. sbatch runs it again;",
        "# Slurm requeues a task lost with its node.",
        *sbatch_options(root, len(tasks), batch),
        "",
        ': "${SLURM_ARRAY_TASK_ID:?is not set: submit this script with sbatch}"',
        f"chunk={chunk}",
        f"force={int(batch.force)}",
        *variables,
        f"python={shlex.quote(sys.executable or '/usr/bin/python3')}",
        f"jobs_tool={shlex.quote(JOBS_TOOL)}",
        "directories=(",
        *(shlex.quote(d) for d in directories),
        ")",
        "# directory, first job, jobs: one line per task",
        "tasks=(",
        *rows,
        ")",
        "jobs=(",
        *flat,
        ")",
        "",
        "# Whether a job is done, as ionmbe's tools all decide it.",
        'finished() { "$python" "$jobs_tool" done "$1"; }',
        'echo "ionmbe-submit: task $SLURM_ARRAY_TASK_ID of array ${SLURM_ARRAY_JOB_ID:-?} on '
        '${SLURMD_NODENAME:-$(hostname)}, run $((${SLURM_RESTART_COUNT:-0} + 1))"',
        *TASK_LINES,
        *run,
        f'echo "{TASK_END}"',
        "exit $status",
    ]
    return "\n".join(lines) + "\n"


def _block(lines: list[str], name: str) -> list[str]:
    first = lines.index(f"{name}=(") + 1
    return lines[first : lines.index(")", first)]


def read_script(array: str, text: str) -> Array:
    """The Array of a batch script that render_script wrote; ValueError (or
    IndexError, StopIteration) for one changed by hand so that it cannot be
    read."""
    lines = text.splitlines()
    chunk = next(int(line[len("chunk=") :]) for line in lines if line.startswith("chunk="))
    directories = [shlex.split(line)[0] for line in _block(lines, "directories")]
    flat = _block(lines, "jobs")
    tasks = []
    for row in _block(lines, "tasks"):
        d, first, count = (int(w) for w in row.strip('"').split())
        tasks.append(Task(directories[d], flat[first : first + count]))
    return Array(array, chunk, tasks)


def submitted_arrays(where: str) -> list[Array]:
    """The arrays submitted from where (their scripts), oldest first;
    scripts that cannot be read are left out (their tasks cannot be matched
    to jobs)."""
    try:
        names = os.listdir(where)
    except OSError:
        return []
    arrays = []
    for name in names:
        found = SCRIPT_OF_ARRAY.fullmatch(name)
        if not found:
            continue
        try:
            with open(os.path.join(where, name)) as f:
                arrays.append(read_script(found.group(1), f.read()))
        except (OSError, ValueError, StopIteration, IndexError):
            continue
    return sorted(arrays, key=lambda a: int(a.array))

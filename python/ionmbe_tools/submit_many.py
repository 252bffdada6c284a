"""ionmbe-submit DIRECTORY...: the jobs of many job directories (the frames
of a study) as one Slurm job array, and how far the set is.

ionmbe's first run is made in each directory that has no job list yet.
The jobs not done of every directory then go into one array; each task
runs a chunk of consecutive jobs of one directory, in that directory, as
a task of one directory does (Gaussian, or one ionmbe-psi4 --only
process). With --isolated, each residue alone (isolated_ionNNN.gjf,
written beside the jobs, see ionmbe_tools.isolated) joins the jobs.

The set's batch script and its tasks' outputs are kept in the directory
that holds the directories (their common parent): ionmbe-submit-set-ID.sh
and ionmbe-submit-set-ID_TASK.out. --status and --wait read them there.
With --wait, ionmbe's second run is made in each directory whose jobs are
all done, so that ionmbe-report can read out.data.
"""
from __future__ import annotations

import argparse
import math
import os
import re
import shlex
import sys
import time
from dataclasses import dataclass, field

from . import console, isolated, jobs, program
from . import submit as single
from .console import Failed, Refused

SCRIPT = "ionmbe-submit-set.sh"  # renamed ionmbe-submit-set-ID.sh once submitted
SCRIPT_OF_ARRAY = re.compile(r"ionmbe-submit-set-([0-9]+)\.sh")
TASK_OUTPUT = "ionmbe-submit-set-%A_%a.out"


def script_of(array: str) -> str:
    return f"ionmbe-submit-set-{array}.sh"


def task_output(array: str, task: str) -> str:
    return TASK_OUTPUT.replace("%A", array).replace("%a", task)


# ---------------------------------------------------------------- the set


@dataclass
class Task:
    """One task of a set's array: a chunk of the jobs of one directory."""

    directory: str
    tags: list[str]


@dataclass
class SetArray:
    """A submitted array of the set: its id, its chunk and its tasks."""

    array: str
    chunk: int
    tasks: list[Task]

    def of(self, directory: str) -> tuple[list[int], list[str]]:
        """(the task ids of directory, its tags in task order)."""
        ids = [n for n, t in enumerate(self.tasks) if t.directory == directory]
        return ids, [tag for n in ids for tag in self.tasks[n].tags]


def root_of(directories: list[str]) -> str:
    """Where the set's script and outputs go: the directories' common parent."""
    common = os.path.commonpath(directories)
    return os.path.dirname(common) if common in directories else common


def chunked(todo: dict[str, list[str]], limit: int, chunk: int | None) -> tuple[int, list[Task]]:
    """(jobs per task, tasks) over the jobs todo of each directory: each task
    within one directory, at most limit tasks (and TASK_CAP without --chunk)."""
    total = sum(len(t) for t in todo.values())
    cap = min(limit, single.TASK_CAP)
    size = chunk or max(1, math.ceil(total / cap))

    def count(size: int) -> int:
        return sum(math.ceil(len(t) / size) for t in todo.values())

    while chunk is None and count(size) > cap:
        size += 1
    if count(size) > limit:
        raise Refused(
            f"--chunk {size} makes {count(size)} tasks of {total} jobs in {len(todo)} directories, and this "
            f"cluster takes at most {limit} tasks in an array (MaxArraySize); use a larger --chunk"
        )
    tasks = [Task(d, tags[n : n + size]) for d, tags in todo.items() for n in range(0, len(tags), size)]
    return size, tasks


# ---------------------------------------------------------------- the batch script

TASK_LINES = [
    'read -r d first count <<< "${tasks[SLURM_ARRAY_TASK_ID]}"',
    'cd "${directories[d]}" || { echo "ionmbe-submit: cannot enter ${directories[d]}"; exit 1; }',
    'echo "ionmbe-submit: directory ${directories[d]}"',
    'mine=("${jobs[@]:first:count}")',
]


def render_script(root: str, chunk: int, tasks: list[Task], batch: single.Batch) -> str:
    """The batch script of the set: the directories, one line per task (its
    directory, first job and count) and the jobs, then what a task of one
    directory runs."""
    run, variables, runs_with = single.engine_lines(batch.engine)
    directories = list(dict.fromkeys(t.directory for t in tasks))
    index = {d: n for n, d in enumerate(directories)}
    rows, flat = [], []
    for t in tasks:
        rows.append(f'"{index[t.directory]} {len(flat)} {len(t.tags)}"')
        flat += t.tags
    options = [line.replace(single.TASK_OUTPUT, TASK_OUTPUT) for line in single.sbatch_options(root, len(tasks), batch)]
    lines = [
        "#!/bin/bash",
        f"# ionmbe-submit: {len(flat)} jobs of {len(directories)} directories in {len(tasks)} tasks of up to "
        f"{chunk},",
        f"# each within one directory, run there with {runs_with}.",
        "# Each task runs its jobs in order"
        + (" (also those already done)," if batch.force else " (skipping those done),"),
        "# and fails when one of them is not done after it. Slurm requeues a task lost with its node.",
        *options,
        "",
        ': "${SLURM_ARRAY_TASK_ID:?is not set: submit this script with sbatch}"',
        f"chunk={chunk}",
        f"force={int(batch.force)}",
        *variables,
        f"python={shlex.quote(sys.executable or '/usr/bin/python3')}",
        f"jobs_tool={shlex.quote(single.JOBS_TOOL)}",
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
        'finished() { "$python" "$jobs_tool" done "$1"; }',
        'echo "ionmbe-submit: task $SLURM_ARRAY_TASK_ID of array ${SLURM_ARRAY_JOB_ID:-?} on '
        '${SLURMD_NODENAME:-$(hostname)}, run $((${SLURM_RESTART_COUNT:-0} + 1))"',
        *TASK_LINES,
        *run,
        f'echo "{single.TASK_END}"',
        "exit $status",
    ]
    return "\n".join(lines) + "\n"


def _block(lines: list[str], name: str) -> list[str]:
    first = lines.index(f"{name}=(") + 1
    return lines[first : lines.index(")", first)]


def read_script(array: str, text: str) -> SetArray:
    """The SetArray of a batch script that render_script wrote."""
    lines = text.splitlines()
    chunk = next(int(line[len("chunk=") :]) for line in lines if line.startswith("chunk="))
    directories = [shlex.split(line)[0] for line in _block(lines, "directories")]
    flat = _block(lines, "jobs")
    tasks = []
    for row in _block(lines, "tasks"):
        d, first, count = (int(w) for w in row.strip('"').split())
        tasks.append(Task(directories[d], flat[first : first + count]))
    return SetArray(array, chunk, tasks)


def submitted_arrays(root: str) -> list[SetArray]:
    """The set arrays submitted from root, oldest first."""
    arrays = []
    try:
        names = os.listdir(root)
    except OSError:
        return []
    for name in names:
        found = SCRIPT_OF_ARRAY.fullmatch(name)
        if not found:
            continue
        try:
            with open(os.path.join(root, name)) as f:
                arrays.append(read_script(found.group(1), f.read()))
        except (OSError, ValueError, StopIteration, IndexError):
            continue
    return sorted(arrays, key=lambda a: int(a.array))


def queued(root: str) -> dict[str, dict[int, str]] | None:
    return single.queued_tasks(root, script_of)


def submit_set(args: argparse.Namespace, root: str, todo: dict[str, list[str]], limit: int, force: bool) -> SetArray:
    chunk, tasks = chunked(todo, limit, args.chunk)
    cpus = args.cpus_per_task or single.DEFAULT_CPUS[args.engine]
    batch = single.Batch(args.engine, cpus, force, args.throttle, args.partition, args.time, args.sbatch)
    script = os.path.join(root, SCRIPT)
    try:
        console.write_atomically(script, render_script(root, chunk, tasks, batch))
    except OSError as e:
        raise Failed(f"{script}: cannot write the batch script ({e.strerror or e})")
    done = single.slurm("sbatch", "--parsable", script, cwd=root)
    if done is None:
        raise Refused("cannot run sbatch: it is not installed")
    answer = console.first_line_of(done.stdout)
    array = answer.split(";")[0]
    if done.returncode != 0 or not array.isdigit():
        raise Refused(
            f"sbatch did not submit {SCRIPT} (exit status {done.returncode}, "
            f"answer '{answer or console.first_line_of(done.stderr)}'); nothing was submitted"
        )
    os.replace(script, os.path.join(root, script_of(array)))
    count = sum(len(t) for t in todo.values())
    print(
        f"submitted job array {array}: {count} jobs of {len(todo)} directories in {len(tasks)} tasks of up to "
        f"{chunk} ({os.path.join(root, script_of(array))})",
        flush=True,
    )
    return SetArray(array, chunk, tasks)


# ---------------------------------------------------------------- the directories


@dataclass
class Directory:
    path: str
    tags: list[str] = field(default_factory=list)  # of filename.dat, and the isolated jobs
    problem: str | None = None


def prepare(directories: list[Directory], with_isolated: bool) -> None:
    """ionmbe's first run where there is no job list; the tags of each
    directory whose inputs are those of its jobs; its isolated jobs."""
    from .psi4_many import Directory as Run
    from .psi4_many import find_ionmbe, first_run

    without_list = [d for d in directories if not os.path.exists(os.path.join(d.path, program.JOB_LIST))]
    if without_list:
        ionmbe = find_ionmbe("ionmbe-submit")
        for d in without_list:
            run = Run(d.path)
            first_run(ionmbe, run)
            d.problem = run.problem
    for d in directories:
        if d.problem is None:
            jobs.check_inputs(d.path)
            d.tags = jobs.read_job_list(d.path)
            if with_isolated:
                d.tags += isolated.write_isolated_jobs(d.path, d.tags)


def second_runs(directories: list[Directory]) -> None:
    """ionmbe's second run in each directory whose jobs are all done."""
    from .psi4_many import Directory as Run
    from .psi4_many import find_ionmbe, second_run

    ready = [d for d in directories if d.problem is None and not jobs.not_done(d.path, single.PROG, d.tags)]
    if not ready:
        return
    ionmbe = find_ionmbe("ionmbe-submit")
    for d in ready:
        run = Run(d.path)
        second_run(ionmbe, run)
        d.problem = run.problem


# ---------------------------------------------------------------- submitting and waiting


def refuse_if_queued(root: str, directories: list[Directory]) -> None:
    for where in [root] + [d.path for d in directories]:
        found = single.queued_tasks(where) if where != root else queued(root)
        if found:
            array = min(found, key=int)
            raise Refused(
                f"job array {array} of {where} is still queued: wait for it, or cancel it with "
                f"'scancel {array}', then submit again"
            )


def submit(args: argparse.Namespace) -> int:
    directories = [Directory(p) for p in args.directories]
    missing = [d.path for d in directories if not os.path.isdir(d.path)]
    if missing:
        raise Refused(f"{missing[0]}: no such directory")
    root = root_of([d.path for d in directories])
    refuse_if_queued(root, directories)
    prepare(directories, args.isolated)
    todo = {}
    for d in directories:
        if d.problem is None:
            left = jobs.not_done(d.path, single.PROG, d.tags, args.force)
            if left:
                todo[d.path] = left
    status = console.DONE
    if todo:
        limit = single.max_array_size()
        current = submit_set(args, root, todo, limit, args.force)
        if args.wait:
            status = wait_rounds(args, root, current, limit)
    else:
        print(f"every job of the {len(directories)} directories is done: nothing to submit")
    if args.wait or not todo:
        second_runs(directories)
    left = [d for d in directories if d.problem or (args.wait and jobs.not_done(d.path, single.PROG, d.tags))]
    for d in left:
        single.say(f"{d.path}: {d.problem or 'jobs not done (ionmbe-submit --status)'}")
    if left:
        single.say(f"{len(directories) - len(left)} of {len(directories)} directories finished")
        return console.FAILED
    return status


def counts(current: SetArray, tasks: dict[int, str], seen: dict[str, single.Seen]) -> dict[str, int]:
    c = dict.fromkeys(("done", "failed", "running", "pending"), 0)
    for n, task in enumerate(current.tasks):
        for tag in task.tags:
            if seen.setdefault(task.directory, single.Seen()).is_done(task.directory, tag):
                c["done"] += 1
            else:
                c[tasks.get(n, "failed")] += 1
    return c


def wait_for(root: str, current: SetArray, timeout: float) -> bool:
    """As single.wait_for_array, over the jobs of every directory."""
    progress, away, seen = single.WaitProgress(), None, {}
    try:
        while True:
            found, now = queued(root), time.monotonic()
            if found is None:
                if away is None:
                    away = now
                    progress.note(f"squeue is not answering: still waiting for job array {current.array}")
                elif now - away > timeout:
                    return False
            else:
                away = None
                tasks = found.get(current.array, {})
                c = counts(current, tasks, seen)
                progress.show(f"job array {current.array}: " + ", ".join(f"{n} {s}" for s, n in c.items()))
                if not tasks:
                    return True
            time.sleep(single.POLL_SECONDS)
    finally:
        progress.finish()


def wait_rounds(args: argparse.Namespace, root: str, current: SetArray, limit: int) -> int:
    """As single.wait_rounds: the jobs not done go again, up to --retries
    times, but those that failed the same way twice."""
    errors_before: dict[tuple[str, str], tuple[str | None, int | None]] = {}
    given_up: list[tuple[str, str]] = []
    failed: list[tuple[str, str]] = []
    for retry in range(args.retries + 1):
        if not wait_for(root, current, args.wait_timeout):
            single.say(f"squeue did not answer for {args.wait_timeout:g} s: stopped waiting for {current.array}")
            return console.FAILED
        all_jobs = [(t.directory, tag) for t in current.tasks for tag in t.tags]
        failed = [(d, tag) for d, tag in all_jobs if not jobs.log_done(d, tag)]
        errors = {j: single.failure(os.path.join(j[0], j[1] + ".log")) for j in failed}
        given_up += [j for j in failed if single.failed_again(errors_before.get(j), errors[j])]
        again = [j for j in failed if j not in given_up] if retry < args.retries else []
        line = f"job array {current.array} ended: {len(all_jobs) - len(failed)} of {len(all_jobs)} jobs done"
        if not again:
            print(f"{line}, {len(failed)} failed", flush=True)
            break
        print(f"{line}, {len(failed)} failed, {len(again)} submitted again", flush=True)
        errors_before = errors
        todo: dict[str, list[str]] = {}
        for d, tag in again:
            todo.setdefault(d, []).append(tag)
        current = submit_set(args, root, todo, limit, False)
    if given_up:
        single.say(
            "failed the same way in two rounds, not submitted again: " + " ".join(f"{d}/{t}" for d, t in given_up)
        )
    return console.FAILED if failed else console.DONE


# ---------------------------------------------------------------- --status


def directory_line(
    path: str, tags: list[str], found: dict[str, dict[int, str]] | None, arrays: list[SetArray], root: str
) -> tuple[int, str | None]:
    """(jobs not done, one line for a directory that is not done: its
    counts, the failed jobs and those of lost tasks; None when every job
    is done)."""
    own_queued = single.queued_tasks(path)
    virtual_queued = dict(own_queued or {})
    virtual_arrays = single.submitted_arrays(path) if own_queued else []
    where: dict[str, tuple[str, int]] = {}
    for a in arrays:
        ids, listed = a.of(path)
        if not ids:
            continue
        virtual_arrays.append((a.array, a.chunk, listed))
        queued_here = (found or {}).get(a.array, {})
        virtual_queued[a.array] = {k: queued_here[n] for k, n in enumerate(ids) if n in queued_here}
        for n in ids:
            for tag in a.tasks[n].tags:
                where[tag] = (a.array, n)
    in_queue = single.tasks_in_queue(virtual_arrays, virtual_queued)
    fingerprint = jobs.read_fingerprint(path)
    c: dict[str, list[str]] = {}
    for tag in tags:
        state = jobs.job_state(path, tag, fingerprint)
        key = in_queue[tag] if state is not jobs.LogState.DONE and tag in in_queue else state.value
        c.setdefault(key, []).append(tag)
    not_done = [t for s, ts in c.items() if s != "done" for t in ts]
    if not not_done:
        return 0, None
    parts = [f"{len(ts)} {s}" for s, ts in sorted(c.items()) if s != "done"]
    line = f"{path}: {len(not_done)} of {len(tags)} jobs not done ({', '.join(parts)})"
    if c.get("failed"):
        line += "; failed: " + single.shortened(c["failed"])
    records = {a: single.task_records(a) for a in {where[t][0] for t in not_done if t in where}} if found else {}
    lost: dict[str, list[str]] = {}
    for tag in not_done:
        if tag in where:
            array, task = where[tag]
            why = single.why_lost(root, array, task, (records.get(array) or {}).get(task), found, task_output)
            if why:
                lost.setdefault(why, []).append(tag)
    for why, ts in lost.items():
        line += f"; {why}: {single.shortened(ts)}"
    return len(not_done), line


def status(args: argparse.Namespace) -> int:
    directories = [Directory(p) for p in args.directories]
    root = root_of([d.path for d in directories])
    found, arrays = queued(root), submitted_arrays(root)
    lines, total, done = [], 0, 0
    for d in directories:
        if not os.path.exists(os.path.join(d.path, program.JOB_LIST)):
            lines.append(f"{d.path}: no {program.JOB_LIST} yet (ionmbe's first run has not been made)")
            continue
        tags = jobs.read_job_list(d.path)
        tags += [t for t in map(isolated.isolated_tag, tags) if os.path.exists(os.path.join(d.path, t + ".gjf"))]
        left, line = directory_line(d.path, tags, found, arrays, root)
        total, done = total + len(tags), done + len(tags) - left
        if line:
            lines.append(line)
    finished = len(directories) - len(lines)
    print(f"{len(directories)} directories, {finished} with every job done; jobs: {done} of {total} done")
    if found is None:
        print("(squeue did not answer: no pending or running jobs shown)")
    for line in lines:
        print(line)
    return console.DONE


def main(args: argparse.Namespace) -> int:
    args.directories = [os.path.abspath(d) for d in args.directories]
    try:
        return status(args) if args.status else submit(args)
    except Refused as e:
        single.say(str(e))
        return console.REFUSED
    except Failed as e:
        single.say(str(e))
        return console.FAILED
    except KeyboardInterrupt:
        single.say("interrupted: the array stays queued; 'ionmbe-submit --status DIRECTORY...' shows how far it is")
        return console.INTERRUPTED

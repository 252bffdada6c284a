"""How far the job sets of job directories are (ionmbe-submit --status):
each job done, failed, not started or stale by its log; pending or running
while its task of an array submitted for it is queued; and the jobs whose
task was lost, with the reason. One directory is shown as a table, several
as one line for the set and one per directory that is not done."""
from __future__ import annotations

import os

from . import batch, console, directories, isolated, joblist, program, slurm
from .logs import LogState
from .batch import Array
from .console import Refused
from .directories import Directory

Job = tuple[str, str]  # (directory, tag)
Source = tuple[str, Array]  # where an array was submitted from, and the array


def sources(places: list[str]) -> list[Source]:
    """The arrays submitted from each of places, oldest first, each once."""
    found: dict[str, Source] = {}
    for where in dict.fromkeys(places):
        for array in batch.submitted_arrays(where):
            found.setdefault(array.array, (where, array))
    return sorted(found.values(), key=lambda s: int(s[1].array))


def lost_jobs(root: str, jobs: list[Job], queued: slurm.Queued | None, arrays: list[Array]) -> dict[str, list[Job]]:
    """{why: jobs} of the jobs whose task, in the newest of the arrays of
    root that holds them, was lost."""
    return lost_of(jobs, [(root, a) for a in arrays], {root: queued})


def lost_of(jobs: list[Job], arrays: list[Source], queued: dict[str, slurm.Queued | None]) -> dict[str, list[Job]]:
    """{why: jobs} of the jobs whose task (in the newest of the arrays that
    holds them) was lost; nothing is said while squeue does not answer."""
    where: dict[Job, tuple[str, str, int]] = {}
    for place, array in arrays:
        for n, task in enumerate(array.tasks):
            for tag in task.tags:
                where[(task.directory, tag)] = (place, array.array, n)
    tasks: dict[tuple[str, str, int], list[Job]] = {}
    for job in jobs:
        if job in where:
            tasks.setdefault(where[job], []).append(job)
    records = {array: slurm.task_records(array) for place, array, _ in tasks if queued.get(place) is not None}
    lost: dict[str, list[Job]] = {}
    for (place, array, task), held in sorted(tasks.items(), key=lambda item: (int(item[0][1]), item[0][2])):
        why = slurm.why_lost(place, array, task, (records.get(array) or {}).get(task), queued.get(place))
        if why:
            lost.setdefault(why, []).extend(held)
    return lost


def in_queue(path: str, arrays: list[Source], queued: dict[str, slurm.Queued | None]) -> dict[str, str]:
    """{tag: "pending" or "running"} of the jobs of path whose task is
    queued. A running task runs its jobs one after the other, and all of
    them count as running until it ends."""
    states: dict[str, str] = {}
    for place, array in arrays:
        for n, state in ((queued.get(place) or {}).get(array.array) or {}).items():
            task = array.tasks[n] if n < len(array.tasks) else None
            if task is None or task.directory != path:
                continue
            for tag in task.tags:
                if states.get(tag) != "running":
                    states[tag] = state
    return states


def tags_of(d: Directory) -> list[str]:
    """The jobs of the directory: of filename.dat, and the isolated jobs
    written beside them."""
    written = [isolated.isolated_tag(t) for t in d.tags if "-" not in t]
    return d.tags + [t for t in written if os.path.exists(os.path.join(d.path, t + ".gjf"))]


def count_jobs(d: Directory, arrays: list[Source], queued: dict[str, slurm.Queued | None]) -> dict[str, list[str]]:
    """{state: [tags]} over the jobs of the directory, for the states done,
    failed, not started and, when squeue answers, pending and running (and
    stale, when there are such logs). A job that is not done counts as
    pending or running while its task is queued."""
    answered = all(q is not None for q in queued.values())
    states = ["done", "failed", "not started"] + (["pending", "running"] if answered else [])
    counts: dict[str, list[str]] = {s: [] for s in states}
    waiting = in_queue(d.path, arrays, queued)
    for tag in tags_of(d):
        state = joblist.job_state(d.path, tag, d.fingerprint)
        if state is not LogState.DONE and tag in waiting:
            counts[waiting[tag]].append(tag)
        else:
            counts.setdefault(state.value, []).append(tag)
    return counts


def shortened(tags: list[str], shown: int = 10) -> str:
    return " ".join(tags[:shown]) + (" ..." if len(tags) > shown else "")


def unsealed(d: Directory) -> str | None:
    """Why the directory has no job set to count, or None; reads its set."""
    if directories.fresh(d):
        return f"no {program.JOB_LIST} yet (ionmbe's first run has not been made): {joblist.RUN_IONMBE}"
    try:
        d.read_set()
    except Refused as e:
        return str(e).removeprefix(f"{d.path}: ")
    return None


def table(d: Directory, arrays: list[Source], queued: dict[str, slurm.Queued | None]) -> list[str]:
    counts = count_jobs(d, arrays, queued)
    total = sum(len(t) for t in counts.values())
    lines = [f"jobs of {program.JOB_LIST}: {total}"]
    lines += [f"  {state:<12}{len(tags):>8}" for state, tags in counts.items()]
    if "pending" not in counts:
        lines.append("  (squeue did not answer: no pending or running jobs shown)")
    if counts["failed"]:
        lines.append("failed: " + shortened(counts["failed"]))
    if counts.get("stale"):
        lines.append("stale (not computed from the job set of fingerprint.dat): " + shortened(counts["stale"]))
    not_done = [(d.path, t) for state, tags in counts.items() if state != "done" for t in tags]
    for why, jobs in lost_of(not_done, arrays, queued).items():
        lines.append(f"{why}: {shortened([t for _, t in jobs])}")
    return lines


def directory_line(
    d: Directory, arrays: list[Source], queued: dict[str, slurm.Queued | None]
) -> tuple[int, int, str | None]:
    """(jobs, jobs not done, one line for a directory that is not done: its
    counts, the failed jobs and those of lost tasks; None when every job is
    done)."""
    counts = count_jobs(d, arrays, queued)
    total = sum(len(t) for t in counts.values())
    not_done = [t for s, ts in counts.items() if s != "done" for t in ts]
    if not not_done:
        return total, 0, None
    parts = [f"{len(ts)} {s}" for s, ts in sorted(counts.items()) if s != "done" and ts]
    line = f"{d.path}: {len(not_done)} of {total} jobs not done ({', '.join(parts)})"
    if counts.get("failed"):
        line += "; failed: " + shortened(counts["failed"])
    for why, jobs in lost_of([(d.path, t) for t in not_done], arrays, queued).items():
        line += f"; {why}: {shortened([t for _, t in jobs])}"
    return total, len(not_done), line


def show(paths: list[str], root: str) -> int:
    given = directories.given(paths)
    places = [root] + [d.path for d in given]
    arrays = sources(places)
    queued = batch.queued_in(places)
    if len(given) == 1:
        why = unsealed(given[0])
        if why:
            raise Refused(f"{given[0].path}: {why}")
        print("\n".join(table(given[0], arrays, queued)))
        return console.DONE
    lines, total, done = [], 0, 0
    for d in given:
        why = unsealed(d)
        if why:
            lines.append(f"{d.path}: {why}")
            continue
        jobs, left, line = directory_line(d, arrays, queued)
        total, done = total + jobs, done + jobs - left
        if line:
            lines.append(line)
    finished = len(given) - len(lines)
    print(f"{len(given)} directories, {finished} with every job done; jobs: {done} of {total} done")
    if any(q is None for q in queued.values()):
        print("(squeue did not answer: no pending or running jobs shown)")
    for line in lines:
        print(line)
    return console.DONE

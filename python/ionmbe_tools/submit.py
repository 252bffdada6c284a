"""Submitting the energy jobs of job directories as one Slurm job array,
and waiting for it (ionmbe-submit).

A submission takes the jobs of filename.dat of each directory whose log is
not done (all of them with force), with ionmbe's first run in each fresh
directory and, with isolated, each residue alone (ionmbe_tools.isolated);
lays them out in tasks (ionmbe_tools.batch), writes the batch script where
the array is submitted from (the directory, or the directories' common
parent), submits it with sbatch and renames it after the job id. Jobs
without atoms (a residue number that no atom carries) are never submitted:
their logs are written here. The directories are held whole
(ionmbe_tools.lock) while this is done, and again for ionmbe's second run.

Slurm requeues a task lost with its node; a task skips the jobs done, so it
is safe to run twice, and a half-written log is not done, so its job runs
again.
"""
from __future__ import annotations

import contextlib
import dataclasses
import os
import time
from collections.abc import Callable
from dataclasses import dataclass, field

from . import batch, console, directories, isolated, joblist, lock, logs, program, slurm, status
from .batch import Array
from .console import Failed, Refused
from .directories import Directory

PROG = "ionmbe-submit"
POLL_SECONDS = 2
WAIT_TIMEOUT = 3600  # seconds that --wait waits for squeue to answer again
Job = tuple[str, str]  # (directory, tag)


@dataclass
class Request:
    """What the command line asks of a submission."""

    batch: batch.Batch
    chunk: int | None = None
    isolated: bool = False
    wait: bool = False
    wait_timeout: float = WAIT_TIMEOUT
    retries: int = 0


def say(message: str) -> None:
    console.say(PROG, message)


def root_of(paths: list[str]) -> str:
    """Where an array's script and outputs go: the one directory, or the
    common parent of several."""
    if len(set(paths)) == 1:
        return paths[0]
    common = os.path.commonpath(paths)
    return os.path.dirname(common) if common in paths else common


def refuse_if_queued(places: list[str]) -> None:
    """A second array would run the same jobs at the same time."""
    for where, found in batch.queued_in(places).items():
        if found:
            array, tasks = min(found.items(), key=lambda item: int(item[0]))
            raise Refused(
                f"job array {array} of {where} is still queued (pending or running tasks: {len(tasks)}): "
                f"wait for it, or cancel it with 'scancel {array}', then submit again"
            )


def run_sbatch(root: str, text: str, release: Callable[[], object]) -> str:
    """Writes the script text into root, releases the directories (the
    tasks hold them shared: Slurm may start them at once), submits it and
    renames it after the array's id, which it returns."""
    script = os.path.join(root, batch.SCRIPT)
    try:
        console.write_atomically(script, text)
    except OSError as e:
        raise Failed(f"{script}: cannot write the batch script ({e.strerror or e})")
    release()
    done = slurm.slurm("sbatch", "--parsable", script, cwd=root)
    if done is None:
        raise Refused("cannot run sbatch: it is not installed")
    answer = console.first_line_of(done.stdout)
    array = answer.split(";")[0]  # "ID" or "ID;CLUSTER"
    if done.returncode != 0 or not array.isdigit():
        raise Refused(
            f"sbatch did not submit {batch.SCRIPT} (exit status {done.returncode}, "
            f"answer '{answer or console.first_line_of(done.stderr)}'); nothing was submitted"
        )
    # sbatch has read the script: it runs as it was, whatever its name now
    os.replace(script, os.path.join(root, batch.script_of(array)))
    return array


def submit_array(
    request: Request,
    root: str,
    todo: dict[str, list[str]],
    limit: int,
    force: bool,
    release: Callable[[], object] = lambda: None,
) -> Array:
    chunk, tasks = batch.layout(todo, limit, request.chunk)
    the_batch = dataclasses.replace(request.batch, force=force)
    array = run_sbatch(root, batch.render_script(root, chunk, tasks, the_batch), release)
    count = sum(len(t) for t in todo.values())
    where = batch.script_of(array) if len(todo) == 1 and root in todo else os.path.join(root, batch.script_of(array))
    of = f" of {len(todo)} directories" if len(todo) > 1 else ""
    print(f"submitted job array {array}: {count} jobs{of} in {len(tasks)} tasks of up to {chunk} ({where})", flush=True)
    return Array(array, chunk, tasks)


# ---------------------------------------------------------------- waiting


class WaitProgress(console.StatusLine):
    """One line per change of the counts, on stderr: in place on a
    terminal, a line of its own otherwise."""

    def show(self, line: str) -> None:
        if line != self.last:
            super().show(line)

    def note(self, message: str) -> None:
        super().note(f"{PROG}: {message}")


@dataclass
class Seen:
    """What the polls of an array have seen of its logs: those done (a done
    log stays done) and the size and time of those not done, which are not
    read again until they change."""

    done: set[Job] = field(default_factory=set)
    not_done: dict[Job, tuple[int, int]] = field(default_factory=dict)

    def is_done(self, job: Job) -> bool:
        if job in self.done:
            return True
        log = os.path.join(job[0], job[1] + ".log")
        try:
            info = os.stat(log)
            written: tuple[int, int] | None = (info.st_size, info.st_mtime_ns)
        except OSError:
            written = None
        if written is not None and self.not_done.get(job) == written:
            return False
        if joblist.log_done(*job):  # a submitted job has atoms
            self.done.add(job)
            return True
        if written is not None:
            self.not_done[job] = written
        return False


def round_counts(current: Array, tasks: dict[int, str], seen: Seen) -> dict[str, int]:
    """{done, failed, running, pending: count} over the jobs of an array
    whose queued tasks are tasks."""
    counts = dict.fromkeys(("done", "failed", "running", "pending"), 0)
    for n, task in enumerate(current.tasks):
        for tag in task.tags:
            if seen.is_done((task.directory, tag)):
                counts["done"] += 1
            else:
                counts[tasks.get(n, "failed")] += 1
    return counts


def wait_for_array(root: str, current: Array, timeout: float) -> bool:
    """Waits until squeue no longer lists the array, showing the counts as
    they change. While squeue does not answer (slurmctld restarting), it
    waits on, up to timeout seconds at a time: an array is never taken for
    ended because the controller was away. False when it gave up."""
    progress, away, seen = WaitProgress(), None, Seen()
    try:
        while True:
            found, now = batch.queued(root), time.monotonic()
            if found is None:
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
                tasks = found.get(current.array, {})
                counts = round_counts(current, tasks, seen)
                progress.show(f"job array {current.array}: " + ", ".join(f"{n} {s}" for s, n in counts.items()))
                if not tasks:
                    return True
            time.sleep(POLL_SECONDS)
    finally:
        progress.finish()


def failure(log: str) -> tuple[str | None, int | None]:
    """(the error the log ends with, when the log was last written)."""
    try:
        written: int | None = os.stat(log).st_mtime_ns
    except OSError:
        written = None
    return logs.log_error(log), written


def failed_again(before: tuple[str | None, int | None] | None, now: tuple[str | None, int | None]) -> bool:
    """Whether a job failed with the same error as in the round before, in a
    log written anew: a task that ended before it reached the job (timed
    out, cancelled, out of memory), or a job killed before it wrote its log,
    leaves the log of the round before, and the job did not fail again."""
    return before is not None and now[0] is not None and now[0] == before[0] and now[1] != before[1]


def named(jobs: list[Job], several: bool) -> str:
    return " ".join(f"{d}/{t}" if several else t for d, t in jobs)


def wait_rounds(request: Request, root: str, current: Array, limit: int, several: bool) -> int:
    """Waits for the array; while jobs are not done and retries are left,
    submits those again, except those that failed the same way (the same
    engine error) in two rounds. One line per round; exit status 1 when
    jobs are left not done."""
    errors_before: dict[Job, tuple[str | None, int | None]] = {}
    given_up: list[Job] = []
    failed: list[Job] = []
    for retry in range(request.retries + 1):
        if not wait_for_array(root, current, request.wait_timeout):
            say(
                f"squeue did not answer for {request.wait_timeout:g} s (--wait-timeout): stopped waiting for job "
                f"array {current.array}, which may still run; 'ionmbe-submit --status' shows how far it is"
            )
            return console.FAILED
        submitted = [(t.directory, tag) for t in current.tasks for tag in t.tags]
        failed = [job for job in submitted if not joblist.log_done(*job)]
        errors = {job: failure(os.path.join(job[0], job[1] + ".log")) for job in failed}
        given_up += [job for job in failed if failed_again(errors_before.get(job), errors[job])]
        again = [job for job in failed if job not in given_up] if retry < request.retries else []
        line = f"job array {current.array} ended: {len(submitted) - len(failed)} of {len(submitted)} jobs done"
        if not again:
            print(f"{line}, {len(failed)} failed" + (": " + named(failed, several) if failed else ""), flush=True)
            break
        print(f"{line}, {len(failed)} failed, {len(again)} submitted again", flush=True)
        errors_before = errors
        todo: dict[str, list[str]] = {}
        for d, tag in again:
            todo.setdefault(d, []).append(tag)
        try:
            current = submit_array(request, root, todo, limit, False)
        except Refused as e:  # the first round ran: its jobs are not done, not refused
            say(str(e))
            return console.FAILED
    if given_up:
        say("failed the same way in two rounds, not submitted again (see their logs): " + named(given_up, several))
    if failed or given_up:
        for why, jobs in status.lost_jobs(root, failed, batch.queued(root), batch.submitted_arrays(root)).items():
            say(f"{why}: {named(jobs, several)}")
        say(
            f"see the logs of the failed jobs and {slurm.task_output(current.array, '*')}; "
            "submitting again runs the jobs that are not done"
        )
        return console.FAILED
    return console.DONE


# ---------------------------------------------------------------- a submission


def prepare(ready: list[Directory], request: Request, force: bool) -> dict[str, list[str]]:
    """The job sets read, the isolated jobs written, the logs of the jobs
    without atoms written: {directory: the jobs to submit}."""
    todo = {}
    for d in ready:
        d.read_set()
        tags = d.tags + (isolated.write_isolated_jobs(d.path, d.tags) if request.isolated else [])
        left = joblist.not_done(d.path, PROG, tags, force)
        if left:
            todo[d.path] = left
    return todo


def second_runs(given: list[Directory], ran: bool) -> None:
    """ionmbe's second run in each directory whose jobs are all done, after
    new jobs or while out.data holds no complete report."""
    ready = [d for d in given if d.problem is None and d.fingerprint and not joblist.not_done(d.path, PROG, d.tags)]
    ready = [d for d in ready if ran or not directories.has_report(d)]
    if ready:
        ionmbe = console.find_ionmbe(PROG)
        for d in ready:
            directories.second_run(ionmbe, d)


def submit(paths: list[str], request: Request, force: bool) -> int:
    given = directories.given(paths)
    root = root_of([d.path for d in given])
    with contextlib.ExitStack() as stack:
        lock.held_all([d.path for d in given], PROG, stack)
        refuse_if_queued([root] + [d.path for d in given])
        directories.first_runs(given, PROG)
        todo = prepare([d for d in given if d.problem is None], request, force)
        current = None
        if todo:
            limit = slurm.max_array_size()
            current = submit_array(request, root, todo, limit, force, stack.close)
        elif len(given) == 1 and given[0].problem is None:
            tags = given[0].tags
            print(f"all {len(tags)} jobs of {program.JOB_LIST} are done: nothing to submit (--force submits them all)")
        elif not any(d.problem for d in given):
            print(f"every job of the {len(given)} directories is done: nothing to submit")
    status = console.DONE
    if current is not None and request.wait:
        try:
            status = wait_rounds(request, root, current, limit, len(given) > 1)
        except KeyboardInterrupt:
            say("interrupted: the array stays queued; 'ionmbe-submit --status' shows how far it is")
            return console.INTERRUPTED
    if request.wait or current is None:
        with contextlib.ExitStack() as stack:
            lock.held_all([d.path for d in given if d.problem is None], PROG, stack)
            second_runs(given, ran=current is not None)
    waited = request.wait and current is not None
    left = [d for d in given if d.problem or (waited and joblist.not_done(d.path, PROG, d.tags))]
    if len(given) > 1 or any(d.problem for d in given):
        for d in left:
            say(f"{d.path}: {d.problem or 'jobs not done (ionmbe-submit --status)'}")
        if left and len(given) > 1:
            say(f"{len(given) - len(left)} of {len(given)} directories finished")
    return console.FAILED if left else status

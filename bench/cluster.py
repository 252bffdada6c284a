"""bench/cluster: the cost of running the jobs through ionmbe-submit.

1. Orchestration at scale: a generated cluster of 200 residues (about 3400
   jobs, made as bench/report makes its cluster) submitted with
   `ionmbe-submit --engine gaussian --wait` (the chunk chosen by default) to
   a three-node Slurm in network namespaces (ionmbe_testkit.slurm_cluster),
   with a stub g09 that finishes at once: seconds from submission to all
   done, and per job, and the share of them that Slurm itself takes (an
   array of tasks that do nothing); then `ionmbe-submit --status` on that
   set. Needs root.
2. A Psi4 task: the batch task of K kf-water jobs (one ionmbe-psi4 process
   for the chunk), run here as Slurm would run it, against the same jobs in
   one `ionmbe-psi4 -j 1` process (target: within 1.1x), and against one
   process per job (how tasks ran before). Needs Psi4.

Prints the figures; judges nothing.

Usage: bench/cluster [--residues R] [--psi4-jobs K,K,...] [--repeat N]
                     [--no-slurm] [--no-psi4] [--dir ROOT] [--ionmbe PATH]
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time

import common  # bench/common.py, beside this one
import report  # bench/report.py, beside this one
from ionmbe_testkit import CLUSTER_STUBS as STUBS
from ionmbe_testkit import EXAMPLES, RUNNER, SUBMIT, slurm_cluster
from ionmbe_tools import joblist, program, submit

KF_WATER = os.path.join(EXAMPLES, "kf-water")


def timed(command: list[str], cwd: str, env: dict[str, str] | None = None) -> float:
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(
            f"{' '.join(command)} failed ({done.returncode}): {done.stdout[-2000:]}{done.stderr[-2000:]}"
        )
    return seconds


# ---------------------------------------------------------------- orchestration


def job_set(directory: str, ionmbe: str, residues: int, seed: int) -> list[str]:
    """ionmbe's first run on a generated cluster, as bench/report makes it."""
    import numpy as np

    radius = 12.2 * (residues / 200) ** (1 / 3)
    report.write_inputs(directory, report.cluster(residues, radius, np.random.default_rng(seed)))
    subprocess.run([ionmbe], cwd=directory, capture_output=True)  # stops at the first missing log
    return joblist.read_job_list(directory)


def orchestration(root: str, ionmbe: str, residues: int, seed: int, repeat: int) -> None:
    reason = slurm_cluster.missing()
    if reason:
        print(f"orchestration: skipped ({reason})")
        return
    work = os.path.join(root, "jobs")
    os.mkdir(work)
    tags = job_set(work, ionmbe, residues, seed)
    os.chmod(root, 0o755)  # munged runs as user munge
    with slurm_cluster.Cluster(os.path.join(root, "slurm"), nodes=3, cpus=2) as cluster:
        env = {**cluster.env, "PATH": STUBS + os.pathsep + cluster.env["PATH"]}
        command = [SUBMIT, "--engine", "gaussian", "--cpus-per-task", "1", "--wait"]
        seconds = timed(command, work, env)
        status = min(timed([SUBMIT, "--status"], work, env) for _ in range(repeat))
        with open(os.path.join(work, next(n for n in os.listdir(work) if n.endswith(".sh")))) as f:
            chunk, _ = submit.script_jobs(f.read())
        tasks = -(-len(tags) // chunk)
        per_task = slurm_task_seconds(cluster, root, min(tasks, 200))
    done = sum(joblist.is_done(work, t) for t in tags)
    print(
        f"orchestration: {len(tags)} jobs ({done} done) in {tasks} tasks of up to {chunk} on 3 nodes of 2 CPUs, "
        f"stub g09: {seconds:.1f} s from submission to all done, {1000 * seconds / len(tags):.1f} ms per job "
        f"({1000 * seconds * 6 / len(tags):.0f} ms of a CPU slot per job)"
    )
    own = seconds - per_task * tasks
    print(
        f"orchestration: Slurm alone runs a task of `true` in {1000 * per_task:.0f} ms here (an array of "
        f"{min(tasks, 200)}), so {per_task * tasks:.1f} s of the above is Slurm's; the rest, {own:.1f} s, "
        f"{1000 * own / len(tags):.1f} ms per job, is ionmbe-submit's tasks and waiting"
    )
    print(f"orchestration: ionmbe-submit --status on those {len(tags)} jobs: {status:.2f} s (best of {repeat})")


def slurm_task_seconds(cluster: slurm_cluster.Cluster, root: str, tasks: int) -> float:
    """Seconds per task of an array of tasks that do nothing: what Slurm itself
    takes to start and end a task on this cluster."""
    start = time.perf_counter()
    done = cluster.client(
        "sbatch", "--parsable", f"--array=0-{tasks - 1}", f"--chdir={root}", "-o", "/dev/null", "--wrap", "true"
    )
    if done.returncode != 0:
        raise RuntimeError(f"sbatch failed: {done.stderr}")
    cluster.wait_for(lambda: cluster.client("squeue", "-h").stdout.strip() == "", "the array of true", 3600)
    return (time.perf_counter() - start) / tasks


# ---------------------------------------------------------------- Psi4 task


def kf_water_jobs(directory: str, ionmbe: str, count: int) -> list[str]:
    """The first count jobs of the kf-water example, alone in directory."""
    for name in ("ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"):
        shutil.copy(os.path.join(KF_WATER, name), directory)
    subprocess.run([ionmbe], cwd=directory, capture_output=True)
    tags = joblist.read_job_list(directory)[:count]
    with open(os.path.join(directory, program.JOB_LIST), "w") as f:
        f.write("".join(joblist.job_list_line(t) + "\n" for t in tags))
    return tags


def psi4_task(root: str, ionmbe: str, count: int, repeat: int) -> None:
    directory = os.path.join(root, f"psi4-{count}")
    os.mkdir(directory)
    tags = kf_water_jobs(directory, ionmbe, count)
    script = os.path.join(directory, "task.sh")
    with open(script, "w") as f:
        f.write(submit.render_script(directory, tags, len(tags), 1, submit.Batch("psi4", 1, force=True)))
    task_env = {**os.environ, "SLURM_ARRAY_TASK_ID": "0", "SLURM_CPUS_PER_TASK": "1"}
    one_process = min(timed([RUNNER, "-j", "1", "--force"], directory) for _ in range(repeat))
    task = min(timed(["bash", script], directory, task_env) for _ in range(repeat))
    per_job = 0.0
    for tag in tags:
        per_job += timed([RUNNER, "--only", tag, "--force", "-j", "1"], directory)
    print(
        f"psi4 task of {len(tags)} kf-water jobs: {task:.1f} s as one batch task, {one_process:.1f} s in one "
        f"ionmbe-psi4 -j 1 process ({task / one_process:.2f}x, target 1.1x; best of {repeat}), "
        f"{per_job:.1f} s as one process per job"
    )


# ---------------------------------------------------------------- command


def main() -> int:
    p = argparse.ArgumentParser(prog="bench/cluster", description=__doc__.splitlines()[0])
    p.add_argument("--residues", type=int, default=200)
    p.add_argument("--psi4-jobs", default="8,32", help="the K of the Psi4 tasks timed (default 8,32)")
    p.add_argument("--repeat", type=int, default=3, help="best of N runs of --status and of the Psi4 runs")
    p.add_argument("--no-slurm", action="store_true", help="leave out the orchestration figures")
    p.add_argument("--no-psi4", action="store_true", help="leave out the Psi4 task figures")
    common.add_options(p, "the job sets", keep=False)
    args = p.parse_args()
    ionmbe = common.ionmbe_of(args)
    with common.work_root("cluster", args) as root:
        if not args.no_slurm:
            orchestration(root, ionmbe, args.residues, args.seed, args.repeat)
        if not args.no_psi4:
            for count in (int(k) for k in args.psi4_jobs.split(",")):
                psi4_task(root, ionmbe, count, args.repeat)
    return 0


if __name__ == "__main__":
    sys.exit(main())

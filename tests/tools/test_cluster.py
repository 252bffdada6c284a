"""ionmbe-submit on a real three-node Slurm (ionmbe_testkit/slurm_cluster.py)
whose nodes and controller fail while the jobs run:

1. Psi4 tasks of the kf-water example, a node killed while its tasks run
   and revived later: `--wait --retries 1` ends with every job done, and the
   report equals that of a local ionmbe-psi4 run;
2. a stub g09 that writes half a log, sleeps, then finishes: the half logs
   that a killed node leaves never count as done, and the rerun replaces
   them;
3. slurmctld killed and restarted while --wait waits: --wait says so,
   waits, and reports the array complete;
4. --status names the jobs of the lost tasks, from Slurm while it knows
   the array and from the logs once it has forgotten it.

Each test starts a cluster of its own and stops it, also when it fails.
Needs root, slurm-wlm, munge, iproute2, Psi4 and ionmbe ($IONMBE, default
build/ionmbe); without them the tests are skipped, unless
IONMBE_CLUSTER_REQUIRED=1 (as in CI)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_testkit import CLUSTER_STUBS, slurm_cluster
from ionmbe_tools import joblist
import tools_module
from tools_module import IONMBE, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_CLUSTER_REQUIRED") == "1"
STUBS = CLUSTER_STUBS
ALL_DONE = r"job array [0-9]+ ended: ([0-9]+) of \1 jobs done, 0 failed\n\Z"
# The stub g09 (cluster_stubs/), in tasks of four jobs on one CPU each.
STUB_TASKS = ("--engine", "gaussian", "--chunk", "4", "--cpus-per-task", "1")


def missing() -> str | None:
    return slurm_cluster.missing() or missing_ionmbe_or_psi4()


class ClusterTest(tools_module.SlurmRuns, unittest.TestCase):
    min_job_age = 300

    @classmethod
    def setUpClass(cls):
        need(missing(), REQUIRED)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ionmbe-cluster-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)  # munged runs as user munge
        self.cluster = slurm_cluster.Cluster(
            os.path.join(self.root, "slurm"), nodes=3, cpus=2, min_job_age=self.min_job_age
        )
        self.addCleanup(self.assertNothingLeft)
        self.addCleanup(self.cluster.stop)  # runs first, also on failure
        self.cluster.start()
        self.stub_dir = os.path.join(self.root, "stub")
        os.mkdir(self.stub_dir)
        self.env = {
            **self.cluster.env,
            "STUB_DIR": self.stub_dir,
            "PATH": STUBS + os.pathsep + self.cluster.env["PATH"],
        }

    # ------------------------------------------------------------ helpers

    def assertNothingLeft(self) -> None:
        """After stop: none of the cluster's namespaces, no daemon of it."""
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        self.assertEqual([ns for ns in listed.split() if ns in self.cluster.node_ns.values()], [])
        self.assertNotIn(self.cluster.controller_ns, listed.split())

    def jobdir(self, name: str) -> str:
        """A directory with the kf-water jobs, after ionmbe's first run."""
        path = self.workdir(name)
        self.assertNotEqual(self.run_tool(path, IONMBE).returncode, 0)  # stops at ion001.log
        return path

    def run_tool(self, directory: str, *command: str, **env) -> subprocess.CompletedProcess:
        return subprocess.run(
            command, cwd=directory, env={**self.env, **env}, capture_output=True, text=True, timeout=600
        )

    def start_submit(self, directory: str, *args: str, **env) -> subprocess.Popen:
        """ionmbe-submit in the background; its output goes to files."""
        out = open(os.path.join(self.root, "submit.out"), "w")
        err = open(os.path.join(self.root, "submit.err"), "w")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        process = subprocess.Popen(
            [tools_module.SUBMIT, *args], cwd=directory, env={**self.env, **env}, stdout=out, stderr=err, text=True
        )
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def finish_submit(self, process: subprocess.Popen, seconds: float = 400) -> tuple[int, str, str]:
        status = process.wait(seconds)
        with open(os.path.join(self.root, "submit.out")) as out, open(os.path.join(self.root, "submit.err")) as err:
            return status, out.read(), err.read()

    def submit_stderr(self) -> str:
        with open(os.path.join(self.root, "submit.err")) as f:
            return f.read()

    def tags(self, directory: str) -> list[str]:
        return joblist.read_job_list(directory)

    def wait_for_task_on(self, directory: str, node: str, what: str = "", seconds: float = 120) -> None:
        """Until a task running on node has written its first line and, when
        what is given, the text what into its output."""

        def started() -> bool:
            for name in os.listdir(directory):
                if name.startswith("ionmbe-submit-") and name.endswith(".out"):
                    with open(os.path.join(directory, name), errors="replace") as f:
                        text = f.read()
                    if f" on {node}," in text and what in text.split(f" on {node},", 1)[1]:
                        return True
            return False

        self.cluster.wait_for(started, f"a task to run on {node}", seconds)

    def wait_for_node(self, node: str, state: str, seconds: float = 60) -> None:
        self.cluster.wait_for(
            lambda: self.cluster.node_states().get(node, "").startswith(state), f"{node} to be {state}", seconds
        )

    def runs(self) -> list[tuple[str, str]]:
        """(tag, node) of every run of the stub g09, in order."""
        with open(os.path.join(self.stub_dir, "ran")) as f:
            return [tuple(line.split()) for line in f]


class LostNode(ClusterTest):
    def test_psi4_tasks_survive_a_lost_node_and_give_the_energies_of_a_local_run(self):
        local, batch = self.jobdir("local"), self.jobdir("batch")
        done = self.run_tool(local, tools_module.RUNNER, "-j", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.run_tool(local, IONMBE).returncode, 0)

        submit = self.start_submit(batch, "--engine", "psi4", "--chunk", "4", "--wait", "--retries", "1")
        self.wait_for_task_on(batch, "node2")
        self.cluster.kill_node(2)
        self.wait_for_node("node2", "down")
        self.cluster.revive_node(2)
        status, out, err = self.finish_submit(submit)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, ALL_DONE)
        self.assertEqual(self.run_tool(batch, IONMBE).returncode, 0)
        self.assertSameReport(os.path.join(local, "out.data"), os.path.join(batch, "out.data"))

    def test_half_logs_of_a_lost_node_are_rerun_and_never_count_as_done(self):
        batch = self.jobdir("batch")
        tags = self.tags(batch)
        submit = self.start_submit(batch, *STUB_TASKS, "--wait", "--retries", "1", STUB_G09_SLEEP="3")
        self.wait_for_task_on(batch, "node2", what="started")  # its stub g09 has written half a log
        self.cluster.kill_node(2)
        half = [t for t, node in self.runs() if node == "node2" and not joblist.is_done(batch, t)]
        self.assertTrue(half)
        counts, _ = self.status(batch)
        self.assertEqual(sum(counts.values()), len(tags))
        self.assertLessEqual(counts["done"], len(tags) - len(half))  # no half log counts as done
        status, out, err = self.finish_submit(submit)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, ALL_DONE)
        for tag in half:  # run again elsewhere, and its log is whole
            self.assertNotEqual([n for t, n in self.runs() if t == tag][-1], "node2", tag)
            with open(os.path.join(batch, tag + ".log")) as f:
                self.assertEqual(f.read().count("Entering Gaussian System"), 1, tag)
        self.assertEqual(self.status(batch)[0], {"done": 32, "failed": 0, "not started": 0, "pending": 0, "running": 0})
        self.assertEqual(self.run_tool(batch, IONMBE).returncode, 0)


class ControllerRestart(ClusterTest):
    def test_wait_survives_a_controller_restart(self):
        batch = self.jobdir("batch")
        submit = self.start_submit(batch, *STUB_TASKS, "--wait", "--wait-timeout", "120", STUB_G09_SLEEP="1")
        self.wait_for_task_on(batch, "node1", what="started")
        self.cluster.kill_controller()
        self.cluster.wait_for(lambda: "not answering" in self.submit_stderr(), "--wait to notice", 60)
        self.cluster.restart_controller()
        status, out, err = self.finish_submit(submit)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, ALL_DONE)
        self.assertIn("answers again", err)


class LostTasksNamed(ClusterTest):
    min_job_age = 5  # so that Slurm forgets the array within the test

    def test_status_names_the_jobs_of_lost_tasks_during_and_after(self):
        batch = self.jobdir("batch")
        done = self.run_tool(batch, tools_module.SUBMIT, *STUB_TASKS, "--", "--no-requeue", STUB_G09_SLEEP="2")
        self.assertEqual(done.returncode, 0, done.stderr)
        array = re.match(r"submitted job array ([0-9]+):", done.stdout).group(1)
        self.wait_for_task_on(batch, "node2", what="started")
        self.cluster.kill_node(2)
        self.cluster.wait_for(
            lambda: "NODE_FAIL" in self.cluster.client("squeue", "-h", "-r", "-t", "all", "-o", "%T").stdout,
            "NODE_FAIL",
        )
        _, during = self.status(batch)
        lost = re.search(r"^lost with node node2: (.*)$", during, re.MULTILINE)
        self.assertIsNotNone(lost, during)
        self.cluster.wait_for(lambda: self.cluster.client("squeue", "-h").stdout == "", "the array to end", 120)
        forgotten = lambda: self.cluster.client("scontrol", "show", "job", array).returncode != 0  # noqa: E731
        self.cluster.wait_for(forgotten, "Slurm to forget the array", 120)
        counts, after = self.status(batch)
        self.assertIn(lost.group(0), after.splitlines())
        named = lost.group(1).split()
        self.assertEqual(counts["done"], 32 - len(named))
        for tag in named:
            self.assertIn(tag, [t for t, node in self.runs() if node == "node2"] + self.never_ran(batch))

    def never_ran(self, directory: str) -> list[str]:
        ran = {t for t, _ in self.runs()}
        return [t for t in self.tags(directory) if t not in ran]


if __name__ == "__main__":
    unittest.main()

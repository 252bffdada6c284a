"""ionmbe-submit against a real Slurm: the test starts a single-node Slurm
(munged, slurmctld, slurmd) of its own, runs the kf-water example through
ionmbe, `ionmbe-submit --engine psi4 --wait` and ionmbe again, and checks
the report against a local ionmbe-psi4 run of the same example; then it
removes two outputs and checks that --status counts them as not started and
that a second submission runs only those two.

Needs root, Debian's slurm-wlm and munge, Psi4 and ionmbe ($IONMBE, default
build/ionmbe); without them the test is skipped, unless
IONMBE_SLURM_REQUIRED=1 (as in CI)."""
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
from unittest import mock

from ionmbe_testkit import STUBS, slurm_cluster
from ionmbe_tools import batch as batch_script
from ionmbe_tools import cost, joblist
import tools_module
from tools_module import IONMBE, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_SLURM_REQUIRED") == "1"
DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch")
MUNGE_KEY, MUNGE_RUN = "/etc/munge/munge.key", "/run/munge"


def missing():
    if os.geteuid() != 0:
        return "slurmd must run as root"
    for program in DAEMONS:
        if shutil.which(program) is None:
            return f"{program} is not installed (apt-get install slurm-wlm munge)"
    return missing_ionmbe_or_psi4()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SingleNodeSlurm(slurm_cluster.Daemons):
    """munged, slurmctld and slurmd on this machine, as root, with their
    configuration and state in a directory of their own."""

    def __init__(self, root):
        self.conf = os.path.join(root, "slurm.conf")
        super().__init__(root, {**os.environ, "SLURM_CONF": self.conf})

    def start(self):
        if not slurm_cluster.munge_answers():
            self.start_munged()
        host = socket.gethostname().split(".")[0]
        node = subprocess.run(["slurmd", "-C"], capture_output=True, text=True, check=True).stdout.splitlines()[0]
        for d in ("state", "spool"):
            os.mkdir(os.path.join(self.root, d))
        # cgroups are not available here: proctrack/cgroup would fail every
        # job launch, and no accounting database runs.
        with open(self.conf, "w") as f:
            f.write(
                f"ClusterName=ionmbe-test\nSlurmctldHost={host}(127.0.0.1)\nSlurmUser=root\n"
                f"SlurmctldPort={free_port()}\nSlurmdPort={free_port()}\n"
                f"StateSaveLocation={self.root}/state\nSlurmdSpoolDir={self.root}/spool\n"
                f"SlurmctldPidFile={self.root}/slurmctld.pid\nSlurmdPidFile={self.root}/slurmd.pid\n"
                "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\nMinJobAge=4\n"
                "MailProg=/bin/true\nReturnToService=2\n"
                f"{node} NodeAddr=127.0.0.1 State=UNKNOWN\n"
                "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n"
            )
        self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", host])
        self.wait_for(
            lambda: self.client("sinfo", "-h", "-o", "%T").stdout.strip() == "idle", "the node to become idle"
        )

    def start_munged(self):
        os.makedirs(MUNGE_RUN, exist_ok=True)
        shutil.chown(MUNGE_RUN, "munge", "munge")
        os.chmod(MUNGE_RUN, 0o755)
        if not os.path.exists(MUNGE_KEY):
            subprocess.run(["mungekey", "--create"], check=True)
        shutil.chown(MUNGE_KEY, "munge", "munge")
        os.chmod(MUNGE_KEY, 0o400)
        self.spawn("munged", ["setpriv", "--reuid=munge", "--regid=munge", "--init-groups", "munged", "-F"])
        self.wait_for(slurm_cluster.munge_answers, "munged to answer")

    def stop(self):
        """Stops the daemons, newest first (slurmd while slurmctld still
        answers: without it, slurmd ignores SIGTERM), by their process ids,
        killing those that do not end."""
        if self.daemons:
            self.client("scancel", "--user=root")
        for d in reversed(self.daemons.values()):
            d.process.send_signal(signal.SIGTERM)
            try:
                d.process.wait(10)
            except subprocess.TimeoutExpired:
                d.process.kill()
                d.process.wait()
            d.log.close()
        self.daemons = {}


class SlurmWorkflow(tools_module.SlurmRuns, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need(missing(), REQUIRED)
        cls.root = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.root)
        cls.slurm = SingleNodeSlurm(cls.root)
        cls.addClassCleanup(cls.slurm.stop)  # also when a daemon fails to start
        cls.slurm.start()

    def run_tool(self, directory, *command, timeout=900):
        return subprocess.run(
            command, cwd=directory, env=self.slurm.env, capture_output=True, text=True, timeout=timeout
        )

    def submit(self, directory, *args):
        return self.run_tool(directory, tools_module.SUBMIT, *args)

    def test_submit_status_and_resubmit_give_the_energies_of_a_local_run(self):
        local, batch = self.workdir("local"), self.workdir("batch")
        for directory in (local, batch):
            self.assertNotEqual(self.run_tool(directory, IONMBE).returncode, 0)  # stops at ion001.log
        done = self.run_tool(local, tools_module.RUNNER)  # and ionmbe's second run
        self.assertEqual(done.returncode, 0, done.stderr)
        tags = joblist.read_job_list(batch)

        done = self.submit(
            batch, "--engine", "psi4", "--wait", "--wait-timeout", "900", "--chunk", "4", "--", "--comment", "kf water"
        )
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        first = re.fullmatch(
            r"submitted job array ([0-9]+): 32 jobs in 8 tasks of up to 4 "
            r"\(ionmbe-submit-\1\.sh\)\njob array \1 ended: 32 of 32 jobs done, 0 failed\n",
            done.stdout,
        )
        self.assertIsNotNone(first, done.stdout)  # --wait made ionmbe's second run
        self.assertSameReport(os.path.join(local, "out.data"), os.path.join(batch, "out.data"))
        self.assertEqual(self.status(batch)[0], {"done": 32, "failed": 0, "not started": 0, "pending": 0, "running": 0})

        removed = [tags[1], tags[-1]]  # a monomer and a triple
        for tag in removed:
            os.remove(os.path.join(batch, tag + ".log"))
        kept = {t: os.stat(os.path.join(batch, t + ".log")) for t in tags if t not in removed}
        self.assertEqual(self.status(batch)[0], {"done": 30, "failed": 0, "not started": 2, "pending": 0, "running": 0})

        done = self.submit(batch, "--engine", "psi4", "--", "--hold")  # held, so that it is seen pending
        self.assertEqual(done.returncode, 0, done.stderr)
        second = re.fullmatch(
            r"submitted job array ([0-9]+): 2 jobs in 2 tasks of up to 1 " r"\(ionmbe-submit-\1\.sh\)\n", done.stdout
        )
        self.assertIsNotNone(second, done.stdout)
        array = second.group(1)
        with open(os.path.join(batch, f"ionmbe-submit-{array}.sh")) as f:
            # one job per task: the costliest first (the triple, then the monomer)
            costliest_first = sorted(removed, key=lambda t: -cost.job_file_seconds(os.path.join(batch, t + ".gjf")))
            array_of = batch_script.read_script(array, f.read())
            self.assertEqual((array_of.chunk, [t.tags for t in array_of.tasks]), (1, [[t] for t in costliest_first]))
        self.assertEqual(self.status(batch)[0], {"done": 30, "failed": 0, "not started": 0, "pending": 2, "running": 0})
        refused = self.submit(batch, "--engine", "psi4")
        self.assertEqual(refused.returncode, 2)
        self.assertIn(f"job array {array} of {batch} is still queued", refused.stderr)

        self.assertEqual(self.slurm.client("scontrol", "release", array).returncode, 0)
        self.slurm.wait_for(
            lambda: array not in self.slurm.client("squeue", "-h", "-o", "%F").stdout.split(),
            f"job array {array} to end",
            seconds=600,
        )
        self.assertEqual(self.status(batch)[0], {"done": 32, "failed": 0, "not started": 0, "pending": 0, "running": 0})
        for tag, before in kept.items():
            after = os.stat(os.path.join(batch, tag + ".log"))
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns), tag)
        os.remove(os.path.join(batch, "out.data"))
        self.assertEqual(self.run_tool(batch, IONMBE).returncode, 0)
        self.assertSameReport(os.path.join(local, "out.data"), os.path.join(batch, "out.data"))

    def test_gaussian_tasks_mark_each_log_with_the_fingerprint_beside_its_job(self):
        batch = self.workdir("gaussian")
        self.assertNotEqual(self.run_tool(batch, IONMBE).returncode, 0)  # stops at ion001.log
        stubs = os.path.join(self.root, "g09-only")  # the stub g09, and the real Slurm clients
        os.makedirs(stubs, exist_ok=True)
        with contextlib.suppress(FileExistsError):
            os.symlink(os.path.join(STUBS, "g09"), os.path.join(stubs, "g09"))
        env = {"PATH": stubs + os.pathsep + os.environ["PATH"], "STUB_DIR": batch}
        with mock.patch.dict(self.slurm.env, env):
            done = self.submit(batch, "--engine", "gaussian", "--cpus-per-task", "1", "--wait", "--chunk", "8")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        fingerprint = joblist.read_fingerprint(batch)
        for tag in joblist.read_job_list(batch):
            with open(os.path.join(batch, tag + ".log")) as f:
                self.assertEqual(f.read().splitlines()[-1], " Input fingerprint: " + fingerprint, tag)
        done = self.run_tool(batch, IONMBE)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_percent_sign_in_the_path_of_the_directory(self):
        """Slurm expands the % patterns of the output's path, also of the
        working directory: a task whose output cannot be created never runs."""
        batch = self.workdir("100%-run%j")
        self.assertNotEqual(self.run_tool(batch, IONMBE).returncode, 0)
        tags = joblist.read_job_list(batch)[:2]
        with open(os.path.join(batch, "filename.dat"), "w") as f:  # two jobs are enough
            f.write("".join(f"g09 {tag}.gjf\n" for tag in tags))
        with mock.patch.dict(self.slurm.env, {"IONMBE": os.path.join(STUBS, "ionmbe")}):  # its list is cut
            done = self.submit(batch, "--engine", "psi4", "--wait", "--wait-timeout", "900")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"\njob array [0-9]+ ended: 2 of 2 jobs done, 0 failed\n$")
        array = re.match(r"submitted job array ([0-9]+)", done.stdout).group(1)
        self.assertEqual(
            sorted(n for n in os.listdir(batch) if n.endswith(".out")),
            [f"ionmbe-submit-{array}_{i}.out" for i in (0, 1)],
        )
        self.assertEqual(self.status(batch)[0], {"done": 2, "failed": 0, "not started": 0, "pending": 0, "running": 0})

    def test_a_set_of_directories_with_their_isolated_residues(self):
        """ionmbe's first run, one array over both directories' jobs and
        isolated residues, ionmbe's second run: the binding energy of each."""
        study = os.path.join(self.root, "study")
        os.mkdir(study)
        frames = [self.workdir(os.path.join("study", name)) for name in ("frame-1", "frame-2")]
        done = self.submit(
            study, "--engine", "psi4", "--isolated", "--wait", "--wait-timeout", "900", "--chunk", "8", *frames
        )
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        found = re.fullmatch(
            r"submitted job array ([0-9]+): 76 jobs of 2 directories in 10 tasks of up to 8 "
            rf"\({re.escape(study)}/ionmbe-submit-\1\.sh\)\njob array \1 ended: 76 of 76 jobs done, 0 failed\n",
            done.stdout,
        )
        self.assertIsNotNone(found, done.stdout)
        status = self.submit(study, "--status", *frames)
        self.assertEqual(status.stdout, "2 directories, 2 with every job done; jobs: 76 of 76 done\n", status.stderr)
        report = self.run_tool(study, tools_module.REPORT, *frames, "-o", "report", "--no-figures", "-q")
        self.assertEqual(report.returncode, 0, report.stderr)
        with open(os.path.join(study, "report", "study.json")) as f:
            result = json.load(f)
        self.assertEqual([f["binding_energy"] is not None for f in result["frames"]], [True, True])
        self.assertEqual(result["groups"][0]["statistics"]["binding_energy"]["std"], 0.0)  # the same cluster twice


if __name__ == "__main__":
    unittest.main()

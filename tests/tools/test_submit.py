"""Unit tests of ionmbe-submit with Slurm's clients and the engines replaced
by the stubs in stubs/: chunking, the resume selection, the batch script
(run here with bash, task by task), submission and the status table."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from ionmbe_testkit import STUBS
from ionmbe_tools import batch, cost, directories, jobfile, joblist, logs, runner, slurm, status
from ionmbe_tools import submit as submitting
from ionmbe_tools.commands import submit as command
from ionmbe_tools.console import Refused
import tools_module
from tools_module import JOBS_TOOL

FINISHED = tools_module.FINISHED


def plan(count, most, chunk=None):
    """(jobs per task, tasks) of count jobs of one directory."""
    size, tasks = batch.layout({"/none": [f"ion{n:03d}" for n in range(count)]}, most, chunk)
    return size, len(tasks)


def render(directory, tags, chunk, tasks, the_batch):
    """The script of tags of one directory in tasks of chunk jobs."""
    laid = [batch.Task(directory, tags[n : n + chunk]) for n in range(0, len(tags), chunk)]
    assert len(laid) == tasks
    return batch.render_script(directory, chunk, laid, the_batch)


def script_jobs(text):
    """(chunk, the jobs in task order) of a script."""
    array = batch.read_script("0", text)
    return array.chunk, [tag for task in array.tasks for tag in task.tags]


def balanced(directory, tags, chunk, tasks):
    size, laid = batch.layout({directory: tags}, 1000, chunk)
    assert len(laid) == tasks
    return [tag for task in laid for tag in task.tags]


def select_jobs(directory, tags, force):
    return joblist.not_done(directory, submitting.PROG, tags, force)


def count_status(directory):
    d = directories.Directory(directory)
    d.read_set()
    places = [directory]
    return status.count_jobs(d, status.sources(places), {directory: batch.queued(directory)})


def main(argv, directory):
    """ionmbe-submit ARGV in directory (before the sbatch options)."""
    cut = argv.index("--") if "--" in argv else len(argv)
    return command.main([*argv[:cut], directory, *argv[cut:]])


class Chunking(unittest.TestCase):
    def test_chosen_chunk_keeps_the_array_within_max_array_size_and_the_task_cap(self):
        cases = [  # (jobs, MaxArraySize, (jobs per task, tasks))
            (1, 1001, (1, 1)),
            (999, 1001, (1, 999)),
            (1000, 1001, (1, 1000)),
            (1001, 1001, (2, 501)),
            (2000, 1001, (2, 1000)),
            (2001, 1001, (3, 667)),
            (100, 100, (1, 100)),
            (101, 100, (2, 51)),
            (5000, 100001, (5, 1000)),
            (1, 1, (1, 1)),
            (7, 1, (7, 1)),
        ]
        for count, most, expected in cases:
            with self.subTest(jobs=count, max_array_size=most):
                self.assertEqual(plan(count, most), expected)
        for count in range(1, 3100, 7):
            chunk, tasks = plan(count, 1001)
            self.assertLessEqual(tasks, 1000)
            self.assertGreaterEqual(chunk * tasks, count)
            self.assertLess((chunk - 1) * 1000, count)  # no smaller chunk fits

    def test_given_chunk(self):
        self.assertEqual(plan(10, 1001, 3), (3, 4))
        self.assertEqual(plan(10, 1001, 20), (20, 1))
        self.assertEqual(plan(1001, 1001, 1), (1, 1001))  # task indices 0 to 1000
        refused = [  # (jobs, MaxArraySize, chunk, message part)
            (
                1002,
                1001,
                1,
                "--chunk 1 makes 1002 tasks of 1002 jobs, and this cluster takes at most "
                "1001 tasks in an array (MaxArraySize); use --chunk 2 or more",
            ),
            (5000, 1001, 4, "use --chunk 5 or more"),
            (5, 0, None, "this cluster takes no job arrays (MaxArraySize = 0)"),
        ]
        for count, most, chunk, message in refused:
            with self.subTest(jobs=count, chunk=chunk):
                with self.assertRaises(Refused) as cm:
                    plan(count, most, chunk)
                self.assertIn(message, str(cm.exception))


class Workdir(tools_module.Files, unittest.TestCase):
    """A job directory with TAGS in filename.dat and the stubs on PATH."""

    TAGS = ["ion001", "ion002", "ion003", "ion004", "ion005"]

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.stub = tempfile.mkdtemp()
        self.write("filename.dat", "".join(joblist.job_list_line(t) + "\n" for t in self.TAGS))
        for t in self.TAGS:
            self.write(t + ".gjf", tools_module.JOB_WITH_ATOMS)
        self.seal()
        self.write_stub("squeue.txt", "")
        stubs = {"PATH": STUBS + os.pathsep + os.environ["PATH"], "STUB_DIR": self.stub, "IONMBE": STUBS + "/ionmbe"}
        env = mock.patch.dict(os.environ, stubs)
        env.start()
        self.addCleanup(env.stop)

    def tearDown(self):
        shutil.rmtree(self.dir)
        shutil.rmtree(self.stub)

    def write_stub(self, name, text):
        with open(os.path.join(self.stub, name), "w") as f:
            f.write(text)

    def stub_file(self, name):
        """A file the stubs wrote, as a list of lines ([] when there is none)."""
        try:
            with open(os.path.join(self.stub, name)) as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def ran(self):
        """What the engine stubs ran since the last call."""
        ran = self.stub_file("ran")
        if ran:
            os.remove(os.path.join(self.stub, "ran"))
        return ran

    def submit(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = main(list(argv), directory=self.dir)
        return rc, out.getvalue(), err.getvalue()


class BatchScript(Workdir):
    def sbatch_lines(self, text):
        return [line for line in text.splitlines() if line.startswith("#SBATCH")]

    def test_sbatch_lines(self):
        the_batch = batch.Batch(
            "gaussian",
            6,
            throttle=4,
            partition="short",
            time="04:00:00",
            extra=["--mem=8G", "--comment", "kf water", "-A", "chem"],
        )
        text = render(self.dir, self.TAGS, 2, 3, the_batch)
        self.assertEqual(
            self.sbatch_lines(text),
            [
                "#SBATCH --job-name=ionmbe",
                "#SBATCH --array=0-2%4",
                f"#SBATCH --chdir={self.dir}",
                f"#SBATCH --output={self.dir}/ionmbe-submit-%A_%a.out",
                "#SBATCH --open-mode=append",
                "#SBATCH --cpus-per-task=6",
                "#SBATCH --requeue",
                "#SBATCH --partition=short",
                "#SBATCH --time=04:00:00",
                '#SBATCH --mem=8G --comment "kf water" -A chem',
            ],
        )
        text = render("/data/my runs", self.TAGS, 5, 1, batch.Batch("psi4", 1))
        self.assertEqual(
            self.sbatch_lines(text),
            [
                "#SBATCH --job-name=ionmbe",
                "#SBATCH --array=0-0",
                '#SBATCH "--chdir=/data/my runs"',
                '#SBATCH "--output=/data/my runs/ionmbe-submit-%A_%a.out"',
                "#SBATCH --open-mode=append",
                "#SBATCH --cpus-per-task=1",
                "#SBATCH --requeue",
            ],
        )
        self.assertEqual(script_jobs(text), (5, self.TAGS))
        # Slurm expands every % of the output's path: those of the directory are doubled
        text = render("/data/100%/run%j", self.TAGS, 5, 1, batch.Batch("psi4", 1))
        self.assertEqual(
            self.sbatch_lines(text)[2:4],
            ["#SBATCH --chdir=/data/100%/run%j", "#SBATCH --output=/data/100%%/run%%j/ionmbe-submit-%A_%a.out"],
        )

    def test_words_that_an_sbatch_line_cannot_carry_are_refused(self):
        for option, word in [
            ("extra", "--comment=it's"),
            ("extra", 'a"b'),
            ("extra", "a\nb"),
            ("extra", "a\\b"),
            ("extra", ""),
            ("partition", 'x"'),
        ]:
            with self.subTest(word=word):
                kwargs = {"extra": [word]} if option == "extra" else {option: word}
                with self.assertRaises(Refused) as cm:
                    render(self.dir, self.TAGS, 1, 5, batch.Batch("gaussian", 6, **kwargs))
                self.assertIn("cannot write", str(cm.exception))

    def run_task(self, text, task, **env):
        with open(self.path("task.sh"), "w") as f:
            f.write(text)
        environment = {**os.environ, **env}
        if task is not None:
            environment["SLURM_ARRAY_TASK_ID"] = str(task)
        return subprocess.run(["bash", "task.sh"], cwd=self.dir, env=environment, capture_output=True, text=True)

    def test_each_task_runs_its_chunk_in_order_and_skips_jobs_done_meanwhile(self):
        text = render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6))
        self.write("ion002.log", FINISHED)
        expected = {0: ["ion001"], 1: ["ion003", "ion004"], 2: ["ion005"]}
        for task, tags in expected.items():
            with self.subTest(task=task):
                done = self.run_task(text, task)
                self.assertEqual((done.returncode, self.ran()), (0, tags), done.stdout + done.stderr)
        self.assertIn("ion002: already done", self.run_task(text, 0).stdout)
        self.assertEqual(
            self.run_task(render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6, force=True)), 0).returncode,
            0,
        )
        self.assertEqual(self.ran(), ["ion001", "ion002"])

    def test_a_gaussian_log_gets_the_fingerprint_that_stood_beside_its_job_when_it_started(self):
        text = render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6))
        fingerprint = "0123456789abcdef" * 4
        cases = [  # (fingerprint.dat, what ends ion001.log, task exit status, why not started)
            (None, None, 1, "no fingerprint.dat: ionmbe has not written a whole job set here"),  # not sealed
            (fingerprint + "\n", " Input fingerprint: " + fingerprint, 0, ""),
            ("not hex\n", None, 1, "fingerprint.dat, line 1: expected 64 lower-case hex digits"),
        ]
        for beside, last, exit_status, why in cases:
            with self.subTest(fingerprint=beside):
                for name in ("ion001.log", "ion002.log", "fingerprint.dat"):
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.path(name))
                if beside is not None:
                    self.write("fingerprint.dat", beside)
                done = self.run_task(text, 0)
                self.assertEqual(done.returncode, exit_status, done.stdout + done.stderr)
                if last is None:
                    self.assertEqual(self.ran(), [])
                    self.assertIn("ion001: not started: ", done.stdout)
                    self.assertIn(why, done.stderr)
                else:
                    self.assertEqual(self.ran(), ["ion001", "ion002"])
                    self.assertEqual(self.read("ion001.log").splitlines()[-1], last)
                    self.assertTrue(joblist.is_done(self.dir, "ion001"))
        self.write("fingerprint.dat", fingerprint + "\n")
        done = self.run_task(text, 1, STUB_FAIL="ion003")  # an error termination gets no record
        self.assertEqual(done.returncode, 1)
        self.assertNotIn("Input fingerprint", self.read("ion003.log"))

    def test_a_failed_job_fails_its_task_and_the_next_job_still_runs(self):
        text = render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6))
        done = self.run_task(text, 1, STUB_FAIL="ion003")
        self.assertEqual((done.returncode, self.ran()), (1, ["ion003", "ion004"]))
        self.assertIn("ion003: failed, see ion003.log", done.stdout)
        self.assertIn("ion004: done", done.stdout)

    def test_a_psi4_task_runs_its_chunk_in_one_runner_process_with_the_cores_of_the_task(self):
        # the runner skips the jobs done itself, and reruns them all with --force
        with mock.patch.object(batch, "RUNNER", os.path.join(STUBS, "ionmbe-psi4")):
            text = render(self.dir, self.TAGS, 3, 2, batch.Batch("psi4", 4))
            forced = render(self.dir, self.TAGS, 3, 2, batch.Batch("psi4", 1, force=True))
        for script, task, env, ran in [
            (text, 0, {"SLURM_CPUS_PER_TASK": "4"}, "--only ion001,ion002,ion003 --threads 4"),
            (text, 1, {}, "--only ion004,ion005 --threads 1"),
            (forced, 1, {}, "--only ion004,ion005 --threads 1 --force"),
        ]:
            with self.subTest(task=task, ran=ran):
                done = self.run_task(script, task, **env)
                self.assertEqual((done.returncode, self.ran()), (0, [ran]), done.stdout + done.stderr)
                self.assertTrue(done.stdout.rstrip().endswith(slurm.TASK_END), done.stdout)
        done = self.run_task(text, 1, STUB_NOTHING="ion004")  # the log of a job without atoms, for one with atoms
        self.assertEqual(done.returncode, 1)
        self.assertIn("ion004: failed, see ion004.log", done.stdout)
        self.assertIn("ion005: done", done.stdout)

    def test_each_run_of_a_task_names_its_node_and_run_and_a_whole_run_ends_so(self):
        text = render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6))
        done = self.run_task(text, 1, SLURM_ARRAY_JOB_ID="41", SLURMD_NODENAME="node7", SLURM_RESTART_COUNT="2")
        lines = done.stdout.splitlines()
        self.assertEqual((lines[0], lines[-1]), ("ionmbe-submit: task 1 of array 41 on node7, run 3", slurm.TASK_END))

    def test_outside_a_job_array_the_script_refuses_to_run(self):
        done = self.run_task(render(self.dir, self.TAGS, 1, 5, batch.Batch("gaussian", 6)), None)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("SLURM_ARRAY_TASK_ID: is not set: submit this script with sbatch", done.stderr)
        self.assertEqual(self.ran(), [])


def waters_job(waters, charges):
    """A job file of that many waters in that many point charges."""
    head = " %chk=x.chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n \n Have a nice day\n \n  0  1\n"
    atoms = [
        f"{e:<5s}{3.0 * k:14.8f}{x:14.8f}{0.0:14.8f}" for k in range(waters) for e, x in (("O", 0), ("H", 1), ("H", -1))
    ]
    points = [f"   {50.0 + k:14.8f}{0.0:14.8f}{0.0:14.8f}{0.1:16.8f}" for k in range(charges)]
    return head + "\n".join(atoms) + "\n \n" + "".join(p + "\n" for p in points) + " \n"


class Balance(Workdir):
    def test_the_fast_reading_of_a_job_file_costs_it_as_its_full_reading(self):
        for name, text in [("a", waters_job(3, 40)), ("b", waters_job(1, 0)), ("c", tools_module.JOB_WITH_ATOMS)]:
            with self.subTest(name=name):
                self.write(name + ".gjf", text)
                full = jobfile.read_job(self.path(name + ".gjf"))
                self.assertAlmostEqual(cost.job_file_seconds(self.path(name + ".gjf")), runner.job_cost(full), 12)
        self.assertEqual(cost.job_file_seconds(self.path("none.gjf")), 0.0)

    def test_chunks_balanced_costliest_first_the_short_one_last(self):
        # seven jobs of 1 to 7 waters in 100 charges, in chunks of 3: the
        # costliest job first joins the chunk with the least cost so far and
        # room (7; 6; 5, which fills the short one; 4 and 3 join 6; 2 and 1, 7)
        waters = {f"ion00{k}": k for k in range(1, 8)}
        for tag, n in waters.items():
            self.write(tag + ".gjf", waters_job(n, 100))
        layout = balanced(self.dir, list(waters), 3, 3)
        chunks = [layout[0:3], layout[3:6], layout[6:]]
        self.assertEqual(sorted(layout), sorted(waters))
        self.assertEqual(chunks, [["ion007", "ion002", "ion001"], ["ion006", "ion004", "ion003"], ["ion005"]])
        for chunk in chunks:
            costs = [cost.job_file_seconds(self.path(t + ".gjf")) for t in chunk]
            self.assertEqual(costs, sorted(costs, reverse=True))

    def test_full_chunks_costliest_first_and_jobs_of_one_cost_in_their_order(self):
        for tag, n in zip(self.TAGS, [1, 1, 2, 2]):
            self.write(tag + ".gjf", waters_job(n, 10))
        self.assertEqual(balanced(self.dir, self.TAGS[:4], 1, 4), ["ion003", "ion004", "ion001", "ion002"])
        for tag in self.TAGS:
            self.write(tag + ".gjf", waters_job(2, 10))
        self.assertEqual(balanced(self.dir, self.TAGS, 2, 3), self.TAGS)

    def test_the_script_lists_the_balanced_layout(self):
        for tag, n in zip(self.TAGS, [1, 5, 2, 4, 3]):
            self.write(tag + ".gjf", waters_job(n, 10))
        rc, _, _ = self.submit("--engine", "psi4")
        self.assertEqual(rc, 0)
        with open(self.path("ionmbe-submit-41.sh")) as f:
            self.assertEqual(script_jobs(f.read()), (1, ["ion002", "ion004", "ion005", "ion003", "ion001"]))


class Submit(Workdir):
    def logs_of_every_kind(self):
        self.write("ion001.log", FINISHED)
        self.write("ion002.log", " Error termination via Lnk1e\n")
        self.write("ion004.log", " first line\n" + logs.NOTHING_TO_COMPUTE + "\n")
        self.write("ion005.log", "  SCF Done:  E(RHF) =  -1.0   one column too far right\n")

    def test_submits_the_jobs_not_done_and_keeps_the_script_under_the_job_id(self):
        self.logs_of_every_kind()
        self.assertEqual(select_jobs(self.dir, self.TAGS, False), ["ion002", "ion003", "ion004", "ion005"])
        rc, out, err = self.submit("--engine", "gaussian")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "submitted job array 41: 4 jobs in 4 tasks of up to 1 (ionmbe-submit-41.sh)\n")
        self.assertEqual(self.stub_file("sbatch.args"), ["--parsable", self.path("ionmbe-submit.sh")])
        self.assertFalse(os.path.exists(self.path("ionmbe-submit.sh")))
        script = self.read("ionmbe-submit-41.sh")
        self.assertEqual(script, "\n".join(self.stub_file("submitted.sh")) + "\n")
        self.assertEqual(script_jobs(script), (1, ["ion002", "ion003", "ion004", "ion005"]))
        self.assertIn("#SBATCH --cpus-per-task=6", script)

    def test_force_submits_every_job(self):
        self.logs_of_every_kind()
        rc, out, _ = self.submit(
            "--engine", "psi4", "--force", "--chunk", "2", "--throttle", "3", "--cpus-per-task", "2", "--", "--mem=2G"
        )
        self.assertEqual(
            (rc, out), (0, "submitted job array 41: 5 jobs in 3 tasks of up to 2 " "(ionmbe-submit-41.sh)\n")
        )
        script = self.read("ionmbe-submit-41.sh")
        self.assertEqual(script_jobs(script), (2, self.TAGS))
        for line in ("#SBATCH --array=0-2%3", "#SBATCH --cpus-per-task=2", "#SBATCH --mem=2G", "force=1"):
            self.assertIn(line + "\n", script)

    def test_nothing_to_submit(self):
        for t in self.TAGS:
            self.write(t + ".log", FINISHED)
        rc, out, _ = self.submit("--engine", "gaussian")
        self.assertEqual(
            (rc, out), (0, "all 5 jobs of filename.dat are done: nothing to submit " "(--force submits them all)\n")
        )
        self.assertEqual(self.stub_file("sbatch.args"), [])

    def test_wait_reports_failed_jobs_and_a_second_submit_runs_only_those(self):
        with mock.patch.dict(os.environ, {"STUB_FAIL": "ion002 ion004", "STUB_RUN": "1"}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait", "--chunk", "2")
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines()[1], "job array 41 ended: 3 of 5 jobs done, 2 failed: ion002 ion004")
        self.assertIn("see the logs of the failed jobs and ionmbe-submit-41_*.out", err)
        self.assertEqual(self.ran(), self.TAGS)
        with mock.patch.dict(os.environ, {"STUB_JOB_ID": "42", "STUB_RUN": "1"}):
            rc, out, _ = self.submit("--engine", "gaussian", "--wait")
        self.assertEqual((rc, self.ran()), (0, ["ion002", "ion004"]))
        self.assertEqual(
            out.splitlines(),
            [
                "submitted job array 42: 2 jobs in 2 tasks of up to 1 (ionmbe-submit-42.sh)",
                "job array 42 ended: 2 of 2 jobs done, 0 failed",
            ],
        )

    def test_refusals_submit_nothing(self):
        cases = [  # (environment, filename.dat or None, queue, arguments, message part)
            (
                {"STUB_MAX_ARRAY": "2"},
                None,
                "",
                ["--chunk", "1"],
                "--chunk 1 makes 5 tasks of 5 jobs, and this cluster takes at most 2 tasks in an array "
                "(MaxArraySize); use --chunk 3 or more",
            ),
            (
                {"STUB_SCONTROL_FAIL": "1"},
                None,
                "",
                [],
                "expected MaxArraySize in the output of 'scontrol show config', found 'slurm_load_ctl_conf "
                "error: Unable to contact slurm controller (connect failure)'",
            ),
            (
                {},
                None,
                "40|3|PENDING|{dir}\n",
                [],
                "job array 40 of {dir} is still queued (pending or running tasks: 1): wait for it, "
                "or cancel it with 'scancel 40', then submit again",
            ),
            (
                {},
                "g09 ion001.gjf\ng09 ../x.gjf\n",
                "",
                [],
                "filename.dat, line 2: expected 'g09 TAG.gjf', found 'g09 ../x.gjf'",
            ),
            ({}, None, "", ["--", "--comment=it's"], "cannot write '--comment=it's' into an #SBATCH line"),
        ]
        self.write("ionmbe-submit-40.sh", "chunk=1\njobs=(\nion001\n)\n")
        for env, job_list, queue, argv, message in cases:
            with self.subTest(message=message[:40]), mock.patch.dict(os.environ, env):
                self.write("filename.dat", job_list or "".join(joblist.job_list_line(t) + "\n" for t in self.TAGS))
                self.write_stub("squeue.txt", queue.format(dir=self.dir))
                rc, out, err = self.submit("--engine", "gaussian", *argv)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual((err[:15], err.count("\n")), ("ionmbe-submit: ", 1))
                self.assertIn(message.format(dir=self.dir), err)
                self.assertEqual(self.stub_file("sbatch.args"), [])

    def test_a_queued_array_elsewhere_or_not_of_this_tool_does_not_block(self):
        self.write_stub(
            "squeue.txt", f"40|3|PENDING|/elsewhere\n39|0|RUNNING|{self.dir}\n" f"77|N/A|RUNNING|{self.dir}\n"
        )
        self.write("ionmbe-submit-40.sh", "chunk=1\njobs=(\nion001\n)\n")
        self.assertEqual(self.submit("--engine", "gaussian")[0], 0)

    def test_sbatch_refusing_the_script(self):
        with mock.patch.dict(os.environ, {"STUB_SBATCH_FAIL": "invalid partition specified: big"}):
            rc, out, err = self.submit("--engine", "gaussian", "--partition", "big")
        self.assertEqual((rc, out), (2, ""))
        self.assertIn(
            "ionmbe-submit: sbatch did not submit ionmbe-submit.sh (exit status 1, answer 'sbatch: error: "
            "invalid partition specified: big'); nothing was submitted",
            err,
        )

    def test_arguments(self):
        for argv in (
            ["--chunk", "2"],
            ["--status", "--engine", "psi4"],
            ["--engine", "g16"],
            ["--engine", "psi4", "--chunk", "0"],
            ["--engine", "psi4", "--time", "4h"],
            ["--engine", "psi4", "--time", "1-2-3"],
            ["--engine", "psi4", "--extra"],
        ):
            with self.subTest(argv=argv), self.assertRaises(SystemExit) as cm, contextlib.redirect_stderr(
                io.StringIO()
            ):
                main(argv, directory=self.dir)
            self.assertEqual(cm.exception.code, 2)
        # a word that is no option names a directory, which must be there
        for argv in (["--engine", "psi4", "extra"], ["--status", "extra"]):
            with self.subTest(argv=argv), contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(main(argv, directory=self.dir), 2)
            self.assertIn("extra: no such directory", err.getvalue())
        self.assertEqual(self.stub_file("sbatch.args"), [])
        for time in ("30", "30:00", "4:00:00", "2-12", "2-12:30", "2-12:30:00", "UNLIMITED"):
            with self.subTest(time=time):
                self.assertEqual(command.parse_args(["--engine", "psi4", "--time", time]).time, time)


class WaitAndRetry(Workdir):
    """--wait polls squeue (the stub sbatch has run the tasks already);
    --retries submits the jobs not done again."""

    def setUp(self):
        super().setUp()
        patch = mock.patch.dict(os.environ, {"STUB_RUN": "1"})
        patch.start()
        self.addCleanup(patch.stop)
        poll = mock.patch.object(submitting, "POLL_SECONDS", 0.01)
        poll.start()
        self.addCleanup(poll.stop)

    def test_a_job_failing_the_same_way_twice_is_reported_a_cut_log_is_retried_to_the_end(self):
        with mock.patch.dict(os.environ, {"STUB_FAIL": "ion002", "STUB_HALF": "ion004"}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait", "--retries", "3")
        self.assertEqual(rc, 1)
        self.assertEqual(
            out.splitlines(),
            [
                "submitted job array 41: 5 jobs in 5 tasks of up to 1 (ionmbe-submit-41.sh)",
                "job array 41 ended: 3 of 5 jobs done, 2 failed, 2 submitted again",
                "submitted job array 42: 2 jobs in 2 tasks of up to 1 (ionmbe-submit-42.sh)",
                "job array 42 ended: 0 of 2 jobs done, 2 failed, 1 submitted again",
                "submitted job array 43: 1 jobs in 1 tasks of up to 1 (ionmbe-submit-43.sh)",
                "job array 43 ended: 0 of 1 jobs done, 1 failed, 1 submitted again",
                "submitted job array 44: 1 jobs in 1 tasks of up to 1 (ionmbe-submit-44.sh)",
                "job array 44 ended: 0 of 1 jobs done, 1 failed: ion004",
            ],
        )
        self.assertIn("failed the same way in two rounds, not submitted again (see their logs): ion002", err)
        self.assertEqual(self.ran().count("ion004"), 4)

    def test_a_failed_log_not_written_again_in_the_next_round_is_retried_to_the_end(self):
        # The tasks end before they reach the job (sbatch runs none of them),
        # as a task that times out or is cancelled does: the log of an earlier
        # failure stays as it was, and is no second failure.
        for t in self.TAGS:
            self.write(t + ".log", FINISHED)
        self.write("ion002.log", " Error termination via Lnk1e\n")
        with mock.patch.dict(os.environ, {"STUB_RUN": ""}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait", "--retries", "2")
        self.assertEqual(rc, 1)
        self.assertEqual(
            out.splitlines(),
            [
                "submitted job array 41: 1 jobs in 1 tasks of up to 1 (ionmbe-submit-41.sh)",
                "job array 41 ended: 0 of 1 jobs done, 1 failed, 1 submitted again",
                "submitted job array 42: 1 jobs in 1 tasks of up to 1 (ionmbe-submit-42.sh)",
                "job array 42 ended: 0 of 1 jobs done, 1 failed, 1 submitted again",
                "submitted job array 43: 1 jobs in 1 tasks of up to 1 (ionmbe-submit-43.sh)",
                "job array 43 ended: 0 of 1 jobs done, 1 failed: ion002",
            ],
        )
        self.assertNotIn("failed the same way", err)

    def test_retries_end_when_every_job_is_done(self):
        rc, out, _ = self.submit("--engine", "gaussian", "--wait", "--retries", "2")
        self.assertEqual((rc, out.splitlines()[1:]), (0, ["job array 41 ended: 5 of 5 jobs done, 0 failed"]))

    def test_wait_outlasts_a_silent_squeue_and_gives_up_after_the_timeout(self):
        # call 1 is the check for a queued array; --wait asks from call 2 on
        with mock.patch.dict(os.environ, {"STUB_SQUEUE_SILENT": "2-4"}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait")
        self.assertEqual((rc, out.splitlines()[1]), (0, "job array 41 ended: 5 of 5 jobs done, 0 failed"))
        self.assertIn("squeue is not answering (slurmctld restarting?): still waiting for job array 41", err)
        self.assertIn("squeue answers again after", err)
        os.remove(os.path.join(self.stub, "squeue.calls"))
        with mock.patch.dict(os.environ, {"STUB_SQUEUE_SILENT": "2-100000"}):
            rc, out, err = self.submit("--engine", "gaussian", "--force", "--wait", "--wait-timeout", "0.05")
        self.assertEqual((rc, len(out.splitlines())), (1, 1))
        self.assertIn("squeue did not answer for 0.05 s (--wait-timeout): stopped waiting for job array 42", err)

    def test_progress_is_one_line_per_change(self):
        progress = submitting.WaitProgress(io.StringIO())
        stream = progress.stream
        for line in ("a: 1 done", "a: 1 done", "a: 2 done"):
            progress.show(line)
        progress.note("a note")
        self.assertEqual(stream.getvalue(), "a: 1 done\na: 2 done\nionmbe-submit: a note\n")


class LostTasks(Workdir):
    """--status names the jobs of lost tasks: from scontrol while Slurm knows
    the array, from the tasks' outputs once it has forgotten it."""

    START = "ionmbe-submit: task 1 of array 41 on node3, run 1\nion003: started 2026-12-22 04:00:00\n"

    def setUp(self):
        super().setUp()
        self.write("ionmbe-submit-41.sh", render(self.dir, self.TAGS, 2, 3, batch.Batch("gaussian", 6)))
        self.write("ion001.log", FINISHED)
        self.write("ion002.log", FINISHED)

    def record(self, task, state, node="node2", restarts=0, reason="None"):
        return (
            f"JobId=5{task} ArrayJobId=41 ArrayTaskId={task} JobState={state} Reason={reason} Restarts={restarts} "
            f"ExitCode=0:0 NodeList={node}\n"
        )

    def test_the_reason_of_each_kind_of_loss(self):
        timed_out = "slurmstepd: error: *** JOB 52 ON node3 CANCELLED AT 2026-12-22T04:10:00 DUE TO TIME LIMIT ***\n"
        cases = [  # (scontrol's records or None, output of task 1 or None, squeue, lines expected)
            (self.record(1, "NODE_FAIL"), None, "", ["lost with node node2: ion003 ion004"]),
            (self.record(1, "TIMEOUT"), self.START, "", ["timed out: ion003 ion004"]),
            (
                self.record(1, "PENDING", restarts=1),
                None,
                "41|1|PENDING|{dir}\n",
                ["lost with node node2, requeued: ion003 ion004"],
            ),
            (None, self.START, "", ["lost with node node3: ion003 ion004"]),
            (None, self.START + timed_out, "", ["timed out: ion003 ion004"]),
            (None, self.START + "ion003: failed, see ion003.log\n" + slurm.TASK_END + "\n", "", []),
            (None, self.START, "41|1|RUNNING|{dir}\n", []),
            (self.record(1, "COMPLETED"), self.START, "", []),
            (self.record(1, "NODE_FAIL"), self.START, None, []),
            # a task whose output could not be created (a % in the directory's path) never ran
            (
                self.record(1, "FAILED", reason="JobLaunchFailure"),
                None,
                "",
                ["failed to launch on node2 (Slurm: JobLaunchFailure): ion003 ion004"],
            ),
            (self.record(1, "FAILED", reason="NonZeroExitCode"), self.START + slurm.TASK_END + "\n", "", []),
        ]
        for records, output, queue, expected in cases:
            with self.subTest(records=records, output=output, queue=queue):
                for name, text in (
                    (os.path.join(self.stub, "scontrol-41.txt"), records),
                    (self.path("ionmbe-submit-41_1.out"), output),
                    (os.path.join(self.stub, "squeue.txt"), queue),
                ):
                    if text is None:
                        if os.path.exists(name):
                            os.remove(name)
                    else:
                        with open(name, "w") as f:
                            f.write(text.format(dir=self.dir))
                rc, out, _ = self.submit("--status")
                self.assertEqual(rc, 0)
                self.assertEqual(
                    [line for line in out.splitlines() if not line.startswith(("  ", "jobs of", "failed:"))], expected
                )

    def test_task_ids_of_scontrol(self):
        for field, ids in [("3", [3]), ("2-5", [2, 3, 4, 5]), ("1,4-6%2", [1, 4, 5, 6]), ("N/A", [])]:
            with self.subTest(field=field):
                self.assertEqual(slurm.task_ids(field), ids)


class JobsWithoutAtoms(Workdir):
    """ion003 is a gap in the residue numbering: no engine is given it."""

    def setUp(self):
        super().setUp()
        self.write("ion003.gjf", tools_module.JOB_WITHOUT_ATOMS)

    @mock.patch.object(batch, "RUNNER", os.path.join(STUBS, "ionmbe-psi4"))
    def test_never_submitted_with_either_engine_its_log_written_here_and_done(self):
        for n, engine in enumerate(("gaussian", "psi4"), 41):
            with self.subTest(engine=engine), mock.patch.dict(os.environ, {"STUB_JOB_ID": str(n), "STUB_RUN": "1"}):
                with contextlib.suppress(FileNotFoundError):  # the log of the round before
                    os.remove(self.path("ion003.log"))
                rc, out, err = self.submit("--engine", engine, "--force", "--wait")
                self.assertEqual(rc, 0, err)
                self.assertIn(f"submitted job array {n}: 4 jobs in 4 tasks", out)
                with open(self.path(f"ionmbe-submit-{n}.sh")) as f:
                    self.assertNotIn("ion003", script_jobs(f.read())[1])
                self.assertNotIn("ion003", " ".join(self.ran()))
                self.assertIn(logs.NOTHING_TO_COMPUTE, self.read("ion003.log"))
        self.assertEqual(count_status(self.dir)["done"], self.TAGS)

    def test_a_gaussian_log_of_it_counts_as_done(self):
        # ionmbe only needs the log of a job without atoms to exist
        self.write("ion003.log", " Error termination via Lnk1e\n")
        self.assertEqual(select_jobs(self.dir, self.TAGS, False), ["ion001", "ion002", "ion004", "ion005"])
        self.assertEqual(self.read("ion003.log"), " Error termination via Lnk1e\n")
        self.assertEqual(count_status(self.dir)["done"], ["ion003"])


class FourBodies(Workdir):
    """A job set of max_body = 4: a tetramer is a job like the others, and
    the costliest (one water per residue, as many point charges each)."""

    TAGS = [
        "ion001",
        "ion002",
        "ion003",
        "ion004",
        "ion001-ion002",
        "ion001-ion002-ion003",
        "ion001-ion002-ion003-ion004",
    ]

    def setUp(self):
        super().setUp()
        for tag in self.TAGS:
            self.write(tag + ".gjf", waters_job(len(joblist.tag_residues(tag)), 10))

    @mock.patch.object(batch, "RUNNER", os.path.join(STUBS, "ionmbe-psi4"))
    def test_its_jobs_are_laid_out_costliest_first_run_and_done(self):
        with mock.patch.dict(os.environ, {"STUB_RUN": "1"}):
            rc, out, err = self.submit("--engine", "psi4", "--chunk", "3", "--wait")
        self.assertEqual(rc, 0, err)
        self.assertIn("submitted job array 41: 7 jobs in 3 tasks of up to 3", out)
        chunk, jobs = script_jobs(self.read("ionmbe-submit-41.sh"))
        self.assertEqual((chunk, jobs[0], sorted(jobs)), (3, "ion001-ion002-ion003-ion004", sorted(self.TAGS)))
        self.assertTrue(self.ran()[0].startswith("--only ion001-ion002-ion003-ion004,ion"))
        self.assertEqual(count_status(self.dir)["done"], self.TAGS)
        done = subprocess.run([sys.executable, JOBS_TOOL, "done", self.TAGS[-1], self.dir], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)


class Status(Workdir):
    TAGS = Workdir.TAGS + ["ion006"]

    def setUp(self):
        super().setUp()
        self.write("ion001.log", FINISHED)
        self.write("ion002.log", " Error termination via Lnk1e\n")
        self.write("ionmbe-submit-40.sh", render(self.dir, self.TAGS[1:5], 2, 2, batch.Batch("gaussian", 6)))
        self.write_stub(
            "squeue.txt",
            f"40|0|RUNNING|{self.dir}\n40|1|PENDING|{self.dir}\n"
            f"39|0|PENDING|/elsewhere\n77|N/A|RUNNING|{self.dir}\n",
        )

    def test_counts_with_the_queue(self):
        rc, out, _ = self.submit("--status")
        self.assertEqual(rc, 0)
        # ion002's log is from an earlier attempt: its task runs it again
        self.assertEqual(
            out,
            "jobs of filename.dat: 6\n"
            "  done               1\n"
            "  failed             0\n"
            "  not started        1\n"
            "  pending            2\n"
            "  running            2\n",
        )
        self.assertEqual(self.stub_file("squeue.args")[:4], ["-h", "-r", "-u", slurm.pwd.getpwuid(os.getuid()).pw_name])

    def test_counts_without_the_queue(self):
        os.remove(os.path.join(self.stub, "squeue.txt"))
        rc, out, _ = self.submit("--status")
        self.assertEqual(
            (rc, out),
            (
                0,
                "jobs of filename.dat: 6\n"
                "  done               1\n"
                "  failed             1\n"
                "  not started        4\n"
                "  (squeue did not answer: no pending or running jobs shown)\n"
                "failed: ion002\n",
            ),
        )

    def test_a_log_of_other_inputs_counts_as_stale_and_an_unsealed_set_is_refused(self):
        os.remove(os.path.join(self.stub, "squeue.txt"))
        self.write("ion005.log", FINISHED + " Input fingerprint: " + "0" * 64 + "\n")
        rc, out, _ = self.submit("--status")
        self.assertEqual(rc, 0)
        self.assertIn("  stale              1\n", out)
        self.assertIn("stale (not computed from the job set of fingerprint.dat): ion005\n", out)
        os.remove(self.path("fingerprint.dat"))
        for argv in (["--engine", "gaussian"], ["--status"]):
            rc, out, err = self.submit(*argv)
            self.assertEqual((rc, out), (2, ""))
            self.assertIn(f"ionmbe-submit: {self.dir}: no fingerprint.dat: ", err)
            self.assertTrue(err.endswith(": run ionmbe first\n"), err)
        self.assertEqual(self.stub_file("sbatch.args"), [])


if __name__ == "__main__":
    unittest.main()

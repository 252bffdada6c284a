"""ionmbe-submit DIRECTORY... with Slurm's clients, the engines and ionmbe
replaced by stubs: one array over the jobs of every directory (each task
within one directory), the resume selection, --isolated, --wait with
--retries and ionmbe's second run, and --status with a line per directory
that is not done."""
import contextlib
import io
import os
import shutil
import tempfile
import unittest
from unittest import mock

from ionmbe_testkit import STUBS
from ionmbe_tools import batch, directories, jobfile, joblist, runner
from ionmbe_tools import submit as submitting
from ionmbe_tools.commands import jobs as jobs_command
from ionmbe_tools.commands import submit as command
from ionmbe_tools.console import Refused
import tools_module

FINISHED = tools_module.FINISHED
TAGS = ["ion001", "ion002", "ion003", "ion001-ion002"]
# ionmbe's second run, as a stub: it notes where it ran and writes out.data.
IONMBE = '#!/bin/bash\necho "$PWD" >> "$STUB_DIR/ionmbe.ran"\necho report > out.data\n'


def job(tag):
    return tools_module.JOB_WITH_ATOMS.replace("ion002", tag)


class Chunks(unittest.TestCase):
    def test_each_task_within_one_directory(self):
        todo = {"/a": ["ion001", "ion002", "ion003", "ion004", "ion005"], "/b": ["ion001", "ion002", "ion003"]}
        chunk, tasks = batch.layout(todo, 1001, 2)
        self.assertEqual(chunk, 2)
        self.assertEqual(  # Slurm starts them in order: the short chunks last
            [(t.directory, t.tags) for t in tasks],
            [
                ("/a", ["ion001", "ion002"]),
                ("/a", ["ion003", "ion004"]),
                ("/b", ["ion001", "ion002"]),
                ("/a", ["ion005"]),
                ("/b", ["ion003"]),
            ],
        )
        # without --chunk: the smallest chunk whose tasks fit
        self.assertEqual(batch.layout(todo, 3, None)[0], 3)
        self.assertEqual(len(batch.layout(todo, 2, None)[1]), 2)
        with self.assertRaisesRegex(
            Refused, r"--chunk 1 makes 8 tasks of 8 jobs, and this cluster takes at most 5 tasks"
        ):
            batch.layout(todo, 5, 1)

    def test_the_set_lies_in_the_directories_common_parent(self):
        self.assertEqual(submitting.root_of(["/s/frame-01", "/s/frame-02"]), "/s")
        self.assertEqual(submitting.root_of(["/s/frame-01"]), "/s/frame-01")  # one directory: in it
        self.assertEqual(submitting.root_of(["/s", "/s/frame-01"]), "/")


class Study(unittest.TestCase):
    """Three frame directories in a study directory, the stubs on PATH."""

    FRAMES = ["frame-01", "frame-02", "frame-03"]

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.stub = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.addCleanup(shutil.rmtree, self.stub)
        for frame in self.FRAMES:
            os.mkdir(self.dir(frame))
            self.write(frame, "filename.dat", "".join(joblist.job_list_line(t) + "\n" for t in TAGS))
            for t in TAGS:
                self.write(frame, t + ".gjf", job(t))
            self.write(frame, "fingerprint.dat", tools_module.FINGERPRINT + "\n")
        ionmbe = os.path.join(self.stub, "ionmbe")
        with open(ionmbe, "w") as f:
            f.write(IONMBE)
        os.chmod(ionmbe, 0o755)
        with open(os.path.join(self.stub, "squeue.txt"), "w") as f:
            f.write("")
        env = {"PATH": STUBS + os.pathsep + os.environ["PATH"], "STUB_DIR": self.stub, "IONMBE": ionmbe}
        patch = mock.patch.dict(os.environ, env)
        patch.start()
        self.addCleanup(patch.stop)

    def dir(self, frame):
        return os.path.join(self.root, frame)

    def write(self, frame, name, text):
        with open(os.path.join(self.dir(frame), name), "w") as f:
            f.write(text)

    def submit(self, *argv, frames=None):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = command.main([*argv, *(self.dir(f) for f in frames or self.FRAMES)])
        return rc, out.getvalue(), err.getvalue()

    def logs(self, frame):
        return sorted(n[:-4] for n in os.listdir(self.dir(frame)) if n.endswith(".log"))

    def test_one_array_over_the_jobs_not_done_each_task_in_its_directory(self):
        self.write("frame-02", "ion002.log", FINISHED)
        for t in TAGS:
            self.write("frame-03", t + ".log", FINISHED)
        with mock.patch.dict(os.environ, {"STUB_RUN": "1"}):
            rc, out, err = self.submit("--engine", "gaussian", "--chunk", "2")
        self.assertEqual(rc, 0, err)
        script = os.path.join(self.root, "ionmbe-submit-41.sh")
        self.assertIn(f"submitted job array 41: 7 jobs of 2 directories in 4 tasks of up to 2 ({script})", out)
        with open(script) as f:
            submitted = batch.read_script("41", f.read())
        self.assertEqual(
            [(os.path.basename(t.directory), t.tags) for t in submitted.tasks],
            [
                ("frame-01", ["ion001", "ion002"]),
                ("frame-01", ["ion003", "ion001-ion002"]),
                ("frame-02", ["ion001", "ion003"]),
                ("frame-02", ["ion001-ion002"]),
            ],
        )
        for frame in self.FRAMES:
            self.assertEqual(self.logs(frame), sorted(TAGS), frame)
        with open(os.path.join(self.root, "ionmbe-submit-41_2.out")) as f:
            output = f.read()
        self.assertIn(f"ionmbe-submit: directory {self.dir('frame-02')}", output)
        self.assertIn("ion003: done", output)
        # everything done: nothing to submit, and ionmbe's second run where out.data is wanted
        rc, out, err = self.submit("--engine", "gaussian")
        self.assertEqual((rc, out), (0, "every job of the 3 directories is done: nothing to submit\n"), err)

    @mock.patch.object(batch, "RUNNER", os.path.join(STUBS, "ionmbe-psi4"))
    def test_isolated_jobs_beside_the_jobs_run_by_ionmbe_psi4(self):
        with mock.patch.dict(os.environ, {"STUB_RUN": "1"}):
            rc, out, err = self.submit("--engine", "psi4", "--isolated", "--chunk", "7", frames=["frame-01"])
        self.assertEqual(rc, 0, err)
        isolated = jobfile.read_job(os.path.join(self.dir("frame-01"), "isolated_ion002.gjf"))
        self.assertEqual((len(isolated.atoms), isolated.charges), (3, []))
        with open(os.path.join(self.dir("frame-01"), "isolated_ion002.gjf")) as f:
            self.assertIn("%chk=isolated_ion002.chk", f.read())
        with open(os.path.join(self.stub, "ran")) as f:
            self.assertEqual(
                f.read().split("\n")[:-1],
                [
                    "--only ion001,ion002,ion003,ion001-ion002,isolated_ion001,isolated_ion002,isolated_ion003 --threads 1",
                ],
            )
        self.assertIn("isolated_ion003", self.logs("frame-01"))
        with open(os.path.join(self.dir("frame-01"), "filename.dat")) as f:
            self.assertNotIn("isolated", f.read())

    def test_wait_retries_and_the_second_run_where_every_job_is_done(self):
        with mock.patch.dict(os.environ, {"STUB_RUN": "1", "STUB_FAIL": "ion003"}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait", "--retries", "2", frames=self.FRAMES[:2])
        self.assertEqual(rc, 1)
        self.assertIn("job array 41 ended: 6 of 8 jobs done, 2 failed, 2 submitted again", out)
        self.assertIn("job array 42 ended: 0 of 2 jobs done, 2 failed", out)
        self.assertIn("failed the same way in two rounds", err)
        for frame in self.FRAMES[:2]:
            self.assertIn(f"{self.dir(frame)}: jobs not done", err)
        self.assertIn("0 of 2 directories finished", err)
        self.assertFalse(os.path.exists(os.path.join(self.stub, "ionmbe.ran")))
        # the failed job fixed: submitted alone, then ionmbe's second run in both
        with mock.patch.dict(os.environ, {"STUB_RUN": "1"}):
            rc, out, err = self.submit("--engine", "gaussian", "--wait", frames=self.FRAMES[:2])
        self.assertEqual(rc, 0, err)
        self.assertIn("submitted job array 43: 2 jobs of 2 directories in 2 tasks", out)
        with open(os.path.join(self.stub, "ionmbe.ran")) as f:
            self.assertEqual(f.read().split(), [self.dir(f) for f in self.FRAMES[:2]])

    def test_status_names_each_directory_not_done(self):
        self.submit("--engine", "gaussian", "--chunk", "2")  # submitted, not run
        for t in TAGS:
            self.write("frame-03", t + ".log", FINISHED)
        self.write("frame-02", "ion001.log", " Error termination via Lnk1e\n")
        with open(os.path.join(self.stub, "squeue.txt"), "w") as f:
            f.write(f"41|0|RUNNING|{self.root}\n41|1|PENDING|{self.root}\n")
        rc, out, err = self.submit("--status")
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "3 directories, 1 with every job done; jobs: 4 of 12 done")
        self.assertEqual(lines[1], f"{self.dir('frame-01')}: 4 of 4 jobs not done (2 pending, 2 running)")
        self.assertEqual(lines[2][: len(self.dir("frame-02"))], self.dir("frame-02"))
        self.assertIn("4 of 4 jobs not done (1 failed, 3 not started); failed: ion001", lines[2])
        self.assertEqual(len(lines), 3)
        # a task that squeue no longer lists and whose output ends early: lost
        with open(os.path.join(self.root, "ionmbe-submit-41_0.out"), "w") as f:
            f.write("ionmbe-submit: task 0 of array 41 on node07, run 1\nion001: started\n")
        with open(os.path.join(self.stub, "squeue.txt"), "w") as f:
            f.write("")
        rc, out, err = self.submit("--status")
        self.assertIn("lost with node node07: ion001 ion002", out)

    def test_the_isolated_jobs_are_asked_about_and_run_like_the_listed_ones(self):
        d = self.dir("frame-01")
        directory = directories.Directory(d)
        directory.read_set()
        self.assertEqual(runner.chosen_tags(directory, ["isolated_ion002", "ion001"]), ["ion001", "isolated_ion002"])
        with self.assertRaisesRegex(Refused, r"expected a line 'g09 ion009.gjf', found none"):
            runner.chosen_tags(directory, ["isolated_ion009"])
        self.write("frame-01", "isolated_ion002.log", FINISHED)
        with contextlib.chdir(d):
            self.assertEqual(jobs_command.main(["done", "isolated_ion002"]), 0)
            self.assertEqual(jobs_command.main(["done", "isolated_ion001"]), 1)
            self.assertEqual(jobs_command.main(["done", "isolated_ion001-ion002"]), 2)

    def test_a_queued_array_of_the_set_is_not_submitted_twice(self):
        self.submit("--engine", "gaussian")
        with open(os.path.join(self.stub, "squeue.txt"), "w") as f:
            f.write(f"41|0|PENDING|{self.root}\n")
        rc, out, err = self.submit("--engine", "gaussian")
        self.assertEqual(rc, 2)
        self.assertIn(f"job array 41 of {self.root} is still queued", err)


if __name__ == "__main__":
    unittest.main()

"""Unit tests of ionmbe_tools.jobs, the module the tools share: the job list, the
one rule of a done job as every tool applies it, and its command."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from ionmbe_tools import console, directories, jobfile, joblist, logs, program, runner, status
import tools_module
from tools_module import JOBS_TOOL


FINISHED = tools_module.FINISHED


class JobList(unittest.TestCase):
    def test_line_form_and_tags(self):
        tags = ["ion001", "ion999", "ion001-ion002", "ion001-ion002-ion005", "ion001-ion002-ion003-ion004"]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, program.JOB_LIST), "w") as f:
                f.write("".join(joblist.job_list_line(t) + "\n" for t in tags))
            self.assertEqual(joblist.read_job_list(d), tags)
        self.assertEqual(joblist.job_list_line("ion007"), "g09 ion007.gjf")
        for tag in ["ion1", "ion0001", "ion001-ion002-ion003-ion004-ion005", "ION001", "ion001-", "../ion001"]:
            with self.subTest(tag=tag):
                self.assertIsNone(program.TAG.fullmatch(tag))


class Directory(tools_module.Files, unittest.TestCase):
    """ion001 and ion002 have atoms, ion003 has none."""

    TAGS = ["ion001", "ion002", "ion003"]

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.write(program.JOB_LIST, "".join(joblist.job_list_line(t) + "\n" for t in self.TAGS))
        self.write("ion001.gjf", tools_module.JOB_WITH_ATOMS)
        self.write("ion002.gjf", tools_module.JOB_WITH_ATOMS)
        self.write("ion003.gjf", tools_module.JOB_WITHOUT_ATOMS)
        self.seal()

    def command(self, *args):
        return subprocess.run([sys.executable, JOBS_TOOL, *args], capture_output=True, text=True)


class OneRule(Directory):
    """Every tool and every batch script asks the same rule whether a job is
    done; ionmbe's own view of the same logs is tested in test_contract."""

    CASES = tools_module.LOG_CASES

    def views(self, tag):
        """Whether tag is done, as each tool sees it."""
        job = jobfile.read_job(self.path(tag + ".gjf"))
        directory = directories.Directory(self.dir)
        directory.read_set()
        counts = status.count_jobs(directory, [], {self.dir: None})
        return {
            "module": joblist.is_done(self.dir, tag),
            "ionmbe-psi4": runner.is_done(self.dir, job, tools_module.FINGERPRINT),
            "ionmbe-submit --status": tag in counts["done"],
            "batch script": self.command("done", tag, self.dir).returncode == 0,
        }

    def test_every_tool_agrees(self):
        self.write("ion001.log", FINISHED)
        for tag, log, done in self.CASES:
            with self.subTest(tag=tag, log=log):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(self.path(tag + ".log"))
                if log is not None:
                    self.write(tag + ".log", log)
                views = self.views(tag)
                self.assertEqual(views, dict.fromkeys(views, done))
                submitted = tag in joblist.not_done(self.dir, "ionmbe-submit", [tag], False)
                self.assertEqual(submitted, not done and tag != "ion003")


class StaleLogs(Directory):
    """A log is of the sealed job set only when it says so: a log that a tool
    wrote must end with the record of the set's fingerprint; any log whose
    last record names another set is stale; without a sealed set nothing is
    done."""

    TOOL = " This file was produced by ionmbe-psi4 with Psi4 1.3.2, not by Gaussian: ion001, ...\n" + FINISHED

    def test_crafted_logs(self):
        other = " Input fingerprint: " + "cd" * 32 + "\n"
        cases = [  # (log of ion001, done, state)
            (self.TOOL + tools_module.RECORD, True, "done"),
            (self.TOOL, False, "stale"),  # its record deleted
            (self.TOOL + tools_module.RECORD + " one more line\n", False, "stale"),  # the record not last
            (self.TOOL + other, False, "stale"),
            (self.TOOL + tools_module.RECORD.rstrip("\n"), True, "done"),  # no line feed after it
            (FINISHED, True, "done"),  # a Gaussian log run by hand
            (FINISHED + tools_module.RECORD, True, "done"),  # as ionmbe-submit's Gaussian tasks leave it
            (FINISHED + other, False, "stale"),
            (FINISHED + tools_module.RECORD + " Normal termination\n", True, "done"),
            (
                " This file was produced by ionmbe-submit, not by Gaussian: ion003, ...\n"
                + logs.NOTHING_TO_COMPUTE
                + "\n",
                False,
                "stale",
            ),
        ]
        for log, done, state in cases:
            with self.subTest(log=log[-60:]):
                self.write("ion001.log", log)
                self.assertEqual(joblist.is_done(self.dir, "ion001"), done)
                self.assertEqual(joblist.job_state(self.dir, "ion001", tools_module.FINGERPRINT).value, state)
                self.assertEqual(self.command("done", "ion001", self.dir).returncode, 0 if done else 1)

    def test_a_long_log_and_small_blocks(self):
        log = self.TOOL + "x" * 50000 + "\n" + tools_module.RECORD
        self.write("ion001.log", log)
        for block in (7, 100, 1 << 20):
            with self.subTest(block=block):
                scan = logs.scan_log(self.path("ion001.log"), block, block)
                self.assertEqual((scan.by_tools, scan.record_last, scan.scf_done), (True, True, True))
        self.write("ion001.log", log + "y" * 9000)
        self.assertFalse(logs.scan_log(self.path("ion001.log"), 100, 100).record_last)

    def test_without_a_sealed_set_nothing_is_done_and_nothing_runs(self):
        self.write("ion001.log", FINISHED)
        os.remove(self.path("fingerprint.dat"))
        self.assertFalse(joblist.is_done(self.dir, "ion001"))
        for args in (["not-done", self.dir], ["fingerprint", self.dir]):
            done = self.command(*args)
            self.assertEqual((done.returncode, done.stdout), (2, ""))
            self.assertIn("no fingerprint.dat", done.stderr)
            self.assertIn("run ionmbe first", done.stderr)

    def test_the_times_of_the_files_do_not_count(self):
        """A finished directory copied in name order has filename.dat older
        than fingerprint.dat: its set is sealed all the same."""
        self.write("ion001.log", self.TOOL + tools_module.RECORD)
        os.utime(self.path("filename.dat"), (1, 1))
        os.utime(self.path("fingerprint.dat"), (2, 2))
        self.assertTrue(joblist.is_done(self.dir, "ion001"))
        self.assertEqual(self.command("not-done", self.dir).stdout, "ion002\n")


class Command(Directory):
    def test_not_done_writes_the_logs_of_jobs_without_atoms_and_lists_the_others(self):
        self.write("ion001.log", FINISHED)
        done = self.command("not-done", self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "ion002\n", ""))
        with open(self.path("ion003.log")) as f:
            self.assertIn(logs.NOTHING_TO_COMPUTE, f.read())
        self.write("ion002.log", FINISHED)
        self.assertEqual(self.command("not-done", self.dir).stdout, "")

    def test_done_answers_by_its_exit_status(self):
        self.write("ion001.log", FINISHED)
        self.assertEqual(
            [self.command("done", t, self.dir).returncode for t in self.TAGS],
            [0, 1, 1],
        )

    def test_not_done_among_lists_those_of_the_tags_not_done_in_one_process(self):
        self.write("ion001.log", FINISHED)
        done = subprocess.run(
            [sys.executable, JOBS_TOOL, "not-done-among", *self.TAGS], cwd=self.dir, capture_output=True, text=True
        )
        self.assertEqual((done.returncode, done.stdout), (0, "ion002\nion003\n"))

    def test_fingerprint_prints_the_seal(self):
        done = self.command("fingerprint", self.dir)
        self.assertEqual((done.returncode, done.stdout), (0, tools_module.FINGERPRINT + "\n"))

    def test_refusals(self):
        self.write(program.JOB_LIST, "g09 ../ion001.gjf\n")
        cases = [
            (["not-done", self.dir], "filename.dat, line 1: expected 'g09 TAG.gjf'"),
            (["done", "../ion001", self.dir], "usage:"),
            (["list"], "usage:"),
            (["not-done-among", "ion001", "../x"], "usage:"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.command(*args)
                self.assertEqual((done.returncode, done.stdout, done.stderr.count("\n")), (2, "", 1))
                self.assertIn(message, done.stderr)


class LogError(unittest.TestCase):
    """The error an engine ended a log with: the same text for two runs that
    fail the same way, None for a log cut short."""

    def test_errors_of_each_engine_and_logs_without_one(self):
        gaussian = " Convergence failure -- run terminated.\n Error termination via Lnk1e in /g09/l502.exe at {}.\n"
        cases = [  # (log, error)
            (
                " Entering Gaussian System\n" + gaussian.format("Tue Dec 22 04:00:00 2026") + " Job cpu time: 1\n",
                "Convergence failure -- run terminated.\nError termination via Lnk1e in /g09/l502.exe",
            ),
            (
                " first\n The job failed:\n RuntimeError: SCF did not converge\n",
                "The job failed:\n RuntimeError: SCF did not converge",
            ),
            (" Entering Gaussian System\n Input=ion001.gjf\n", None),
            ("", None),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ion001.log")
            for text, error in cases:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    self.assertEqual(logs.log_error(path), error)
            self.assertIsNone(logs.log_error(os.path.join(d, "none.log")))
            with open(path, "w") as f:
                f.write(gaussian.format("Wed Dec 23 09:00:00 2026"))
            self.assertEqual(logs.log_error(path), cases[0][1])


class WriteAtomically(unittest.TestCase):
    def test_replaces_the_file_and_leaves_no_temporary_file(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ion001.log")
            console.write_atomically(path, "old\n")
            console.write_atomically(path, "new\n")
            with open(path) as f:
                self.assertEqual(f.read(), "new\n")
            self.assertEqual(os.listdir(d), ["ion001.log"])
            os.makedirs(os.path.join(d, "ion002.log", "x"))  # cannot be replaced
            with self.assertRaises(OSError):
                console.write_atomically(os.path.join(d, "ion002.log"), "x\n")
            self.assertEqual(sorted(os.listdir(d)), ["ion001.log", "ion002.log"])

    def test_a_link_under_a_temporary_name_is_not_written_through(self):
        with tempfile.TemporaryDirectory() as d, mock.patch.object(
            console.secrets, "token_hex", side_effect=["a", "b"]
        ):
            os.symlink(os.path.join(d, "elsewhere"), os.path.join(d, ".ion001.log.a.part"))
            console.write_atomically(os.path.join(d, "ion001.log"), "new\n")
            self.assertFalse(os.path.exists(os.path.join(d, "elsewhere")))
            with open(os.path.join(d, "ion001.log")) as f:
                self.assertEqual(f.read(), "new\n")


if __name__ == "__main__":
    unittest.main()

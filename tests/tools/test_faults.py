"""The faults of an unlucky run of ionmbe-psi4 and of the jobs it reads, each
reproduced: inputs changed since the jobs were written, a worker killed by
the kernel, the run itself terminated or killed, job files cut short or
holding no numbers, a repeated job, a directory that takes no file, a full
disk for the logs or for standard error, a job the engine rejects. Each
asserts what is kept and what the user is told.

ionmbe-psi4 runs as a command of its own (stub_runner.py: its engine a stub
with the hooks the faults need, its scratch in a $TMPDIR of the test's).
The stale-log test needs ionmbe ($IONMBE, default build/ionmbe); the tests
of a read-only or full file system mount a tmpfs and need root."""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from ionmbe_tools import jobfile, joblist, lock, logs, pool, program
from ionmbe_testkit import STUBS
import tools_module
from tools_module import INPUTS, IONMBE, KF_WATER

HERE = os.path.dirname(os.path.abspath(__file__))
STUB_RUNNER = os.path.join(HERE, "stub_runner.py")
# The tools' package and the stub engine, wherever the command runs.
PYTHONPATH = os.pathsep.join(
    [os.path.join(tools_module.ROOT, "python"), os.path.join(tools_module.ROOT, "tests", "support"), HERE]
)
FIXTURE_TAGS = ["ion001", "ion002", "ion001-ion002"]  # run biggest first: the pair first
WAIT_SECONDS = 60  # for a process to reach a point or to end; never a measure


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def gone(pid):
    """Whether process pid has ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Runs(tools_module.Files, unittest.TestCase):
    """A job directory with the fixtures' three jobs, and a $TMPDIR of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        for name in os.listdir(tools_module.FIXTURES):
            shutil.copy(os.path.join(tools_module.FIXTURES, name), self.dir)
        self.notes = os.path.join(self.tmp, "notes")

    def env(self, **stub):
        stub = json.dumps({"notes": self.notes, **stub})
        ionmbe = os.path.join(STUBS, "ionmbe")
        return {**os.environ, "TMPDIR": self.tmp, "STUB_ENGINE": stub, "PYTHONPATH": PYTHONPATH, "IONMBE": ionmbe}

    def start(self, *args, stderr=subprocess.PIPE, **stub):
        return subprocess.Popen(
            [sys.executable, STUB_RUNNER, *args, self.dir],
            env=self.env(**stub),
            stdout=subprocess.PIPE,
            stderr=stderr,
            text=True,
        )

    def runner(self, *args, **stub):
        process = self.start(*args, **stub)
        out, err = process.communicate(timeout=WAIT_SECONDS)
        return process.returncode, out, err

    def ran(self):
        """{tag: worker process id} of the jobs the engine started since the last call."""
        with contextlib.suppress(FileNotFoundError):
            with open(self.notes) as f:
                started = dict(line.split() for line in f)
            os.remove(self.notes)
            return {tag: int(pid) for tag, pid in started.items()}
        return {}

    def logs(self):
        """{log: (inode, mtime)} of the logs of the directory."""
        out = {}
        for tag in FIXTURE_TAGS:
            with contextlib.suppress(FileNotFoundError):
                info = os.stat(self.path(tag + ".log"))
                out[tag] = (info.st_ino, info.st_mtime_ns)
        return out

    def ran_so_far(self):
        with contextlib.suppress(FileNotFoundError):
            with open(self.notes) as f:
                return {tag: int(pid) for tag, pid in (line.split() for line in f if line.endswith("\n"))}
        return {}

    def scratch_left(self):
        return [n for n in os.listdir(self.tmp) if n.startswith(pool.SCRATCH_PREFIX)]

    def finish_all(self):
        rc, _, err = self.runner("-j", "1")
        self.assertEqual(rc, 0, err)
        self.ran()
        return self.logs()


class DeadWorker(Runs):
    """A worker killed by SIGKILL fails its one job; the others run in a new
    worker, and a job that did not run keeps its log."""

    def test_with_force_only_the_killed_job_fails_and_every_other_runs(self):
        for workers in ("1", "2"):
            with self.subTest(workers=workers):
                self.finish_all()
                rc, _, err = self.runner("-j", workers, "--force", kill=["ion001-ion002"])
                self.assertEqual(rc, 1, err)
                ran = self.ran()
                self.assertEqual(sorted(ran), sorted(FIXTURE_TAGS))
                self.assertIn(
                    "ionmbe-psi4: ion001-ion002.gjf failed: WorkerDied: the worker process running the job "
                    "was killed by SIGKILL (the kernel's out-of-memory killer, or kill -9)\n",
                    err,
                )
                self.assertIn("1 jobs failed (see their logs and the messages above): ion001-ion002.gjf\n", err)
                self.assertIn("killed by SIGKILL", self.read("ion001-ion002.log"))
                for tag in ("ion001", "ion002"):
                    self.assertIsNotNone(logs.read_scf_energy(self.path(tag + ".log")), tag)
                    self.assertNotEqual(ran[tag], ran["ion001-ion002"])  # a new worker

    def test_without_force_only_that_job_fails_and_a_rerun_runs_only_it(self):
        rc, _, err = self.runner("-j", "1", kill=["ion002"])
        self.assertEqual(rc, 1, err)
        self.assertIn("1 jobs failed (see their logs and the messages above): ion002.gjf\n", err)
        self.assertEqual(sorted(self.ran()), sorted(FIXTURE_TAGS))
        self.assertEqual(logs.log_state(self.path("ion002.log"), True, tools_module.FINGERPRINT), logs.LogState.FAILED)
        kept = self.logs()
        rc, _, err = self.runner("-j", "1")
        self.assertEqual((rc, sorted(self.ran())), (0, ["ion002"]), err)
        self.assertIn("2 of 3 jobs already done", err)
        self.assertEqual(
            {t: kept[t] for t in ("ion001", "ion001-ion002")}, {t: self.logs()[t] for t in kept if t != "ion002"}
        )


class EndedRun(Runs):
    """The run itself ended by a signal while a job runs: TERM stops the
    workers, removes the scratch and says so in one line; KILL leaves the
    workers to die with it and the scratch to the next run's sweep."""

    def test_term_and_kill_at_a_running_job(self):
        cases = [  # (signal, ionmbe-psi4 options, whether the jobs run in a worker)
            (signal.SIGTERM, ("-j", "2"), True),
            (signal.SIGTERM, ("--only", "ion001-ion002,ion002"), False),
            (signal.SIGKILL, ("-j", "2"), True),
            (signal.SIGKILL, ("--only", "ion001-ion002,ion002"), False),
        ]
        for sig, options, in_worker in cases:
            with self.subTest(signal=sig.name, options=options):
                for tag in FIXTURE_TAGS:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(self.path(tag + ".log"))
                process = self.start(*options, block=["ion001-ion002"])
                wait_for(lambda: "ion001-ion002" in self.ran_so_far(), "the pair to start")
                worker = self.ran_so_far()["ion001-ion002"]
                self.assertEqual(worker != process.pid, in_worker)
                process.send_signal(sig)
                out, err = process.communicate(timeout=WAIT_SECONDS)
                self.ran()
                wait_for(lambda: gone(worker), "the worker to end")
                self.assertFalse(os.path.exists(self.path("ion001-ion002.log")))
                self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])
                if sig == signal.SIGTERM:
                    self.assertEqual(process.returncode, 130)
                    self.assertEqual(
                        err.splitlines()[-1],
                        "ionmbe-psi4: interrupted; the finished jobs keep their logs, run it again to go on",
                    )
                    self.assertEqual(self.scratch_left(), [])
                else:
                    self.assertEqual(process.returncode, -signal.SIGKILL)
                    left = self.scratch_left()
                    self.assertEqual(len(left), 1)
                    rc, _, err = self.runner("--only", "ion001")  # sweeps what the killed run left
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(self.scratch_left(), [])

    def test_a_scratch_directory_is_swept_only_when_no_live_run_holds_it(self):
        made = (
            "import sys; from ionmbe_tools import pool\nwith pool.scratch(sys.argv[1]) as s:\n print(s, flush=True)\n"
        )
        holds = made + " sys.stdin.read()\n"
        live = subprocess.Popen(
            [sys.executable, "-c", holds, self.tmp],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=self.env(),
        )
        self.addCleanup(live.communicate)
        live_scratch = live.stdout.readline().strip()
        killed = subprocess.Popen(
            [sys.executable, "-c", made + " import os; os.kill(os.getpid(), 9)\n", self.tmp],
            stdout=subprocess.PIPE,
            text=True,
            env=self.env(),
        )
        dead_scratch = killed.communicate()[0].strip()
        being_made = os.path.join(self.tmp, f"{pool.SCRATCH_PREFIX}{pool._host()}-1-abc_12")  # no lock yet
        os.makedirs(being_made)
        self.assertEqual(pool.sweep(self.tmp), [dead_scratch])
        self.assertEqual(sorted(self.scratch_left()), sorted(os.path.basename(p) for p in (live_scratch, being_made)))

    def test_an_interrupt_while_the_jobs_are_read_is_one_line(self):
        for sig in ("SIGINT", "SIGTERM"):
            with self.subTest(signal=sig):
                rc, out, err = self.runner("-j", "1", check=sig)
                self.assertEqual((rc, out), (130, ""))
                self.assertEqual(err, "ionmbe-psi4: interrupted while reading the jobs; no job ran\n")
                self.assertEqual((self.ran(), self.logs()), ({}, {}))


class RefusedJobs(Runs):
    """Job files that ionmbe did not write whole, numbers that are none, a
    job named twice: refused before any job runs, naming file and line."""

    def refused(self, *args):
        rc, out, err = self.runner("-j", "1", *args)
        self.assertEqual((rc, out), (2, ""), err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertEqual((self.ran(), self.logs()), ({}, {}))
        return err

    def test_a_job_file_cut_short_is_refused(self):
        whole = self.read("ion001.gjf")
        lines = whole.splitlines(keepends=True)
        last_charge = len(lines) - 1  # the closing blank line is the last
        cases = [  # (text, line named)
            ("".join(lines[:-1]), last_charge),  # no closing blank line
            ("".join(lines[:-2]), last_charge - 1),  # a point charge less, no blank line
            ("".join(lines[:-2]) + lines[-2][:50], last_charge),  # inside the charge field of the last one
            ("".join(lines[:-2]) + lines[-2][:30], last_charge),  # inside a coordinate
        ]
        for text, line in cases:
            with self.subTest(ends=repr(text[-20:])):
                self.write("ion001.gjf", text)
                err = self.refused()
                self.assertIn(f"{self.path('ion001.gjf')}, line {line}: ", err)
        self.write("ion001.gjf", whole)
        self.assertEqual(jobfile.read_job(self.path("ion001.gjf")).tag, "ion001")

    def test_numbers_that_are_not_finite_are_refused(self):
        whole = self.read("ion001.gjf")
        lines = whole.splitlines(keepends=True)
        atom = next(n for n, line in enumerate(lines) if line.startswith("F "))
        charge = len(lines) - 2  # the last point charge
        for n, first, last in [(atom, 6, 19), (atom, 34, 47), (charge, 4, 17), (charge, 46, 61)]:
            for word in ("nan", "inf", "-Infinity", "NaN"):
                with self.subTest(line=n + 1, columns=(first, last), word=word):
                    changed = lines[n][: first - 1] + word.rjust(last - first + 1) + lines[n][last:]
                    self.write("ion001.gjf", "".join(lines[:n] + [changed] + lines[n + 1 :]))
                    err = self.refused()
                    self.assertIn(f"{self.path('ion001.gjf')}, line {n + 1}: expected ", err)
                    self.assertIn(f"a finite number in columns {first} to {last}", err)
        self.write("ion001.gjf", whole)

    def test_a_job_named_twice_is_refused(self):
        self.write("filename.dat", "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion001.gjf\n")
        err = self.refused()
        self.assertEqual(
            err,
            f"ionmbe-psi4: {self.path('filename.dat')}, line 3: the job ion001 is listed again (first on line 1)\n",
        )
        self.write("filename.dat", "".join(f"g09 {t}.gjf\n" for t in FIXTURE_TAGS))
        self.assertEqual(
            self.refused("--only", "ion002,ion001,ion002"), "ionmbe-psi4: --only names the job ion002 twice\n"
        )


class FileSystems(Runs):
    """A job directory on a file system that takes no file, or no more
    bytes, and a standard error that takes nothing."""

    def mount(self, *options):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        point = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, point)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(options), "tmpfs", point], capture_output=True)
        if done.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {done.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", point], check=True)
        return point

    def move_to(self, point):
        for name in os.listdir(self.dir):
            shutil.copy(self.path(name), point)
        self.dir = point

    def test_a_read_only_directory_is_refused_before_any_job_runs(self):
        self.move_to(self.mount("size=1m"))
        subprocess.run(["mount", "-o", "remount,ro", self.dir], check=True)
        rc, out, err = self.runner("-j", "1")
        self.assertEqual((rc, out), (2, ""), err)
        self.assertEqual(
            err,
            f"ionmbe-psi4: {self.dir}/.ionmbe.lock: cannot open the lock of the directory (Read-only file system)\n",
        )
        self.assertEqual(self.ran(), {})

    def test_a_full_disk_fails_each_log_it_cannot_take_and_keeps_the_old(self):
        self.move_to(self.mount("size=64k"))
        self.finish_all()
        old = {t: self.read(t + ".log") for t in FIXTURE_TAGS}
        with contextlib.suppress(OSError), open(self.path("filler"), "wb", buffering=0) as f:
            while True:
                f.write(b"x" * 512)
        rc, _, err = self.runner("-j", "1", "--force")
        self.assertEqual(rc, 1, err)
        self.assertEqual(sorted(self.ran()), sorted(FIXTURE_TAGS))
        for tag in FIXTURE_TAGS:
            self.assertIn(
                f"ionmbe-psi4: {self.path(tag + '.log')}: cannot write the log (No space left on device)\n", err
            )
            self.assertEqual(self.read(tag + ".log"), old[tag])
        self.assertIn("3 jobs failed (see their logs and the messages above)", err)
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])

    def test_a_full_standard_error_drops_the_progress_and_the_jobs_go_on(self):
        with open("/dev/full", "w") as full:
            process = self.start("-j", "1", stderr=full)
            process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0)
        for tag in FIXTURE_TAGS:
            self.assertIsNotNone(logs.read_scf_energy(self.path(tag + ".log")), tag)
        with open("/dev/full", "w") as full:
            process = self.start("-j", "1", stderr=full, kill=["ion002"])
            process.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(process.returncode, 0)  # nothing to do: ion002 was done


class RejectedJob(Runs):
    def test_each_failure_is_one_line_naming_the_job_and_the_reason(self):
        reason = "Inconsistent or unspecified chg/mult: sys chg: None, frag chg: [0.0], sys mult: None, frag mult: [1]"
        rc, out, err = self.runner("-j", "2", reject={"ion001": reason})
        self.assertEqual((rc, out), (1, ""))  # the engine's dump is not on standard output
        line = f"ionmbe-psi4: ion001.gjf failed: ValidationError: {reason}"
        self.assertEqual([m for m in err.splitlines() if "failed" in m and "jobs done" not in m][0], line)
        self.assertIn(f"ValidationError: {reason}", self.read("ion001.log"))
        self.assertIn("fm: [1]", self.read("ion001.log"))  # the dump is in the log
        self.assertIn("1 jobs failed (see their logs and the messages above): ion001.gjf", err)


class Fingerprints(Runs):
    """fingerprint.dat seals the job set and ties the logs to it: every log
    carries its record; a directory without a sealed set is refused, whatever
    the times of its files; a log of another set is not done."""

    def setUp(self):
        super().setUp()
        self.fingerprint = tools_module.FINGERPRINT

    def test_every_log_ends_with_the_record(self):
        self.write("ion003.gjf", tools_module.JOB_WITHOUT_ATOMS)
        self.write("filename.dat", "".join(f"g09 {t}.gjf\n" for t in FIXTURE_TAGS + ["ion003"]))
        rc, _, err = self.runner("-j", "1", "--supersystem", reject={"ion002": "no"})
        self.assertEqual(rc, 1, err)
        self.ran()
        for tag in FIXTURE_TAGS + ["ion003", program.SUPERSYSTEM]:
            with self.subTest(log=tag):
                self.assertEqual(self.read(tag + ".log").splitlines()[-1], " Input fingerprint: " + self.fingerprint)
        self.write("ion001.gjf", self.read("ion001.gjf") + "no job: not read again\n")
        rc, _, err = self.runner("-j", "1", "--supersystem")
        self.assertEqual((rc, sorted(self.ran())), (0, ["ion002"]), err)

    def test_a_directory_without_a_sealed_set_is_refused(self):
        cases = [  # (change, message)
            (
                lambda: os.remove(self.path(program.FINGERPRINT)),
                f"{self.dir}: no fingerprint.dat: ionmbe has not written a whole job set here (its last run "
                "stopped, or it has not run): run ionmbe first",
            ),
            (
                lambda: self.write(program.FINGERPRINT, self.fingerprint.upper() + "\n"),
                f"{self.path(program.FINGERPRINT)}, line 1: expected 64 lower-case hex digits and a line feed, found "
                f"'{self.fingerprint.upper()}'",
            ),
            (
                lambda: self.write(program.FINGERPRINT, self.fingerprint),
                f"{self.path(program.FINGERPRINT)}, line 1: expected 64 lower-case hex digits and a line feed, found "
                f"'{self.fingerprint}'",
            ),
        ]
        for change, message in cases:
            with self.subTest(message=message):
                change()
                rc, out, err = self.runner("-j", "1")
                self.assertEqual((rc, out, err), (2, "", f"ionmbe-psi4: {message}\n"))
                self.assertEqual((self.ran(), self.logs()), ({}, {}))
                self.seal()

    def test_a_finished_directory_copied_in_name_order_is_accepted(self):
        """cp -r writes filename.dat before fingerprint.dat: its times say
        nothing of the set, which the seal alone tells."""
        self.finish_all()
        copy = os.path.join(self.tmp, "copy")
        os.mkdir(copy)
        for n, name in enumerate(sorted(os.listdir(self.dir))):
            shutil.copy(self.path(name), copy)
            os.utime(os.path.join(copy, name), ns=(n, n))
        self.dir = copy
        rc, _, err = self.runner("-j", "1")
        self.assertEqual((rc, self.ran()), (0, {}), err)
        self.assertIn("3 of 3 jobs already done", err)

    def test_a_log_of_other_inputs_is_run_again(self):
        self.finish_all()
        other = "0" * 64
        cases = [  # (the log's end, done)
            (" Input fingerprint: " + self.fingerprint + "\n", True),
            (" Input fingerprint:   " + self.fingerprint + "  \r\n", True),
            (" Input fingerprint: " + other + "\n", False),
            (" Input fingerprint:\n", False),
            (" Input fingerprint: " + self.fingerprint + "\n Input fingerprint: " + other + "\n", False),
            (" Input fingerprint: " + other + "\n Input fingerprint: " + self.fingerprint + "\n", True),
            ("", True),  # no record: a Gaussian log run by hand
            ("xInput fingerprint: " + other + "\n", False),  # column 1 is not read
            (" Input Fingerprint: " + other + "\n", True),  # no record
        ]
        log = tools_module.FINISHED
        for end, done in cases:
            with self.subTest(end=end):
                self.write("ion002.log", log + end)
                self.assertEqual(joblist.is_done(self.dir, "ion002"), done)
                state = logs.log_state(self.path("ion002.log"), True, self.fingerprint)
                self.assertEqual(state, logs.LogState.DONE if done else logs.LogState.STALE)
                rc, _, err = self.runner("-j", "1")
                self.assertEqual((rc, list(self.ran())), (0, [] if done else ["ion002"]), err)
                self.assertEqual(joblist.is_done(self.dir, "ion002"), True)


class OneWriter(Runs):
    """One run at a time in a job directory: a second is refused at once,
    naming the first, which finishes right; the lock dies with its holder."""

    def test_two_runs_racing_for_one_directory(self):
        go = os.path.join(self.tmp, "go")
        first = self.start("-j", "2", hold={"ion002": go})
        wait_for(lambda: "ion002" in self.ran_so_far(), "the first run's job")
        for options in (["-j", "1"], ["--only", "ion001"], ["--supersystem"]):
            with self.subTest(options=options):
                rc, out, err = self.runner(*options)
                self.assertEqual((rc, out), (2, ""))
                self.assertEqual(
                    err,
                    f"ionmbe-psi4: {self.dir}: ionmbe-psi4 (process {first.pid}) is working in this directory: "
                    "wait for it to end\n",
                )
        with open(go, "w"):
            pass
        out, err = first.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(sorted(self.ran()), sorted(FIXTURE_TAGS))  # each job once
        for tag in FIXTURE_TAGS:
            self.assertTrue(joblist.is_done(self.dir, tag), tag)
            self.assertEqual(self.read(tag + ".log").splitlines()[-1], tools_module.RECORD.rstrip("\n"))

    def test_the_lock_dies_with_a_killed_run_and_so_does_its_scratch_elsewhere(self):
        scratch = os.path.join(self.tmp, "elsewhere")
        os.mkdir(scratch)
        killed = self.start("-j", "1", "--scratch", scratch, block=["ion001-ion002"])
        wait_for(lambda: "ion001-ion002" in self.ran_so_far(), "the pair to start")
        killed.kill()
        killed.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(len(os.listdir(scratch)), 1)
        rc, _, err = self.runner("-j", "1")  # resumed without --scratch
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(scratch), [])
        self.assertTrue(all(joblist.is_done(self.dir, t) for t in FIXTURE_TAGS))

    def test_the_api_of_the_lock(self):
        with lock.hold(self.dir, "ionmbe-prepare") as held:
            self.assertEqual(held.previous.get("holder", "").split()[:1], [])
            with self.assertRaisesRegex(
                lock.Refused, rf"^{self.dir}: ionmbe-prepare \(process {os.getpid()}\) is working in this directory"
            ):
                with lock.hold(self.dir, "ionmbe-psi4"):
                    pass
            held.note(command="ionmbe-prepare", scratch="/x")
        with lock.share(self.dir, "ionmbe-psi4"), lock.share(self.dir, "ionmbe-psi4"):
            with self.assertRaisesRegex(lock.Refused, r"the tasks of a batch job \(ionmbe-psi4 --only\) is working"):
                with lock.hold(self.dir, "ionmbe-psi4"):
                    pass
        with lock.hold(self.dir, "ionmbe-psi4") as held:
            self.assertEqual(held.previous["scratch"], "/x")
        os.remove(self.path(lock.LOCK_FILE))
        os.symlink(os.path.join(self.tmp, "elsewhere"), self.path(lock.LOCK_FILE))
        with self.assertRaisesRegex(lock.Refused, "a symbolic link"):
            with lock.hold(self.dir, "ionmbe-psi4"):
                pass
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "elsewhere")))


class StaleLogs(unittest.TestCase):
    """kf-water computed, then the K+ moved by 0.5 angstrom: ionmbe refuses
    the old logs, ionmbe-psi4 runs every job again, and ionmbe then reports
    the energy of the moved cluster, as a directory that started from it."""

    def setUp(self):
        if not os.access(IONMBE, os.X_OK):
            self.skipTest(f"no ionmbe at {IONMBE}")
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)

    def workdir(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        for n in INPUTS:
            shutil.copy(os.path.join(KF_WATER, n), path)
        return path

    def run_tool(self, directory, *command):
        env = {**os.environ, "TMPDIR": self.tmp, "STUB_ENGINE": "{}", "PYTHONPATH": PYTHONPATH}
        return subprocess.run(command, cwd=directory, env=env, capture_output=True, text=True, timeout=300)

    def compute(self, directory):
        """The report of ionmbe, ionmbe-psi4 (stub engine) and ionmbe again."""
        self.run_tool(directory, IONMBE)
        done = self.run_tool(directory, sys.executable, STUB_RUNNER, "-j", "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.run_tool(directory, IONMBE)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tools_module.report(os.path.join(directory, "out.data"))

    def test_moving_the_potassium_ion_runs_every_job_again(self):
        stale = self.workdir("stale")
        before = self.compute(stale)
        move_atom(os.path.join(stale, "ionic.inpcrd"), 0, 0.5)
        os.remove(os.path.join(stale, "out.data"))

        refused = self.run_tool(stale, IONMBE)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("the inputs changed since the job was computed", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(stale, "out.data")))
        tags = joblist.read_job_list(stale)
        self.assertEqual([t for t in tags if joblist.is_done(stale, t)], [])

        done = self.run_tool(stale, sys.executable, STUB_RUNNER, "-j", "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("already done", done.stderr)
        self.assertIn(f"{len(tags)}/{len(tags)} jobs done", done.stderr)
        done = self.run_tool(stale, IONMBE)
        self.assertEqual(done.returncode, 0, done.stderr)
        after = tools_module.report(os.path.join(stale, "out.data"))

        fresh = self.workdir("fresh")
        move_atom(os.path.join(fresh, "ionic.inpcrd"), 0, 0.5)
        self.assertEqual(after, self.compute(fresh))
        self.assertNotEqual(after[1], before[1])


def move_atom(path, atom, dx):
    """Moves atom (0-based) of an AMBER coordinate file by dx angstrom in x."""
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    line, column = 2 + 3 * atom // 6, 3 * atom % 6 * 12  # six numbers of 12 columns a line
    text = lines[line]
    x = float(text[column : column + 12])
    lines[line] = text[:column] + f"{x + dx:12.7f}" + text[column + 12 :]
    with open(path, "w") as f:
        f.write("".join(lines))


if __name__ == "__main__":
    unittest.main()

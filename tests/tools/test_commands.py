"""What every command of the tools does the same way: --version prints the
command's name and the project's one version (CMake's, from $IONMBE_VERSION
that CTest sets), --help names the path of the command's page of the docs
(the tree's, or the installed copy), both exit 0, and a wrong command line
exits 2. The commands are run as the tree holds
them and as CMake installs them (into a scratch prefix, run from bin/ with
no PYTHONPATH)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ionmbe_testkit import IONMBE, JOBS_TOOL, PREPARE, REPORT, ROOT, RUNNER, SUBMIT
from ionmbe_tools import version

# Each command, its page of the docs, and a command line it refuses.
COMMANDS = [
    (PREPARE, "docs/prepare.md", ["--radius"]),
    (RUNNER, "docs/running-jobs.md", ["--jobs", "0"]),
    (SUBMIT, "docs/running-jobs.md", ["--no-such-option"]),
    (REPORT, "docs/report.md", ["--no-such-option"]),
    (JOBS_TOOL, "docs/running-jobs.md", ["no-such-question"]),
]


def cmake_version():
    """The VERSION of project(ionmbe ...): CTest's $IONMBE_VERSION, else
    read from the top CMakeLists.txt."""
    if "IONMBE_VERSION" in os.environ:
        return os.environ["IONMBE_VERSION"]
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(ionmbe VERSION ([0-9.]+)", f.read()).group(1)


def run(command, *args, env=None):
    return subprocess.run([command, *args], capture_output=True, text=True, timeout=120, env=env)


class Commands(unittest.TestCase):
    def assertCommands(self, commands, docs, env=None):
        """docs: the directory where each command's --help names its page."""
        expected = cmake_version()
        for path, page, wrong in commands:
            name = os.path.basename(path)
            with self.subTest(command=name):
                done = run(path, "--version", env=env)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, f"{name} {expected}\n", ""))
                done = run(path, "--help", env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                named = re.search(r"Documentation: (\S+)", done.stdout)
                self.assertIsNotNone(named, done.stdout)
                self.assertEqual(named.group(1), os.path.join(docs, page))
                self.assertTrue(os.path.isfile(named.group(1)), named.group(1))
                self.assertEqual(run(path, "-h", env=env).stdout, done.stdout)
                done = run(path, *wrong, env=env)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertTrue(done.stderr, name)

    def test_the_package_has_the_version_of_the_project(self):
        self.assertEqual(version.VERSION, cmake_version())

    def test_the_commands_of_the_tree(self):
        self.assertCommands(COMMANDS, ROOT)

    def test_the_installed_commands_find_their_package(self):
        build = os.path.dirname(IONMBE)
        if not os.path.isfile(os.path.join(build, "cmake_install.cmake")):
            self.skipTest(f"no build tree at {build}")
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(
                ["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True, timeout=120
            )
            bin_dir = os.path.join(prefix, "bin")
            tools = os.path.join(prefix, "lib", "ionmbe", "python")
            for path, _, _ in COMMANDS:
                name = os.path.basename(path)
                self.assertEqual(os.readlink(os.path.join(bin_dir, name)), f"../lib/ionmbe/python/{name}")
            self.assertTrue(os.path.isfile(os.path.join(tools, "ionmbe_tools", "report", "page.js")))
            self.assertEqual(
                sorted(os.listdir(bin_dir)), sorted(["ionmbe"] + [os.path.basename(c[0]) for c in COMMANDS])
            )
            # Moved elsewhere, with no path to the tree: the commands still find their package.
            moved = os.path.join(prefix, "moved")
            shutil.copytree(prefix, moved, symlinks=True, ignore=shutil.ignore_patterns("moved"))
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            docs = os.path.join(moved, "share", "doc", "ionmbe")
            self.assertCommands(
                [(os.path.join(moved, "bin", os.path.basename(c[0])), *c[1:]) for c in COMMANDS], docs, env
            )
            # ionmbe names the installed pages too, and takes -h as --help.
            ionmbe = os.path.join(moved, "bin", "ionmbe")
            for flag in ("--help", "-h"):
                done = run(ionmbe, flag, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                for page in ("files.md", "running-jobs.md"):
                    self.assertIn(os.path.join(docs, "docs", page), done.stdout)
            # The installed pages' links hold: README.md beside docs/, the example it runs.
            for page in ("README.md", "docs/prepare.md", "docs/report.png", "examples/md.py"):
                self.assertTrue(os.path.isfile(os.path.join(docs, page)), page)


if __name__ == "__main__":
    unittest.main()

"""Every block of shell commands (```sh) of README.md and docs/ runs as
written, as a new user meets it: ionmbe installed into a scratch prefix
(cmake --install) and on PATH, each page's blocks in the page's order in a
directory of its own, starting from what the page starts from (the README's
box.py, the README's box, a copy of examples/kf-water), with the real Psi4.
Each block runs whole in one bash -e -o pipefail, comments and all; where
the page shows what a block prints (the bare block after it), the command
prints those lines, the numbers aside (they depend on the platform OpenMM
minimised the box on).

PLANS says how every block runs, or why it does not here: a block the
table does not know fails the test, so that a new block is run or given
its reason. Psi4 jobs run on four cores (the commands' "all cores").

ionmbe is the one built ($IONMBE); without it or Psi4 the test is skipped,
unless IONMBE_E2E_REQUIRED=1 (as in CI)."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

import pages
from ionmbe_testkit import EXAMPLES, IONMBE, ROOT, missing_ionmbe_or_psi4, need

REQUIRED = os.environ.get("IONMBE_E2E_REQUIRED") == "1"
CORES = 4


@dataclass(frozen=True)
class Plan:
    """How a block runs: in the page's directory ("run"), not here ("skip",
    why saying what does run it), or run and expected to fail until its page
    is fixed ("known", why saying what is wrong). replace: (text, by) edits
    of the block where running it whole takes too long; makes: the paths it
    leaves; shows_output: the next block of the page is what it prints."""

    how: str
    why: str = ""
    replace: tuple[tuple[str, str], ...] = ()
    makes: tuple[str, ...] = ()
    shows_output: bool = False


RUN, SKIP, KNOWN = "run", "skip", "known"
# (page, the page's sh blocks counted from 0): how each runs.
PLANS = {
    ("README.md", 0): Plan(RUN, makes=("cluster/out.data", "cluster/report.html", "cluster/report.json")),
    ("README.md", 1): Plan(
        RUN,
        why="three frames, not twenty: the 3431 jobs of twenty frames take minutes (bench/study runs them)",
        replace=(("examples/md.py", "examples/md.py --frames 3"),),
        makes=("md.dcd", "study/frame-3/out.data", "study/report/study.html", "study/report/study.json"),
    ),
    ("docs/prepare.md", 0): Plan(RUN, makes=("cluster/ionic.prmtop",), shows_output=True),
    ("docs/prepare.md", 1): Plan(RUN, shows_output=True),
    # The four-body estimate of an example of the source tree: run beside a link to its examples.
    ("docs/prepare.md", 2): Plan(
        RUN,
        replace=(("ionmbe-prepare examples/", f"ln -sfn {EXAMPLES} examples\nionmbe-prepare examples/"),),
        shows_output=True,
    ),
    ("docs/prepare.md", 3): Plan(RUN, makes=("cluster-8-5/ionmbe.cfg",), shows_output=True),
    # The other engines' blocks cut the user's own runs; tests/prepare/test_engines.py cuts one small box
    # written in each engine's files (gmx makes the GROMACS run) and holds the clusters equal.
    ("docs/prepare.md", 4): Plan(SKIP, why="a GROMACS run of one's own (topol.tpr, md.xtc): test_engines.py"),
    ("docs/prepare.md", 5): Plan(SKIP, why="a CHARMM or NAMD run of one's own (system.psf, md.dcd): test_engines.py"),
    ("docs/prepare.md", 6): Plan(SKIP, why="a NAMD restart of one's own (md.restart.coor): test_engines.py"),
    ("docs/prepare.md", 7): Plan(SKIP, why="an OpenMM run of one's own (system.xml, topology.pdb): test_engines.py"),
    ("docs/report.md", 0): Plan(RUN, makes=("study/frame-3/report.html", "study/report/study.html")),
    ("docs/running-jobs.md", 0): Plan(SKIP, why="Gaussian 09 (g09) and GNU parallel: not on a Debian machine"),
    ("docs/running-jobs.md", 1): Plan(RUN, makes=("out.data", "supersystem.log")),
    ("docs/running-jobs.md", 2): Plan(
        SKIP, why="Gaussian 09 on a Slurm cluster: tests/tools/test_slurm.py submits with a stub g09"
    ),
    ("docs/running-jobs.md", 3): Plan(
        SKIP, why="a Slurm cluster: tests/tools/test_slurm.py submits Psi4 tasks over several directories"
    ),
}


def sh_blocks(page: str) -> list[tuple[pages.Block, pages.Block | None]]:
    """The page's sh blocks, each with the block after it (None at the end)."""
    blocks = pages.fences(page).blocks
    return [(b, blocks[i + 1] if i + 1 < len(blocks) else None) for i, b in enumerate(blocks) if b.info == "sh"]


def shape(text: str) -> list[str]:
    """The lines of text, numbers aside: each number #, spaces collapsed."""
    lines = (re.sub(r"[+-]?[0-9]+(\.[0-9]+)?", "#", line) for line in text.strip().splitlines())
    return [" ".join(line.split()) for line in lines]


class CommandsAsWritten(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need(missing_ionmbe_or_psi4(), REQUIRED)
        cls.scratch = tempfile.mkdtemp(prefix="ionmbe-docs-")
        build = os.path.dirname(IONMBE)
        if not os.path.isfile(os.path.join(build, "cmake_install.cmake")):
            need(f"no build tree at {build} to install", REQUIRED)
        prefix = os.path.join(cls.scratch, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
        env = {k: v for k, v in os.environ.items() if k not in ("IONMBE", "PYTHONPATH")}
        cls.env = {**env, "PATH": os.path.join(prefix, "bin") + os.pathsep + env["PATH"]}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def directory(self, name: str) -> str:
        path = os.path.join(self.scratch, name)
        os.makedirs(path)
        return path

    def run_page(self, page: str, directory: str) -> None:
        for n, (block, after) in enumerate(sh_blocks(page)):
            plan = PLANS[(page, n)]
            if plan.how == SKIP:
                continue
            with self.subTest(page=page, line=block.line):
                text = "\n".join(block.lines)
                for old, new in plan.replace:
                    self.assertIn(old, text)
                    text = text.replace(old, new)
                done = self.bash(text, directory)
                ran = done.returncode == 0 and all(os.path.exists(os.path.join(directory, m)) for m in plan.makes)
                if plan.how == KNOWN:
                    self.assertFalse(ran, f"{page}:{block.line} runs now: make its plan RUN")
                    continue
                self.assertEqual(done.returncode, 0, f"{page}:{block.line}:\n{text}\n{done.stdout}{done.stderr}")
                for made in plan.makes:
                    self.assertTrue(os.path.exists(os.path.join(directory, made)), f"{page}:{block.line}: {made}")
                if plan.shows_output:
                    self.assertEqual(shape(done.stdout), shape("\n".join(after.lines)), f"{page}:{block.line}")

    def bash(self, text: str, directory: str) -> subprocess.CompletedProcess:
        cores = sorted(os.sched_getaffinity(0))[:CORES]
        return subprocess.run(
            ["bash", "-e", "-o", "pipefail", "-c", text],
            cwd=directory,
            env=self.env,
            capture_output=True,
            text=True,
            timeout=1200,
            preexec_fn=lambda: os.sched_setaffinity(0, cores),
        )

    def readme_box(self, directory: str) -> None:
        """box.py as the README gives it, in directory."""
        blocks = [b for b in pages.fences("README.md").blocks if b.info == "python"]
        self.assertTrue(blocks[0].lines[0].startswith("# box.py"), blocks[0].lines[0])
        with open(os.path.join(directory, "box.py"), "w") as f:
            f.write("\n".join(blocks[0].lines) + "\n")

    def test_every_block_has_its_plan(self):
        found = {(page, n) for page in pages.pages() for n in range(len(sh_blocks(page)))}
        self.assertEqual(found, set(PLANS))
        for key, plan in PLANS.items():
            with self.subTest(block=key):
                self.assertIn(plan.how, (RUN, SKIP, KNOWN))
                self.assertTrue(plan.how == RUN or plan.why, "a block not run says why")

    def test_readme(self):
        directory = self.directory("readme")
        self.readme_box(directory)
        os.makedirs(os.path.join(directory, "examples"))
        shutil.copy(os.path.join(ROOT, "examples", "md.py"), os.path.join(directory, "examples"))
        self.run_page("README.md", directory)

    def test_prepare(self):
        directory = self.directory("prepare")
        self.readme_box(directory)
        done = self.bash("/usr/bin/python3 box.py", directory)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.run_page("docs/prepare.md", directory)

    def test_running_jobs(self):
        directory = os.path.join(self.scratch, "running-jobs")
        shutil.copytree(os.path.join(EXAMPLES, "kf-water"), directory)
        self.run_page("docs/running-jobs.md", directory)

    def test_report(self):
        directory = self.directory("report")
        self.readme_box(directory)
        os.makedirs(os.path.join(directory, "examples"))
        shutil.copy(os.path.join(ROOT, "examples", "md.py"), os.path.join(directory, "examples"))
        done = self.bash("/usr/bin/python3 examples/md.py --frames 3", directory)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.run_page("docs/report.md", directory)


if __name__ == "__main__":
    unittest.main()

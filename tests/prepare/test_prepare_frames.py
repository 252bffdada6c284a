"""ionmbe-prepare --frames: one cluster per frame of a trajectory, each the
same files a single --frame cut writes, frames.tsv, the summary, and the
refusals (naming the frame, nothing written).

ionmbe is taken from $IONMBE (default: build/ionmbe)."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_testkit import systems  # first: it imports the libraries without their import-time notices
import parmed
from ionmbe_testkit import IONMBE, PREPARE
from ionmbe_tools import frames, lock
from ionmbe_tools.console import Refused

NACL = None
WORK = None
OPTIONS = ("--centre", "resname NA and resid 1", "--nearest", "6")


def setUpModule():
    global NACL, WORK
    WORK = tempfile.mkdtemp(prefix="prepare-frames-")
    NACL = systems.nacl_solution(WORK)


def tearDownModule():
    shutil.rmtree(WORK)


def run_tool(*args):
    return subprocess.run(
        [PREPARE, *args], capture_output=True, text=True, env=dict(os.environ, IONMBE=IONMBE), timeout=300
    )


def write_trajectory(path, shifts, noise=0.2):
    """A NetCDF trajectory of the NaCl box, frame K at 2K ps: the atoms
    jiggled, then moved by the frame's shift (angstrom) and wrapped into the box."""
    parm = parmed.load_file(*NACL)
    rng = np.random.default_rng(5)
    nc = parmed.amber.NetCDFTraj.open_new(path, len(parm.atoms), box=True)
    for k, shift in enumerate(shifts, start=1):
        xyz = parm.coordinates + rng.normal(0.0, noise, parm.coordinates.shape) + np.asarray(shift)
        nc.add_coordinates(np.mod(xyz, parm.box[:3]))
        nc.add_box(parm.box[:3], parm.box[3:])
        nc.add_time(2.0 * k)
    nc.close()
    return path


def contents(path):
    """The file's lines, the topology's without its first (the time it was written)."""
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[1:] if path.endswith(".prmtop") else lines


class FrameList(unittest.TestCase):
    def test_the_frames_of_a_spec(self):
        cases = [  # the frames asked for, frames of 12, or the refusal
            ("1:12:5", [1, 6, 11]),
            ("3:5", [3, 4, 5]),
            ("all", list(range(1, 13))),
            ("7,2,7", [2, 7]),
            ("12", [12]),
        ]
        for asked, expected in cases:
            with self.subTest(asked):
                self.assertEqual(frames.parse_spec(asked).frames(12), expected)
        with self.assertRaisesRegex(Refused, r"--frames 10:13: frame 13 is past the last frame, 12"):
            frames.parse_spec("10:13").frames(12)

    def test_malformed_specs(self):
        for asked, expected in (
            ("0:4", "frames count from 1, found 0"),
            ("5:2", "the last frame 2 comes before the first, 5"),
            ("1:2:3:4", "expected FIRST:LAST or FIRST:LAST:STEP"),
            ("1,x", "expected a frame number, found 'x'"),
            ("2:4:0", "frames count from 1, found 0"),
        ):
            with self.subTest(asked), self.assertRaisesRegex(ValueError, expected):
                frames.parse_spec(asked)

    def test_directories_are_padded_to_the_largest_frame(self):
        self.assertEqual(frames.directory_names([1, 10, 100]), ["frame-001", "frame-010", "frame-100"])
        self.assertEqual(frames.directory_names([3, 9]), ["frame-3", "frame-9"])


class Frames(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="frames-")
        self.out = os.path.join(self.work, "study")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_each_frame_is_its_single_cut(self):
        """Frames 2, 4, ..., 10 of 11: each directory holds exactly the files
        of --frame K; frames.tsv and the summary count each frame's jobs."""
        trajectory = write_trajectory(os.path.join(self.work, "md.nc"), [(0, 0, 0)] * 11)
        done = run_tool(NACL[0], trajectory, "--frames", "2:11:2", *OPTIONS, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        names = ["frame-02", "frame-04", "frame-06", "frame-08", "frame-10"]
        self.assertEqual(sorted(os.listdir(self.out)), names + ["frames.tsv"])
        jobs = {}
        for k, name in zip((2, 4, 6, 8, 10), names):
            single = os.path.join(self.work, f"single-{k}")
            alone = run_tool(NACL[0], trajectory, "--frame", str(k), *OPTIONS, "-o", single)
            self.assertEqual(alone.returncode, 0, alone.stderr)
            files = sorted(os.listdir(single))
            self.assertEqual(sorted(os.listdir(os.path.join(self.out, name))), files)
            for file in (f for f in files if f != lock.LOCK_FILE):  # the lock notes its holder
                self.assertEqual(contents(os.path.join(self.out, name, file)), contents(os.path.join(single, file)))
            jobs[k] = int(next(line for line in alone.stdout.splitlines() if "in all" in line).split()[2])
        rows = frames.read_frames_table(os.path.join(self.out, "frames.tsv"))
        self.assertEqual(sorted(rows), [2, 4, 6, 8, 10])
        for k, row in rows.items():
            self.assertEqual(row["time_ps"], f"{2.0 * k:.3f}")
            self.assertEqual(
                (row["residues"], row["net_charge"], row["energy_jobs"]), ("6", row["net_charge"], str(jobs[k]))
            )
        summary = done.stdout.splitlines()
        self.assertTrue(summary[0].startswith(f"frames: 5 of {trajectory}, each cut: 6 residues"), summary[0])
        for k in jobs:
            line = next(line for line in summary if line.split()[:1] == [str(k)])
            self.assertEqual(line.split()[-1], str(jobs[k]))
        self.assertEqual(next(line for line in summary if "in all" in line).split()[-1], str(sum(jobs.values())))
        self.assertEqual(summary[-1], f"wrote frame-02 to frame-10 and frames.tsv into {self.out}")

    def test_frames_of_other_compositions_give_the_range_and_a_warning(self):
        """Frame 2 is frame 1 with a far water moved next to the Na+: a
        --radius cut holds one residue more there."""
        parm = parmed.load_file(*NACL)
        xyz = parm.coordinates
        sodium = parm.residues[0].atoms[0].idx
        side = np.asarray(parm.box[:3])

        def apart(residue):  # the nearest image's distance from the Na+
            d = xyz[residue.atoms[0].idx] - xyz[sodium]
            return np.linalg.norm(d - side * np.round(d / side))

        far = max((r for r in parm.residues if r.name == "WAT"), key=apart)
        moved = xyz.copy()
        atoms = [a.idx for a in far.atoms]
        moved[atoms] += xyz[sodium] + (0.0, 0.0, 2.3) - xyz[atoms[0]]
        path = os.path.join(self.work, "md.nc")
        nc = parmed.amber.NetCDFTraj.open_new(path, len(parm.atoms), box=True)
        for k, frame in enumerate((xyz, moved), start=1):
            nc.add_coordinates(frame)
            nc.add_box(parm.box[:3], parm.box[3:])
            nc.add_time(2.0 * k)
        nc.close()
        done = run_tool(NACL[0], path, "--frames", "all", "--centre", "resid 1", "--radius", "3", "-o", self.out)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        rows = frames.read_frames_table(os.path.join(self.out, "frames.tsv"))
        one, two = int(rows[1]["residues"]), int(rows[2]["residues"])
        self.assertEqual(two, one + 1)
        summary = done.stdout.splitlines()
        self.assertTrue(summary[0].startswith(f"frames: 2 of {path}, each cut: {one}-{two} residues (of "), summary[0])
        warning = next(line for line in summary if line.startswith("warning:"))
        self.assertRegex(
            warning,
            r"^warning: the frames' clusters differ in composition, so their energies compare only within one: "
            r"(.+) in frame 1; (.+) in frame 2$",
        )

    def assertRefused(self, done, expected):
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertRegex(done.stderr, expected)

    def test_a_frame_refused_is_named_and_nothing_is_written(self):
        """The Na+ lies 1 angstrom from the box's corner; in frame 1 it is
        moved 12 angstrom along x, so a centre beyond x = 10 selects it in
        frame 1 only."""
        trajectory = write_trajectory(os.path.join(self.work, "md.nc"), [(12, 0, 0), (0, 0, 0)], noise=0.0)
        done = run_tool(
            NACL[0],
            trajectory,
            "--frames",
            "all",
            "--centre",
            "resname NA and resid 1 and prop x > 10",
            "--nearest",
            "4",
            "-o",
            self.out,
        )
        self.assertRefused(done, r"^ionmbe-prepare: frame 2: --centre '.*': selects no atom of ")
        self.assertFalse(os.path.exists(self.out))
        os.makedirs(self.out)
        again = run_tool(
            NACL[0],
            trajectory,
            "--frames",
            "all",
            "--centre",
            "resname NA and resid 1 and prop x > 10",
            "--nearest",
            "4",
            "-o",
            self.out,
        )
        self.assertRefused(again, r"frame 2: ")
        self.assertEqual([n for n in os.listdir(self.out) if n != ".ionmbe.lock"], [])

    def test_refusals_before_any_frame(self):
        trajectory = write_trajectory(os.path.join(self.work, "md.nc"), [(0, 0, 0)] * 3)
        os.makedirs(os.path.join(self.out, "frame-2"))
        open(os.path.join(self.out, "frame-2", "filename.dat"), "w").close()
        for args, expected in (
            (
                (NACL[0], NACL[1], "--frames", "1:2", *OPTIONS),
                r"nacl\.rst7: a restart holds one frame; --frames is for a trajectory",
            ),
            ((NACL[0], trajectory, "--frames", "2:4", *OPTIONS), r"--frames 2:4: frame 4 is past the last frame, 3"),
            ((NACL[0], trajectory, "--frames", "1:3", "--frame", "2", *OPTIONS), r"not allowed with argument"),
            (
                (NACL[0], trajectory, "--frames", "3:1", *OPTIONS),
                r"--frames 3:1: the last frame 1 comes before the first",
            ),
            ((NACL[0], trajectory, "--frames", "1:3", *OPTIONS), r"frame-2: holds the jobs of a cluster already"),
        ):
            with self.subTest(expected):
                self.assertRefused(run_tool(*args, "-o", self.out), expected)
                self.assertEqual(sorted(n for n in os.listdir(self.out) if n != ".ionmbe.lock"), ["frame-2"])


if __name__ == "__main__":
    unittest.main()

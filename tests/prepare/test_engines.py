"""ionmbe-prepare on the systems of GROMACS, CHARMM/NAMD and OpenMM: one
small box (two ions and 59 waters, TIP3P and TIP4P-Ew) written in each
engine's files gives the same cluster in every one (the same residues,
charges and elements, the coordinates to each format's precision) and the
same job files of ionmbe; their trajectories through --frames, frames.tsv
holding the trajectory's times; the formats told by content; the refusals.

ionmbe is taken from $IONMBE (default: build/ionmbe); gmx (Debian's
gromacs) makes the run input and trajectory."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from ionmbe_testkit import systems  # first: it imports the libraries without their import-time notices
import parmed
from ionmbe_testkit import IONMBE, PREPARE, engines
from ionmbe_testkit.systems import Cluster
from ionmbe_tools import frames, jobfile, joblist
from ionmbe_tools.systems import formats, parse_box
from ionmbe_tools.systems.structures import element_of_mass

BOXES = {}
CENTRE = ("--centre", "resname NA and resid 1")
# Each engine's inputs, and how far its coordinates may lie from the AMBER
# restart's (angstrom): GROMACS's .gro and .xtc hold 0.001 nm (the run
# starts from the .gro, its extra points placed from the rounded atoms), a
# PDB 0.001 angstrom, a DCD single precision.
FORMATS = [
    ("gromacs tpr xtc", ("topol.tpr", "md.xtc", "--frame", "1"), 0.0101),  # the .gro's, rounded again
    ("gromacs tpr trr", ("topol.tpr", "md.trr", "--frame", "1"), 0.0051),  # the .gro's positions
    ("gromacs tpr gro", ("topol.tpr", "conf.gro"), 0.0051),
    ("gromacs top gro", ("topol.top", "conf.gro"), 0.0051),
    ("charmm psf dcd", ("box.psf", "box.dcd", "--frame", "1"), 1e-4),
    ("charmm psf crd", ("box.psf", "box.crd", "--box", "13.2,13.2,13.2"), 1e-4),
    ("charmm psf pdb", ("box.psf", "box.pdb"), 6e-4),
    ("namd psf coor", ("box.psf", "box.coor", "--box", "13.2,13.2,13.2,90,90,90"), 1e-4),
    ("openmm xml pdb", ("system.xml", "box.pdb"), 6e-4),
    ("openmm xml pdbx", ("system.xml", "box.cif"), 1e-4),
    ("openmm xml dcd pdbx", ("system.xml", "md.dcd", "--structure", "box.cif", "--frame", "1"), 1e-4),
    ("gromacs tpr rst7", ("topol.tpr", "box.rst7"), 1e-6),
    ("openmm xml dcd", ("system.xml", "md.dcd", "--structure", "box.pdb", "--frame", "1"), 6e-4),
]


def setUpModule():
    if engines.gmx() is None:
        raise AssertionError("gmx is not installed (Debian: apt-get install gromacs)")
    for water in engines.WATERS:
        BOXES[water] = engines.build_in_temp(water)


def tearDownModule():
    for files in BOXES.values():
        shutil.rmtree(files.directory)


def run_tool(*args, cwd=None):
    return subprocess.run(
        [PREPARE, *args], capture_output=True, text=True, env=dict(os.environ, IONMBE=IONMBE), timeout=300, cwd=cwd
    )


def radius_of_some(files, fewest=6):
    """A radius taking at least fewest residues, midway between two residues'
    distances far apart beside the formats' precision; and the count."""
    universe = systems.reference_universe(files["box.prmtop"], files["box.rst7"])
    distances = np.sort(systems.residue_distances(universe, CENTRE[1]))
    count = next(n for n in range(fewest, len(distances)) if distances[n] - distances[n - 1] > 0.1)
    return f"{(distances[count - 1] + distances[count]) / 2:.3f}", count


def elements(cluster):
    return [line[76:78].strip() for line in cluster.atom_records()]


def first_run_jobs(directory):
    """The job files of ionmbe's first run in directory, read."""
    subprocess.run([IONMBE], cwd=directory, capture_output=True, timeout=120)
    return [jobfile.read_job(os.path.join(directory, tag + ".gjf")) for tag in joblist.read_job_list(directory)]


class SameClusterInEveryFormat(unittest.TestCase):
    """The cut of the Na+'s nearest residues (by a radius) in each engine's
    files is the AMBER system's."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="engines-cut-")

    def tearDown(self):
        shutil.rmtree(self.work)

    def cut(self, files, name, args, radius):
        out = os.path.join(self.work, files.water, name.replace(" ", "-"))
        done = run_tool(*args, *CENTRE, "--radius", radius, "-o", out, cwd=files.directory)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        return out

    def assertSameCluster(self, cluster, reference, tolerance):
        keys = ("original_residue", "charge", "net_charge", "atoms")
        self.assertEqual(
            [[r[k] for k in keys] for r in cluster.selection], [[r[k] for k in keys] for r in reference.selection]
        )
        distances = [float(r["distance"]) for r in cluster.selection]
        np.testing.assert_allclose(
            distances, [float(r["distance"]) for r in reference.selection], atol=4 * tolerance + 1e-3
        )
        self.assertEqual(elements(cluster), elements(reference))
        np.testing.assert_allclose(cluster.xyz, reference.xyz, atol=tolerance)
        np.testing.assert_allclose(
            [a.charge for a in cluster.parm.atoms], [a.charge for a in reference.parm.atoms], atol=1e-5
        )
        self.assertLess(cluster.longest_oh_bond(), 1.2)

    def assertSameJobs(self, directory, reference, tolerance):
        found = first_run_jobs(directory)
        self.assertEqual([j.tag for j in found], [j.tag for j in reference])
        for job, expected in zip(found, reference):
            self.assertEqual((job.charge, job.multiplicity, job.problems), (expected.charge, expected.multiplicity, []))
            self.assertEqual([a.symbol for a in job.atoms], [a.symbol for a in expected.atoms], job.tag)
            xyz = [[a.x, a.y, a.z] for a in job.atoms] + [[q.x, q.y, q.z] for q in job.charges]
            expected_xyz = [[a.x, a.y, a.z] for a in expected.atoms] + [[q.x, q.y, q.z] for q in expected.charges]
            np.testing.assert_allclose(xyz, expected_xyz, atol=tolerance + 1e-3, err_msg=job.tag)
            np.testing.assert_allclose([q.q for q in job.charges], [q.q for q in expected.charges], atol=1e-5)

    def test_every_engine_cuts_the_amber_cluster(self):
        for water, files in BOXES.items():
            radius, count = radius_of_some(files)
            amber = self.cut(files, "amber", ("box.prmtop", "box.rst7"), radius)
            reference = Cluster(amber)
            self.assertEqual(len(reference.selection), count)
            self.assertEqual(sum(e == "EP" for e in elements(reference)), count - 2 if water == "tip4pew" else 0)
            reference_jobs = first_run_jobs(amber)
            self.assertGreater(len(reference_jobs), 7)
            for name, args, tolerance in FORMATS:
                with self.subTest(water=water, engine=name):
                    out = self.cut(files, name, args, radius)
                    self.assertSameCluster(Cluster(out), reference, tolerance)
                    self.assertSameJobs(out, reference_jobs, tolerance)


class TriclinicBox(unittest.TestCase):
    """The cubic box's lattice given by a triclinic cell (b = a + the cube's
    second edge, gamma 45 degrees) gives the cubic box's cluster."""

    def test_a_triclinic_cell_of_the_same_lattice_cuts_the_same_cluster(self):
        files = BOXES["tip4pew"]
        work = tempfile.mkdtemp(prefix="engines-triclinic-")
        self.addCleanup(shutil.rmtree, work)
        edge = engines.BOX_NM * 10
        outputs = []
        for n, box in enumerate((f"{edge},{edge},{edge}", f"{edge},{edge * np.sqrt(2):.6f},{edge},90,90,45")):
            outputs.append(os.path.join(work, str(n)))
            done = run_tool(
                "box.psf", "box.coor", "--box", box, *CENTRE, "--radius", "4.3", "-o", outputs[-1], cwd=files.directory
            )
            self.assertEqual(done.returncode, 0, done.stderr)
        cubic, triclinic = (Cluster(out) for out in outputs)
        self.assertEqual(triclinic.selection, cubic.selection)
        np.testing.assert_allclose(triclinic.xyz, cubic.xyz, atol=1e-5)


class Trajectories(unittest.TestCase):
    """Each engine's trajectory through --frames: frames.tsv holds its times,
    and each frame's directory the files of --frame K."""

    files = property(lambda self: BOXES["tip4pew"])

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="engines-frames-")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_frames_tsv_holds_the_trajectory_s_times(self):
        cases = [  # inputs, --frames, the frames and their times (ps)
            (("topol.tpr", "md.xtc"), "all", [1, 2, 3, 4, 5], engines.GMX_TIMES),
            (("topol.tpr", "md.trr"), "2:5:2", [2, 4], engines.GMX_TIMES[1::2]),
            (("box.psf", "box.dcd"), "2:4", [2, 3, 4], engines.CHARMM_TIMES[1:]),
            (("system.xml", "md.dcd", "--structure", "box.pdb"), "1,4", [1, 4], engines.OPENMM_TIMES[::3]),
        ]
        for args, chosen, numbers, times in cases:
            with self.subTest(args[1]):
                out = os.path.join(self.work, args[1])
                done = run_tool(
                    *args, "--frames", chosen, *CENTRE, "--nearest", "3", "-o", out, cwd=self.files.directory
                )
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = frames.read_frames_table(os.path.join(out, "frames.tsv"))
                self.assertEqual(sorted(rows), numbers)
                self.assertEqual([rows[k]["time_ps"] for k in numbers], [f"{t:.3f}" for t in times])
                self.assertEqual({rows[k]["residues"] for k in numbers}, {"3"})

    def test_a_frame_s_directory_is_its_single_cut(self):
        out, single = os.path.join(self.work, "study"), os.path.join(self.work, "single")
        for args in (("--frames", "3:4"), ("--frame", "4")):
            done = run_tool(
                "topol.tpr",
                "md.xtc",
                *args,
                *CENTRE,
                "--nearest",
                "4",
                "-o",
                out if "--frames" in args else single,
                cwd=self.files.directory,
            )
            self.assertEqual(done.returncode, 0, done.stderr)
        for name in ("ionic_min.pdb", "ionic.inpcrd", "selection.tsv"):
            with open(os.path.join(out, "frame-4", name)) as f, open(os.path.join(single, name)) as g:
                self.assertEqual(f.read(), g.read(), name)


class Formats(unittest.TestCase):
    """Files are told by their content: the same files renamed file.dat."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="engines-formats-")

    def tearDown(self):
        shutil.rmtree(self.work)

    def renamed(self, path):
        copy = os.path.join(self.work, "file.dat")
        shutil.copyfile(path, copy)
        return copy

    def test_topologies_and_coordinates_by_their_content(self):
        files = BOXES["tip4pew"]
        for name, engine in (
            ("box.prmtop", formats.AMBER),
            ("topol.tpr", formats.GROMACS_RUN_INPUT),
            ("topol.top", formats.GROMACS_TOPOLOGY),
            ("box.psf", formats.PSF),
            ("system.xml", formats.OPENMM),
        ):
            with self.subTest(name):
                self.assertEqual(formats.topology_engine(self.renamed(files[name])), engine)
        for name, fmt in (
            ("box.rst7", "RESTRT"),
            ("md.xtc", "XTC"),
            ("md.trr", "TRR"),
            ("conf.gro", "GRO"),
            ("box.dcd", "DCD"),
            ("md.dcd", "DCD"),
            ("box.crd", "CRD"),
            ("box.pdb", "PDB"),
            ("box.cif", "PDBX"),
            ("box.coor", "NAMDBIN"),
            ("box.psf", None),
        ):
            with self.subTest(name):
                self.assertEqual(formats.coordinates_format(self.renamed(files[name])), fmt)

    def test_renamed_files_are_cut(self):
        files = BOXES["tip3p"]
        top, gro = (os.path.join(self.work, n) for n in ("system.data", "frame.txt"))
        shutil.copyfile(files["topol.tpr"], top)
        shutil.copyfile(files["conf.gro"], gro)
        done = run_tool(top, gro, *CENTRE, "--nearest", "3", "-o", os.path.join(self.work, "out"))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_boxes(self):
        np.testing.assert_array_equal(parse_box("30,31,32"), [30, 31, 32, 90, 90, 90])
        np.testing.assert_array_equal(parse_box("30,30,30,60,60,90"), [30, 30, 30, 60, 60, 90])
        for text, expected in (
            ("30,30", "found 2 numbers"),
            ("30,x,30", "expected numbers"),
            ("30,0,30", "lengths above 0"),
            ("30,30,30,90,90,180", "angles between 0 and 180"),
        ):
            with self.subTest(text), self.assertRaisesRegex(ValueError, expected):
                parse_box(text)

    def test_elements_from_masses(self):
        for mass, number in ((1.008, 1), (1.00794, 1), (15.9994, 8), (16.0, 8), (22.98977, 11), (35.453, 17)):
            self.assertEqual(element_of_mass(mass), number, mass)
        for mass in (3.024, 15.035, 2.014):  # a repartitioned H, a united-atom CH3, a deuterium
            self.assertIsNone(element_of_mass(mass), mass)


def tpr_of_version(path, copy, version):
    """The run input with its tpx version changed to version."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    length = int.from_bytes(data[4:8], "big")
    at = 8 + (length + 3) // 4 * 4 + 4  # past the version string and the precision
    data[at : at + 4] = version.to_bytes(4, "big")
    with open(copy, "wb") as f:
        f.write(data)
    return copy


class Refusals(unittest.TestCase):
    """One line naming the file and what was expected, exit status 2,
    nothing written."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="engines-refusals-")
        self.out = os.path.join(self.work, "out")

    def tearDown(self):
        shutil.rmtree(self.work)

    def made(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_refusals(self):
        t3, t4 = BOXES["tip3p"], BOXES["tip4pew"]
        with open(t4["topol.top"]) as f:
            missing_include = self.made("missing.top", f.read().replace("tip4pew.itp", "tip9p.itp"))
        future = tpr_of_version(t4["topol.tpr"], os.path.join(self.work, "future.tpr"), 200)
        with open(t4["box.pdb"]) as f:
            unboxed = self.made("unboxed.pdb", "".join(line for line in f if not line.startswith("CRYST1")))
        with open(t4["box.dcd"], "rb") as f:
            short_dcd = os.path.join(self.work, "short.dcd")
            with open(short_dcd, "wb") as g:
                g.write(f.read()[:-100])
        unboxed_dcd = os.path.join(self.work, "unboxed.dcd")
        with systems.quietly():
            psf = parmed.load_file(t4["box.psf"])
            engines.write_charmm_dcd(unboxed_dcd, psf, [parmed.load_file(t4["box.pdb"]).coordinates] * 2, box=False)
        cases = [
            (
                (missing_include, t4["conf.gro"]),
                r'missing\.top: expected the include file "amber99sb-ildn\.ff/tip9p\.itp" of the GROMACS topology in '
                r".* or in GROMACS's share/top \(.*\), found it in neither",
            ),
            (
                (t4["box.psf"], t3["box.crd"], "--box", "13.2,13.2,13.2"),
                r"box\.crd: holds coordinates of 179 atoms, expected the 238 of .*box\.psf$",
            ),
            (
                (future, t4["conf.gro"]),
                r"future\.tpr: expected a GROMACS run input \(\.tpr\); written by GROMACS 2022\S* in tpx version 200, "
                r"which MDAnalysis \S+ cannot read \(it reads .*127\); give the system's \.top and \.gro instead",
            ),
            ((t4["topol.tpr"], t3["conf.gro"]), r"conf\.gro: holds coordinates of 179 atoms, expected the 238"),
            (
                (t4["system.xml"], t4["md.dcd"]),
                r"system\.xml: an OpenMM system needs its topology; give it with --structure",
            ),
            (
                (t4["system.xml"], t3["box.pdb"]),
                r"box\.pdb: holds 179 atoms, expected the 238 particles of .*system\.xml",
            ),
            (
                (t4["box.psf"], t4["box.crd"]),
                r"box\.crd: carries no periodic box, and atoms .* bonded, lie .* apart: a "
                r"molecule split across the box; give the box with --box",
            ),
            (
                (t4["box.psf"], t4["box.pdb"], "--structure", t4["box.pdb"]),
                r"--structure: for the topology of an OpenMM",
            ),
            ((t4["box.prmtop"], t4["box.rst7"], "--box", "30,30,30"), r"--box: .*box\.prmtop is an AMBER topology"),
            ((t4["topol.tpr"], t4["md.xtc"]), r"md\.xtc: a trajectory of 5 frames; choose one with --frame K"),
            ((t4["topol.tpr"], t4["md.xtc"], "--frame", "6"), r"md\.xtc: --frame 6: expected a frame from 1 to 5"),
            (
                (t4["topol.tpr"], t4["conf.gro"], "--frame", "1"),
                r"conf\.gro: a GRO file holds one frame; --frame is for",
            ),
            (
                (t4["topol.tpr"], t4["conf.gro"], "--frames", "all"),
                r"conf\.gro: a GRO file holds one frame; --frames is",
            ),
            (
                (t4["topol.tpr"], self.made("notes.txt", "a note\n")),
                r"notes\.txt: expected coordinates of a known format",
            ),
            (
                (self.made("x.psf", "PSF\n\n  1 !NTITLE\n x\n\n  2 !NATOM\n garbage\n"), t4["box.pdb"]),
                r"x\.psf: expected a CHARMM/NAMD PSF",
            ),
            ((self.made("x.xml", "<System version='1'>\n"), t4["box.pdb"]), r"x\.xml: expected an OpenMM System"),
            ((t4["box.psf"], t4["box.pdb"], "--box", "1,2"), r"--box 1,2: expected 3 lengths"),
            (
                (t4["box.psf"], unboxed_dcd, "--frames", "all"),
                r"frame 1: .*unboxed\.dcd: carries no periodic box, and atoms .* a molecule split across the box",
            ),
            (
                (t4["box.psf"], short_dcd, "--frame", "1"),
                r"short\.dcd: a DCD trajectory cut short: the header counts 4 frames, the file holds 3",
            ),
            ((t4["system.xml"], unboxed), r"unboxed\.pdb: expected the periodic box of .*system\.xml, found none"),
        ]
        for args, expected in cases:
            with self.subTest(expected):
                done = run_tool(*args, *CENTRE, "--nearest", "3", "-o", self.out)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertRegex(done.stderr.strip(), "^ionmbe-prepare: (/.*/)?" + expected)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()

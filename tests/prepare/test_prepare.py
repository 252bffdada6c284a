"""ionmbe-prepare: the net-charge rule and the structure records; clusters cut
from OpenMM's water box and solvated protein, from a NaCl solution wrapped
into its box, and from a trajectory frame, each checked against the library's
own periodic neighbour search; clusters of Mg2+, of an ECC Ca2+ (charges
scaled to 0.75) and of TIP4P-Ew water with its extra points, run through
ionmbe's jobs to the report; and the refusals.

ionmbe is taken from $IONMBE (default: build/ionmbe)."""
import functools
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import unittest.mock
import warnings

import numpy as np

from ionmbe_testkit import systems  # first: it imports the libraries without their import-time notices
import MDAnalysis
import parmed
from ionmbe_testkit import IONMBE, PREPARE, REPORT, ROOT
from ionmbe_testkit.systems import Cluster, longest_oh_bond, reference_universe, residue_distances, residues_within
from ionmbe_tools import charges, console, cost, jobfile, joblist, lock, logs, program, publish, runner, settings
from ionmbe_tools.cut import choose, residues, writers

SYSTEMS = {}  # name -> (prmtop, rst7), built once for all tests
BUILD_DIR = None


def setUpModule():
    global BUILD_DIR
    BUILD_DIR = tempfile.mkdtemp(prefix="prepare-systems-")
    for name, build in (
        ("water", systems.water_box),
        ("villin", systems.villin),
        ("nacl", systems.nacl_solution),
        ("zinc", systems.zinc_in_water),
        ("tip4p", systems.tip4p_box),
        ("mg", lambda d: systems.divalent_in_water(d, "MG", "Mg")),
        ("ca", lambda d: systems.divalent_in_water(d, "CA", "Ca")),
        ("nacl-tip4pew", systems.nacl_tip4pew),
        ("charmm", systems.charmm_ion_pair),
    ):
        SYSTEMS[name] = build(BUILD_DIR)
    SYSTEMS["scaled"] = systems.scaled_charges(*SYSTEMS["nacl"], BUILD_DIR, 0.8)
    SYSTEMS["ecc"] = systems.scaled_charges(*SYSTEMS["ca"], BUILD_DIR, 0.75, names=("CA", "CL"), stem="ecc")


def tearDownModule():
    shutil.rmtree(BUILD_DIR)


def run_tool(*args, env=None):
    environment = dict(os.environ, IONMBE=IONMBE)
    environment.update(env or {})
    return subprocess.run([PREPARE, *args], capture_output=True, text=True, env=environment, timeout=300)


def write_dcd(path, prmtop, parm, count):
    """A DCD trajectory of count frames of parm's coordinates."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        universe = MDAnalysis.Universe(prmtop, topology_format="PRMTOP")
        universe.load_new(np.array([parm.coordinates] * count), dimensions=parm.box)
        with MDAnalysis.Writer(path, len(parm.atoms)) as writer:
            for _ in universe.trajectory:
                writer.write(universe.atoms)
    return path


def write_trajectory(path, parm, frames):
    """A NetCDF trajectory of the frames (coordinates of parm's atoms), each with parm's box."""
    nc = parmed.amber.NetCDFTraj.open_new(path, len(parm.atoms), box=True)
    for xyz in frames:
        nc.add_coordinates(xyz)
        nc.add_box(parm.box[:3], parm.box[3:])
    nc.close()
    return path


class ClusterChecks(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="prepare-")
        self.out = os.path.join(self.work, "out")

    def tearDown(self):
        shutil.rmtree(self.work)

    def cut(self, system, *options):
        done = run_tool(*SYSTEMS[system], *options, "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.stdout = done.stdout
        return Cluster(self.out)

    def assertInputsOfIonmbe(self, cluster):
        """One ATOM record per topology atom, residues 1..N, elements, no
        box in either file, a restart without a box record."""
        records = cluster.atom_records()
        self.assertEqual(cluster.pdb, records + ["END"])
        self.assertEqual(len(records), len(cluster.parm.atoms))
        numbers = cluster.residue_numbers()
        self.assertEqual(sorted(set(numbers)), list(range(1, len(cluster.selection) + 1)))
        self.assertEqual(numbers, sorted(numbers))
        for record, atom in zip(records, cluster.parm.atoms):
            self.assertEqual(record[76:78].strip(), parmed.periodic_table.Element[atom.atomic_number].upper())
            self.assertEqual(record[17:20].strip(), atom.residue.name)
        self.assertEqual(cluster.parm.ptr("ifbox"), 0)
        self.assertNotIn("BOX_DIMENSIONS", cluster.parm.flag_list)
        self.assertEqual(int(cluster.inpcrd[1].split()[0]), len(records))
        self.assertEqual(len(cluster.inpcrd), 2 + math.ceil(len(records) / 2))
        self.assertEqual(cluster.xyz.shape, (len(records), 3))

    def assertCutMatches(self, cluster, system, centre, radius):
        universe = reference_universe(*SYSTEMS[system])
        expected = residues_within(universe, centre, radius)
        self.assertEqual([int(r["original_residue"]) for r in cluster.selection], expected)
        distances = residue_distances(universe, centre)
        for row in cluster.selection:
            self.assertAlmostEqual(float(row["distance"]), distances[int(row["original_residue"]) - 1], delta=1e-3)
        return universe


class NamesAndRecords(unittest.TestCase):
    """The rules, on their own."""

    def residue(self, name, charge):
        return residues.ClusterResidue(1, 17, name, name[:3], charge, 1, 0.0)

    def test_a_charge_scale_gives_the_whole_charge_of_a_scaled_residue(self):
        cases = [  # name, charge, --charge-scale, the whole charge (None: not scaled) or the refusal
            ("NA", 1.0, 1.0, None),
            ("POS", 0.8, 1.0, None),  # without a scale ionmbe's rule decides
            ("BMIM", 0.8, 0.8, 1),
            ("BF4", -0.79, 0.8, -1),
            ("CA", 1.5, 0.75, 2),
            ("SO4", -1.5, 0.75, -2),
            ("BIG", 8.4, 0.84, 10),
            ("NA", 1.0, 0.8, None),  # a whole sum is not scaled
            ("CA", 1.0, 0.5, None),  # nor when it could be: ionmbe's electron count refuses a Ca+
            ("WAT", 0.0, 0.8, None),
            ("CA", 1.5, 0.8, "--charge-scale 0.8 restores its charges' sum of +1.5000 to +1.8750, not within 0.05"),
            ("NEG", -0.5, 0.8, "--charge-scale 0.8 restores its charges' sum of -0.5000 to -0.6250, not within"),
        ]
        for name, charge, scale, expected in cases:
            with self.subTest(name=name, charge=charge, scale=scale):
                if not isinstance(expected, str):
                    self.assertEqual(
                        residues.scaled_whole_charge(self.residue(name, charge), scale, "t.prmtop"), expected
                    )
                else:
                    with self.assertRaises(console.Refused) as refused:
                        residues.scaled_whole_charge(self.residue(name, charge), scale, "t.prmtop")
                    self.assertTrue(str(refused.exception).startswith(f"t.prmtop: residue 17 ({name}): {expected}"))

    def test_a_restored_ion_keeps_its_outer_shell(self):
        cases = [  # element, atomic number, restored charge, the refusal's words (None: taken)
            ("CA", 20, 2, None),
            ("CA", 20, 4, "+4, more than the 2 electrons Ca has outside its noble-gas core"),
            ("NA", 11, 2, "+2, more than the 1 electron Na has outside its noble-gas core"),
            ("ZN", 30, 2, None),
            ("FE", 26, 3, None),
            ("CL", 17, -1, None),
            ("CL", 17, -2, "-2, more than the 1 electron Cl takes to fill its shell"),
            ("O", 8, -2, None),
            ("F", 9, -2, "-2, more than the 1 electron F takes to fill its shell"),
        ]
        for name, number, whole, expected in cases:
            with self.subTest(name=name, whole=whole):
                check = functools.partial(
                    residues.check_ion_shell, self.residue(name, whole * 0.375), number, whole, 0.375, "t.prmtop"
                )
                if expected is None:
                    check()
                else:
                    with self.assertRaises(console.Refused) as refused:
                        check()
                    self.assertIn(
                        f"--charge-scale 0.375 restores its charges' sum of {whole * 0.375:+.4f} to {expected}",
                        str(refused.exception),
                    )

    def test_the_charges_used_are_unknown_without_their_columns(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertIsNone(charges.charges_used(d))  # no selection.tsv: a cluster made by hand
            with open(os.path.join(d, "selection.tsv"), "w") as f:  # an earlier ionmbe-prepare's
                f.write("residue\toriginal_residue\toriginal_name\tname\tcharge\tnet_charge\tatoms\tdistance\n")
                f.write("1\t1\tCA\tCA\t+1.5000\t2\t1\t0.000\n")
            self.assertIsNone(charges.charges_used(d))

    def test_formal_charges_of_kept_scaled_charges_have_one_digit(self):
        with self.assertRaises(console.Refused) as refused:
            residues.formal_charge_of(self.residue("BIG", 8.4), 10, "t.prmtop")
        self.assertEqual(
            str(refused.exception),
            "t.prmtop: residue 17 (BIG): a formal charge of columns 79-80 has one digit, not +10",
        )

    def test_atom_records_in_the_columns_ionmbe_reads(self):
        def residue(name, number):
            return residues.ClusterResidue(number, number, name, name, 0.0, 1, 0.0)

        cases = [  # serial, atom, residue, number, xyz, element, the record
            (
                1,
                "O",
                "WAT",
                1,
                (1.0, -2.5, 10.125),
                "O",
                "ATOM      1  O   WAT A   1       1.000  -2.500  10.125  1.00  0.00           O",
            ),
            (
                4,
                "NA",
                "POS",
                2,
                (-10.0, 0.0, 123.4567),
                "Na",
                "ATOM      4 NA   POS A   2     -10.000   0.000 123.457  1.00  0.00          NA",
            ),
            (
                5,
                "Cl",
                "NEG",
                3,
                (0.0, 0.0, 0.0),
                "Cl",
                "ATOM      5 Cl   NEG A   3       0.000   0.000   0.000  1.00  0.00          CL",
            ),
            (
                9999,
                "HO2'",
                "RIB",
                200,
                (1.5, 2.5, -3.5),
                "H",
                "ATOM   9999 HO2' RIB A 200       1.500   2.500  -3.500  1.00  0.00           H",
            ),
            (
                12,
                "H1",
                "K",
                7,
                (0.0, 0.0, 0.0),
                "H",
                "ATOM     12  H1    K A   7       0.000   0.000   0.000  1.00  0.00           H",
            ),
            (
                13,
                "EPW",
                "TP4",
                8,
                (0.0, 0.0, 0.0),
                "",
                "ATOM     13 EPW  TP4 A   8       0.000   0.000   0.000  1.00  0.00            ",
            ),
        ]
        cases += [  # an extra point as ParmEd writes it; a formal charge in columns 79-80
            (
                14,
                "M",
                "HOH",
                9,
                (0.0, 0.0, 0.0),
                "EP",
                "ATOM     14 M    HOH A   9       0.000   0.000   0.000  1.00  0.00          EP",
            ),
            (
                15,
                "CA",
                "CA",
                10,
                (0.0, 0.0, 0.0),
                "Ca",
                "ATOM     15 CA    CA A  10       0.000   0.000   0.000  1.00  0.00          CA2+",
            ),
        ]
        for serial, atom, name, number, xyz, element, expected in cases:
            with self.subTest(atom=atom):
                formal = "2+" if name == "CA" else ""
                record = writers.pdb_record(serial, atom, residue(name, number), xyz, element, formal)
                self.assertEqual(record, expected)
                self.assertEqual(record[22:26], f"{number:4d}")  # residue number, 23-26
                self.assertEqual(record[17:20], f"{name:>3}")  # residue name, 18-20

    def test_the_radius_that_fits_keeps_the_tables(self):
        def fit(distances, sizes):
            first = np.cumsum([0] + sizes[:-1])
            return choose.fitting_cut(np.array(distances, dtype=float), choose.Residues(first, np.array(sizes)))

        self.assertEqual(fit(list(range(250)), [3] * 250), (199.999, 200))  # residues
        self.assertEqual(fit([0.5 * i for i in range(50)], [250] * 50), (19.499, 39))  # atoms
        self.assertEqual(fit([0.0, 1.25, 3.0], [3, 3, 3]), (math.inf, 3))


class RealInputs(ClusterChecks):
    """OpenMM's own water box and solvated protein."""

    def test_water_box_radius_cut_is_the_periodic_neighbourhood(self):
        centre = "resid 17"
        cluster = self.cut("water", "--centre", centre, "--radius", "4.5")
        self.assertInputsOfIonmbe(cluster)
        self.assertCutMatches(cluster, "water", centre, 4.5)
        self.assertLess(cluster.longest_oh_bond(), 1.2)
        self.assertEqual({r["name"] for r in cluster.selection}, {"HOH"})
        self.assertIn(f"cluster: {len(cluster.selection)} residues (of 895 in", self.stdout)

    def test_water_box_nearest_residues(self):
        centre = "resid 300 and name O"
        cluster = self.cut("water", "--centre", centre, "--nearest", "12")
        self.assertInputsOfIonmbe(cluster)
        universe = reference_universe(*SYSTEMS["water"])
        nearest = np.argsort(residue_distances(universe, centre), kind="stable")[:12]
        self.assertEqual([int(r["original_residue"]) for r in cluster.selection], sorted(int(i) + 1 for i in nearest))

    def test_a_residue_bonded_to_another_is_refused_naming_both_and_the_bond(self):
        # ionmbe computes each residue as a molecule: a peptide bond would be cut in its jobs,
        # whether its neighbour is left out (the middle of the chain alone) or cut with it.
        topology = parmed.load_file(SYSTEMS["villin"][0])
        for cut in (("--centre", "resid 5", "--radius", "4.0"), ("--centre", "resid 2", "--nearest", "8")):
            with self.subTest(cut=cut):
                refused = run_tool(*SYSTEMS["villin"], *cut, "-o", self.out)
                self.assertEqual((refused.returncode, refused.stdout), (2, ""), refused.stderr)
                found = re.fullmatch(
                    r"ionmbe-prepare: .*test\.prmtop: residue (\d+) \((\w+)\) is bonded to residue (\d+) \((\w+)\) "
                    r"by the bond (\S+)-(\S+) \(atoms (\d+) and (\d+)\); ionmbe's fragments are whole molecules: "
                    r"cut whole molecules, or cap the chain\n",
                    refused.stderr,
                )
                self.assertIsNotNone(found, refused.stderr)
                one, other = topology.atoms[int(found[7]) - 1], topology.atoms[int(found[8]) - 1]
                self.assertIn(other, one.bond_partners)
                self.assertEqual((one.residue.idx + 1, one.residue.name, one.name), (int(found[1]), found[2], found[5]))
                self.assertEqual(
                    (other.residue.idx + 1, other.residue.name, other.name), (int(found[3]), found[4], found[6])
                )
                self.assertFalse(os.path.exists(self.out))

    def test_keep_names_is_the_default(self):
        options = ("--centre", "resname NA and resid 1", "--radius", "4")
        kept = self.cut("nacl", *options, "--keep-names")
        plain = run_tool(*SYSTEMS["nacl"], *options, "-o", os.path.join(self.work, "plain"))
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))
        self.assertEqual(kept.atom_records(), Cluster(os.path.join(self.work, "plain")).atom_records())
        self.assertEqual(kept.selection[0]["name"], "NA")


class PeriodicNaCl(ClusterChecks):
    """A NaCl solution whose atoms were wrapped one by one into the box, the
    Na+ 1 angstrom from a corner."""

    def test_cluster_across_the_box_faces_comes_out_whole(self):
        centre = "resname NA and resid 1"
        cluster = self.cut("nacl", "--centre", centre, "--radius", "4.4")
        self.assertInputsOfIonmbe(cluster)
        self.assertCutMatches(cluster, "nacl", centre, 4.4)
        self.assertLess(cluster.longest_oh_bond(), 1.2)
        self.assertEqual({r["name"] for r in cluster.selection}, {"NA", "CL", "WAT"})
        # some residues were moved across the faces: in the input every
        # coordinate lies in [0, 20), around the corner the cluster does not
        self.assertLess(cluster.xyz.min(), -1.0)
        self.assertEqual(cluster.xyz[0].tolist(), [1.0, 1.0, 1.0])
        self.assertLess(np.linalg.norm(cluster.xyz - cluster.xyz[0], axis=1).max(), 4.4 + 1.6)

    def test_a_centre_of_two_ions_reaches_its_radius_past_both(self):
        centre = "resid 1 or resid 2"  # the Na+ and the Cl- 2.8 angstrom from it
        cluster = self.cut("nacl", "--centre", centre, "--radius", "4")
        self.assertCutMatches(cluster, "nacl", centre, 4)
        refused = run_tool(*SYSTEMS["nacl"], "--centre", centre, "--radius", "8.8", "-o", self.out + "2")
        self.assertEqual(refused.returncode, 2)
        self.assertRegex(refused.stderr, r"--radius 8\.8 reaches 10\.2\d\d angstrom from the centre")

    def test_the_nearest_of_a_selection(self):
        # The Cl- lies 2.8 angstrom from the Na+: --of leaves it out of the nearest.
        centre = "resname NA and resid 1"
        cluster = self.cut("nacl", "--centre", centre, "--nearest", "4", "--of", "resname WAT")
        self.assertInputsOfIonmbe(cluster)
        universe = reference_universe(*SYSTEMS["nacl"])
        distances = residue_distances(universe, centre)
        waters = [i for i, r in enumerate(universe.residues) if r.resname == "WAT"]
        nearest = sorted(waters, key=lambda i: distances[i])[:4]
        self.assertEqual(
            [int(r["original_residue"]) for r in cluster.selection], [1] + [i + 1 for i in sorted(nearest)]
        )
        self.assertIn("cluster: 5 residues (of ", self.stdout)
        self.assertIn(" 'resname NA and resid 1' and the 4 of 'resname WAT' nearest to it\n", self.stdout)
        refused = run_tool(
            *SYSTEMS["nacl"], "--centre", centre, "--nearest", "50", "--of", "resname CL", "-o", self.out
        )
        self.assertEqual((refused.returncode, refused.stdout), (2, ""))
        self.assertRegex(refused.stderr, r"--nearest 50 --of 'resname CL': .*nacl\.prmtop has only \d+ such residues")
        refused = run_tool(*SYSTEMS["nacl"], "--centre", centre, "--radius", "3", "--of", "resname CL", "-o", self.out)
        self.assertIn("--of needs --nearest N", refused.stderr)

    def test_job_counts_are_those_of_ionmbe(self):
        self.cut("nacl", "--centre", "resname NA and resid 1", "--radius", "4.2")
        subprocess.run([IONMBE], cwd=self.out, capture_output=True)
        tags = joblist.read_job_list(self.out)
        counts = [sum(1 for t in tags if t.count("-") == n) for n in range(3)]
        for kind, count in zip(("monomers", "pairs", "triples"), counts):
            self.assertRegex(self.stdout, rf"\n  {kind} +{count} jobs ")
        self.assertIn(f"{len(tags)} energy jobs", self.stdout)

    def test_scaled_charges(self):
        centre = "resname NA and resid 1"
        refused = run_tool(*SYSTEMS["scaled"], "--centre", centre, "--radius", "4.4", "-o", self.out)
        self.assertEqual(refused.returncode, 2)
        self.assertIn(
            "ionmbe: ionic.prmtop: the charges of residue 1 (NA) sum to 0.8000, not within 0.05 of a whole number, "
            "so its net charge is not known",
            refused.stderr,
        )
        self.assertIn(
            "(residue 1 of the cluster is residue 1 (NA) of the topology; with --charge-scale S", refused.stderr
        )
        for keep, formal_of, held in ((False, {}, "restored"), (True, {" NA": "1+", " CL": "1-"}, "scaled")):
            with self.subTest(keep=keep):
                shutil.rmtree(self.out, ignore_errors=True)
                kept = ("--keep-scaled-charges",) if keep else ()
                cluster = self.cut("scaled", "--centre", centre, "--radius", "4.4", "--charge-scale", "0.8", *kept)
                self.assertEqual({r["name"] for r in cluster.selection}, {"NA", "CL", "WAT"})
                formal = {(line[17:20], line[78:80]) for line in cluster.atom_records()}
                self.assertEqual(formal, {(name, formal_of.get(name, "")) for name in (" NA", " CL", "WAT")})
                self.assertEqual(
                    {(r["name"], r["scale"], r["charges"]) for r in cluster.selection},
                    {("NA", "0.8", held), ("CL", "0.8", held), ("WAT", "1", "simulation")},
                )


def extra_points_of(records):
    """The residue number of each ATOM record of an extra point (element EP)."""
    return [int(line[22:26]) for line in records if line[76:78] == "EP"]


class ChargedIonsAndExtraPoints(ClusterChecks):
    """Mg2+ and Ca2+ with amber14's names, the Ca2+ and its Cl- scaled to 0.75
    (ECC), Na+ and Cl- in TIP4P-Ew water: the names are kept, every job of
    ionmbe's first run carries the net charge of its residues and no extra
    point among its atoms, and so does the whole cluster of --supersystem;
    the report gives the same names and charges."""

    def first_run(self):
        subprocess.run([IONMBE], cwd=self.out, capture_output=True, timeout=300)
        return [jobfile.read_job(os.path.join(self.out, t + ".gjf")) for t in joblist.read_job_list(self.out)]

    def assertJobsOf(self, cluster):
        """Each job's net charge is its residues' and its atoms their atoms but
        the extra points; its charges are every other atom, extra points of
        the other residues included. Returns the jobs."""
        net = {int(r["residue"]): int(r["net_charge"]) for r in cluster.selection}
        records = cluster.atom_records()
        residue_of = cluster.residue_numbers()
        extra_points = extra_points_of(records)
        loaded = self.first_run()
        for job in loaded:
            fragment = joblist.tag_residues(job.tag)
            own = sum(1 for r in residue_of if r in fragment)
            own_extra_points = sum(1 for r in extra_points if r in fragment)
            self.assertEqual((job.charge, job.multiplicity), (sum(net[r] for r in fragment), 1), job.tag)
            self.assertEqual(len(job.atoms), own - own_extra_points, job.tag)
            self.assertNotIn("", [a.symbol for a in job.atoms], job.tag)
            self.assertEqual(len(job.charges), len(records) - own, job.tag)
        for index, r in enumerate(residue_of):  # each extra point among the charges of another monomer's job
            if records[index][76:78] == "EP":
                other = next(job for job in loaded if joblist.tag_residues(job.tag) == (1 if r > 1 else 2,))
                xyz = [(c.x, c.y, c.z) for c in other.charges]
                self.assertIn(
                    tuple(round(v, 6) for v in cluster.xyz[index]), [tuple(round(v, 6) for v in p) for p in xyz]
                )
        whole = runner.whole_cluster(self.out)
        self.assertEqual((whole.tag, whole.charge, whole.charges), ("supersystem", sum(net.values()), []))
        self.assertEqual(len(whole.atoms), len(records) - len(extra_points))
        return loaded

    def assertReport(self, cluster, loaded):
        """The report of the jobs (logs written by hand) names each residue
        and its net charge as the cut does."""
        for job in loaded:
            text = logs.render_log("a test", job, -1.0 - len(job.atoms), 9, 0.0)
            console.write_atomically(os.path.join(self.out, job.log), text)
        second = subprocess.run([IONMBE], cwd=self.out, capture_output=True, text=True, timeout=300)
        self.assertEqual(second.returncode, 0, second.stderr)
        done = subprocess.run([REPORT, "-q", "--no-figures", self.out], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "report.json")) as f:
            data = json.load(f)
        self.assertEqual(
            [(r["name"], r["net_charge"]) for r in data["residues"]],
            [(r["name"], int(r["net_charge"])) for r in cluster.selection],
        )
        self.assertEqual(data["net_charge"], sum(int(r["net_charge"]) for r in cluster.selection))

    def test_magnesium_keeps_its_name_and_its_charge(self):
        cluster = self.cut("mg", "--centre", "resname MG", "--nearest", "8")
        self.assertInputsOfIonmbe(cluster)
        self.assertEqual(cluster.selection[0]["name"], "MG")
        self.assertEqual({r["name"] for r in cluster.selection}, {"MG", "CL", "HOH"})
        self.assertEqual({r["name"]: int(r["net_charge"]) for r in cluster.selection}, {"MG": 2, "CL": -1, "HOH": 0})
        self.assertRegex(self.stdout, r"\n  residues: 6 HOH, 1 MG \(\+2\), 1 CL \(-1\)\n")
        self.assertIn("\n  net charge: +1\n", self.stdout)
        loaded = self.assertJobsOf(cluster)
        self.assertEqual(loaded[0].tag, "ion001")
        self.assertEqual((loaded[0].charge, [a.symbol for a in loaded[0].atoms]), (2, ["Mg"]))
        self.assertReport(cluster, loaded)

    def test_scaled_calcium_without_its_scale_is_refused_by_ionmbe(self):
        refused = run_tool(*SYSTEMS["ecc"], "--centre", "resname CA", "--nearest", "8", "-o", self.out)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("the charges of residue 1 (CA) sum to 1.5000, not within 0.05 of a whole number", refused.stderr)
        self.assertTrue(
            refused.stderr.endswith(
                "(residue 1 of the cluster is residue 1 (CA) of the topology; with --charge-scale S, "
                "ionmbe-prepare states the net charge of a residue whose charges the force field scales by S)\n"
            ),
            refused.stderr,
        )

    def assertScaledCalcium(self, cluster, charges):
        """The jobs of an ECC Ca2+ cluster: each job's own net charge whole,
        and the point charges of the Ca2+ and the Cl- those of the cut."""
        self.assertInputsOfIonmbe(cluster)
        self.assertEqual(
            {(r["name"], r["charge"], r["net_charge"], r["scale"], r["charges"]) for r in cluster.selection},
            {("CA", "+1.5000", "2", "0.75", charges), ("CL", "-0.7500", "-1", "0.75", charges)}
            | {("HOH", "+0.0000", "0", "1", "simulation")},
        )
        self.assertRegex(self.stdout, r"\n  residues: 6 HOH, 1 CA \(\+2\), 1 CL \(-1\)\n")
        loaded = self.assertJobsOf(cluster)
        self.assertEqual((loaded[0].charge, [a.symbol for a in loaded[0].atoms]), (2, ["Ca"]))
        calcium = tuple(cluster.xyz[0])
        embedded = next(job for job in loaded if job.tag == "ion002")
        q = next(c.q for c in embedded.charges if math.dist((c.x, c.y, c.z), calcium) < 1e-3)
        self.assertAlmostEqual(q, 2.0 if charges == "restored" else 1.5, places=5)
        self.assertReport(cluster, loaded)

    def test_scaled_calcium_gets_its_whole_charges_restored(self):
        cluster = self.cut("ecc", "--centre", "resname CA", "--nearest", "8", "--charge-scale", "0.75")
        self.assertEqual({line[78:] for line in cluster.atom_records()}, {""})  # the sums are whole: no formal charge
        sums = {}
        for atom in cluster.parm.atoms:
            sums.setdefault((atom.residue.name, atom.residue.idx), []).append(atom.charge)
        self.assertEqual({name: round(sum(q), 6) for (name, _), q in sums.items()}, {"CA": 2.0, "CL": -1.0, "HOH": 0.0})
        self.assertIn(
            "\n  charges scaled by 0.75 in the simulation: CA, CL; restored in the cut (divided by 0.75, whole "
            "charges in every embedding and the double-counting term; --keep-scaled-charges keeps them)\n",
            self.stdout,
        )
        self.assertScaledCalcium(cluster, "restored")
        used = charges.charges_used(self.out)
        self.assertEqual(used, charges.ChargesUsed("restored", 0.75, ("CA", "CL")))
        self.assertEqual(used.text(), "CA, CL scaled by 0.75 in the simulation, restored to whole charges in the cut")

    def test_kept_scaled_calcium_states_its_charge_in_columns_79_80(self):
        options = ("--centre", "resname CA", "--nearest", "8", "--charge-scale", "0.75", "--keep-scaled-charges")
        cluster = self.cut("ecc", *options)
        formal = [(line[17:20].strip(), line[78:]) for line in cluster.atom_records()]
        self.assertEqual(formal[0], ("CA", "2+"))
        self.assertEqual({f for name, f in formal if name == "CL"}, {"1-"})
        self.assertEqual({f for name, f in formal if name == "HOH"}, {""})  # a whole sum needs none
        self.assertIn(
            "\n  charges scaled by 0.75: CA, CL, kept in the cut's embedding (--keep-scaled-charges; whole charges "
            "written into columns 79-80 of ionic_min.pdb)\n",
            self.stdout,
        )
        self.assertScaledCalcium(cluster, "scaled")
        used = charges.charges_used(self.out)
        self.assertEqual(used, charges.ChargesUsed("scaled", 0.75, ("CA", "CL")))
        self.assertEqual(used.text(), "CA, CL scaled by 0.75 in the simulation, kept scaled in the cut")

    def test_tip4pew_water_keeps_its_extra_points_as_charges(self):
        cluster = self.cut("nacl-tip4pew", "--centre", "resname NA", "--nearest", "7")
        self.assertEqual(charges.charges_used(self.out), charges.ChargesUsed("simulation", None, ()))
        self.assertEqual(charges.charges_used(self.out).text(), "as in the simulation")
        self.assertInputsOfIonmbe(cluster)
        extra_points = extra_points_of(cluster.atom_records())
        waters = [int(r["residue"]) for r in cluster.selection if r["name"] == "HOH"]
        self.assertEqual(sorted(extra_points), sorted(waters))  # one M per water
        self.assertEqual([a.atomic_number for a in cluster.parm.atoms].count(0), len(waters))
        self.assertIn(f", of which {len(waters)} extra points (point charges, not atoms of the jobs)", self.stdout)
        monomers = [len(job.atoms) for job in self.assertJobsOf(cluster) if "-" not in job.tag]
        self.assertRegex(self.stdout, rf"\n  monomers +{len(monomers)} jobs +{sum(monomers)} atoms ")
        self.assertReport(cluster, self.first_run())


def job_counts(directory):
    """Monomers, pairs and triples of ionmbe's job list in directory."""
    tags = joblist.read_job_list(directory)
    return [sum(1 for t in tags if t.count("-") == n) for n in range(3)]


class SelectionSettings(ClusterChecks):
    """--pair-cutoff, --triple-cutoff, --triple-rule and --estimate."""

    CUT = ("--centre", "resname NA and resid 1", "--radius", "4.2")

    def test_the_options_write_ionmbe_cfg_and_count_its_jobs(self):
        self.cut("nacl", *self.CUT, "--pair-cutoff", "8", "--triple-cutoff", "5.50", "--triple-rule", "any")
        with open(os.path.join(self.out, "ionmbe.cfg")) as f:
            self.assertEqual(
                f.read(),
                "# the selection settings, written by ionmbe-prepare\n"
                "pair_cutoff = 8\ntriple_cutoff = 5.50\ntriple_rule = any\n",
            )
        self.assertIn(
            "\nselection: pairs within 8.0 angstrom, triples within 5.5 by the any rule "
            "(the options, written as ionmbe.cfg)\n",
            self.stdout,
        )
        self.assertIn(", selection.tsv, ionmbe.cfg into", self.stdout)
        subprocess.run([IONMBE], cwd=self.out, capture_output=True)
        for kind, count in zip(("monomers", "pairs", "triples"), job_counts(self.out)):
            self.assertRegex(self.stdout, rf"\n  {kind} +{count} jobs ")
        # wider than the defaults: more jobs
        default = os.path.join(self.work, "default")
        done = run_tool(*SYSTEMS["nacl"], *self.CUT, "-o", default)
        self.assertIn(
            "selection: pairs within 6.0 angstrom, triples within 4.0 by the numbered rule (the defaults)", done.stdout
        )
        self.assertFalse(os.path.exists(os.path.join(default, "ionmbe.cfg")))
        subprocess.run([IONMBE], cwd=default, capture_output=True)
        self.assertLess(sum(job_counts(default)), sum(job_counts(self.out)))

    def test_four_bodies(self):
        self.cut("nacl", *self.CUT, "--max-body", "4", "--quad-cutoff", "6")
        with open(os.path.join(self.out, "ionmbe.cfg")) as f:
            self.assertEqual(f.read().splitlines()[1:], ["max_body = 4", "quad_cutoff = 6"])
        self.assertIn(", tetramers of contacts within 6.0 (the options, written as ionmbe.cfg)\n", self.stdout)
        subprocess.run([IONMBE], cwd=self.out, capture_output=True)
        tetramers = sum(1 for t in joblist.read_job_list(self.out) if t.count("-") == 3)
        self.assertGreater(tetramers, 0)
        self.assertRegex(self.stdout, rf"\n  tetramers +{tetramers} jobs ")
        estimate = run_tool(*SYSTEMS["nacl"], *self.CUT, "--max-body", "4", "--estimate", "-o", self.out)
        self.assertEqual((estimate.returncode, estimate.stderr), (0, ""))
        self.assertIn("  rule       quad monomers    pairs  triples tetramers     jobs  core-hours\n", estimate.stdout)
        self.assertRegex(
            estimate.stdout,
            r"\n +6\.0 +4\.0  numbered +3\.0( +\d+){5} +[0-9.]+  \(the options, written as ionmbe\.cfg\)\n",
        )

    def test_an_ionmbe_cfg_already_there_is_the_cut_s(self):
        os.makedirs(self.out)
        with open(os.path.join(self.out, "ionmbe.cfg"), "w") as f:
            f.write("triple_rule = any\n")
        self.cut("nacl", *self.CUT)
        self.assertIn(f"by the any rule ({os.path.join(self.out, 'ionmbe.cfg')}, already there)", self.stdout)
        with open(os.path.join(self.out, "ionmbe.cfg")) as f:
            self.assertEqual(f.read(), "triple_rule = any\n")
        subprocess.run([IONMBE], cwd=self.out, capture_output=True)
        self.assertRegex(self.stdout, rf"\n  triples +{job_counts(self.out)[2]} jobs ")

    def test_the_estimate_writes_nothing_and_counts_the_jobs_of_ionmbe(self):
        done = run_tool(*SYSTEMS["nacl"], *self.CUT, "--estimate", "--triple-cutoff", "3.5", "-o", self.out)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertFalse(os.path.exists(self.out))
        rows = re.findall(r"\n +([0-9.]+) +([0-9.]+)  (\w+) +(\d+) +(\d+) +(\d+) +(\d+) +([0-9.]+)", done.stdout)
        expected = [(6.0, 4.0, "numbered"), (6.0, 4.0, "any"), (8.0, 5.0, "any"), (10.0, 6.0, "any")]
        expected += [(99.0, 99.0, "any"), (6.0, 3.5, "numbered")]
        self.assertEqual([(float(p), float(t), r) for p, t, r, *_ in rows], expected)
        files = [given.file_text("a test") for given in (*settings.LADDER, settings.Given(triple_cutoff="3.5"))]
        self.cut("nacl", *self.CUT)
        residues = len(Cluster(self.out).selection)
        for chosen, text, (*_, monomers, pairs, triples, total, hours) in zip(expected, files, rows):
            with self.subTest(settings=chosen):
                with open(os.path.join(self.out, "ionmbe.cfg"), "wb") as f:
                    f.write(text or b"")
                subprocess.run([IONMBE], cwd=self.out, capture_output=True)
                counts = job_counts(self.out)
                self.assertEqual([int(monomers), int(pairs), int(triples)], counts)
                self.assertEqual(int(total), sum(counts))
                self.assertGreater(float(hours), 0)
        # The last row's price: the cost model on the job files ionmbe wrote.
        seconds = 0.0
        for tag in joblist.read_job_list(self.out):
            job = jobfile.read_job(os.path.join(self.out, tag + ".gjf"))
            functions = cost.basis_functions(program.ELEMENTS.index(a.symbol) + 1 for a in job.atoms)
            seconds += cost.job_seconds(functions, len(job.charges))
        self.assertAlmostEqual(float(rows[-1][-1]), seconds / 3600, delta=0.005 * seconds / 3600)
        self.assertIn("(every pair and triple)", done.stdout)
        self.assertEqual(int(rows[-2][5]), math.comb(residues, 3))
        self.assertLess(int(rows[0][5]), int(rows[1][5]))


class AlreadyACluster(ClusterChecks):
    """--all on inputs that are a cluster already."""

    def test_the_bundled_example_gives_its_own_jobs(self):
        example = os.path.join(ROOT, "examples", "nacl-water")
        prmtop, inpcrd = (os.path.join(example, n) for n in ("ionic.prmtop", "ionic.inpcrd"))
        done = run_tool(prmtop, inpcrd, "--all", "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        original = os.path.join(self.work, "original")
        shutil.copytree(example, original)
        for directory in (original, self.out):
            subprocess.run([IONMBE], cwd=directory, capture_output=True)
        names = sorted(n for n in os.listdir(original) if n.endswith(".gjf") or n == "filename.dat")
        self.assertGreater(len(names), 10)
        for name in names:
            with open(os.path.join(original, name), "rb") as a, open(os.path.join(self.out, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_molecules_split_by_the_box_are_made_whole(self):
        parm = parmed.load_file(*SYSTEMS["nacl"])
        parm.strip("!:1-60")  # a box of 60 residues whose atoms were wrapped one by one
        box = tuple(os.path.join(self.work, "box" + suffix) for suffix in (".prmtop", ".rst7"))
        parm.save(box[0])
        parm.save(box[1])
        self.assertGreater(longest_oh_bond(parm, parm.coordinates), 1.2)
        done = run_tool(*box, "--all", "-o", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLess(Cluster(self.out).longest_oh_bond(), 1.2)


class TrajectoryFrame(ClusterChecks):
    """A frame of a NetCDF trajectory gives the cluster of the same frame
    saved as a restart."""

    def test_frame_of_a_trajectory_is_its_restart(self):
        prmtop, rst7 = SYSTEMS["nacl"]
        parm = parmed.load_file(prmtop, rst7)
        rng = np.random.default_rng(3)
        frames = [parm.coordinates + rng.normal(0.0, 0.3, parm.coordinates.shape) for _ in range(3)]
        trajectory = write_trajectory(os.path.join(self.work, "md.nc"), parm, frames)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            written = MDAnalysis.Universe(prmtop, trajectory, topology_format="PRMTOP").trajectory[1]
        restart = parmed.amber.Rst7(natom=len(parm.atoms))
        restart.coordinates = written.positions.astype(np.float64)
        restart.box = parm.box
        restart.write(os.path.join(self.work, "frame2.rst7"))

        options = ("--centre", "resname NA and resid 1", "--radius", "4.6")
        from_trajectory = run_tool(prmtop, trajectory, "--frame", "2", *options, "-o", self.out)
        self.assertEqual(from_trajectory.returncode, 0, from_trajectory.stderr)
        from_restart = run_tool(
            prmtop, os.path.join(self.work, "frame2.rst7"), *options, "-o", os.path.join(self.work, "restart")
        )
        self.assertEqual(from_restart.returncode, 0, from_restart.stderr)
        one, other = Cluster(self.out), Cluster(os.path.join(self.work, "restart"))
        self.assertEqual(one.selection, other.selection)
        self.assertEqual(one.atom_records(), other.atom_records())
        np.testing.assert_allclose(one.xyz, other.xyz, atol=2e-7)
        first = run_tool(prmtop, trajectory, "--frame", "1", *options, "-o", os.path.join(self.work, "1"))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertNotEqual(Cluster(os.path.join(self.work, "1")).atom_records(), one.atom_records())


def with_element(system, resname, atomic_number, directory):
    """The system with the atoms of the residues named resname given another
    element (a Cu2+ of 27 electrons from a Zn2+; an Rb+, beyond the basis
    set, from a Na+)."""
    parm = parmed.load_file(*system)
    for atom in parm.atoms:
        if atom.residue.name == resname:
            atom.atomic_number = atomic_number
    paths = tuple(os.path.join(directory, f"z{atomic_number}{suffix}") for suffix in (".prmtop", ".rst7"))
    parm.save(paths[0])
    parm.save(paths[1])
    return paths


class Refusals(unittest.TestCase):
    """One line, exit status 2, nothing written."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="prepare-")
        self.out = os.path.join(self.work, "out")

    def tearDown(self):
        shutil.rmtree(self.work)

    def assertRefused(self, args, expected, env=None, out=None):
        out = out or self.out
        before = sorted(os.listdir(out)) if os.path.isdir(out) else None
        done = run_tool(*args, "-o", out, env=env)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.startswith("ionmbe-prepare: "), done.stderr)
        self.assertRegex(done.stderr, expected)
        after = sorted(n for n in os.listdir(out) if n != lock.LOCK_FILE) if os.path.isdir(out) else None
        self.assertEqual(after, before)

    def test_refusals(self):
        water, villin, nacl, zinc = (SYSTEMS[n] for n in ("water", "villin", "nacl", "zinc"))
        na = ("--centre", "resname NA and resid 1")
        missing = os.path.join(self.work, "none.prmtop")
        cases = [
            (
                (*with_element(zinc, "ZN", 29, self.work), "--centre", "resname ZN", "--radius", "3"),
                r"ionmbe's first run on the cluster failed: ionmbe: ionic\.prmtop: residue 1 \(ZN\) has 27 "
                r"electrons \(atomic numbers summing to 29, net charge 2\)",
            ),
            (
                (*with_element(nacl, "NA", 37, self.work), *na, "--radius", "3"),
                r"ionmbe's first run on the cluster failed: ionmbe: ionic\.prmtop: atom 1 \(NA of residue 1 NA\) "
                r"is Rb \(atomic number 37\): the basis set 6-31G\* of the jobs ends at Kr",
            ),
            ((missing, nacl[1], *na, "--radius", "3"), r"none\.prmtop: no such file"),
            ((nacl[1], nacl[1], *na, "--radius", "3"), r"nacl\.rst7: expected an AMBER topology"),
            ((nacl[0], water[1], *na, "--radius", "3"), r"tip3p\.rst7: holds 2685 atoms, expected the 7\d\d of"),
            ((nacl[0], nacl[0], *na, "--radius", "3"), r"nacl\.prmtop: expected AMBER coordinates"),
            ((*nacl, "--frame", "2", *na, "--radius", "3"), r"a restart holds one frame"),
            ((*nacl, "--centre", "resname XX", "--radius", "3"), r"--centre 'resname XX': selects no atom"),
            ((*nacl, "--centre", "resname and", "--radius", "3"), r"--centre 'resname and': "),
            ((*nacl, "--radius", "3"), r"--radius and --nearest need --centre"),
            ((*nacl, *na, "--radius", "-1"), r"--radius needs a length above 0"),
            ((*nacl, *na), r"one of the arguments --radius --nearest --all is required"),
            (
                (*nacl, *na, "--radius", "10.5"),
                r"--radius 10.5 reaches 10\.500 angstrom from the centre, "
                r"past half the width of the periodic box \(10\.000\)",
            ),
            (  # every Na+ of the box is the centre: its atoms lie far from their middle
                (*nacl, "--centre", "resname NA", "--radius", "3"),
                r"--radius 3 reaches (\d+\.\d{3}) angstrom from the centre, past half the width of the periodic "
                r"box \(10\.000\); the centre's atoms lie up to \d+\.\d{3} angstrom from their middle",
            ),
            (
                (*nacl, "--centre", "resname NA", "--nearest", "60"),
                r"--nearest 60 reaches \d+\.\d{3} angstrom from the centre, past half the width",
            ),
            (
                (*water, "--centre", "resid 1", "--radius", "14"),
                r"--radius 14 holds \d+ residues and \d+ atoms; ionmbe takes at most 200 residues and "
                r"9999 atoms; --radius \d+\.\d{3} fits \(200 residues\), or --nearest 200",
            ),
            ((*water, "--centre", "resid 1", "--nearest", "201"), r"--nearest 201 holds 201 residues"),
            (
                (*villin, "--all"),
                r"test\.prmtop \(--all\) holds 2798 residues and 8867 atoms; .*cut it with --centre and --radius",
            ),
            ((*nacl, *na, "--radius", "3"), r"IONMBE=/nonexistent: not an executable file", {"IONMBE": "/nonexistent"}),
            # The settings are ionmbe's to judge: its message, told against the option.
            (
                (*nacl, *na, "--radius", "3", "--pair-cutoff", "1e-05"),
                r"--pair-cutoff 1e-05: pair_cutoff: expected a decimal number of angstrom above 0 and at most 99, "
                r"such as 6\.0, found '1e-05'$",
            ),
            (
                (*nacl, *na, "--radius", "3", "--triple-cutoff", "4."),
                r"--triple-cutoff 4\.: .*such as 4\.0, found '4\.'",
            ),
            ((*nacl, *na, "--radius", "3", "--pair-cutoff", "100"), r"--pair-cutoff 100: pair_cutoff: .*found '100'"),
            (
                (*nacl, *na, "--radius", "3", "--triple-cutoff", "6.5"),
                r"--triple-cutoff 6\.5: triple_cutoff: expected at most pair_cutoff, 6\.0 \(the default\), "
                r"found '6\.5'",
            ),
            (
                (*nacl, *na, "--radius", "3", "--pair-cutoff", "3.5"),
                r"--pair-cutoff 3\.5: pair_cutoff: expected at least triple_cutoff, 4\.0 \(the default\), "
                r"found '3\.5'",
            ),
            (
                (*nacl, *na, "--radius", "3", "--triple-rule", "all"),
                r"--triple-rule all: triple_rule: expected numbered or any, found 'all'",
            ),
            (
                (*nacl, *na, "--radius", "3", "--charge-scale", "1.5"),
                r"--charge-scale 1\.5: expected a factor above 0 and at most 1",
            ),
            ((*nacl, *na, "--radius", "3", "--charge-scale", "0"), r"--charge-scale 0: expected a factor above 0"),
            ((*nacl, *na, "--radius", "3", "--charge-scale", "-0.75"), r"--charge-scale -0\.75: expected a factor"),
            ((*nacl, *na, "--radius", "3", "--charge-scale", "nan"), r"--charge-scale nan: expected a factor"),
            ((*nacl, *na, "--radius", "3", "--keep-scaled-charges"), r"--keep-scaled-charges needs --charge-scale S"),
            (
                (*SYSTEMS["ecc"], "--centre", "resname CA", "--nearest", "8", "--charge-scale", "0.375"),
                r"ecc\.prmtop: residue 1 \(CA\): --charge-scale 0\.375 restores its charges' sum of \+1\.5000 to "
                r"\+4, more than the 2 electrons Ca has outside its noble-gas core; give the factor the force field "
                r"scaled it by$",
            ),
            (
                (*SYSTEMS["ecc"], "--centre", "resname CA", "--nearest", "8", "--charge-scale", "0.8"),
                r"ecc\.prmtop: residue 1 \(CA\): --charge-scale 0\.8 restores its charges' sum of \+1\.5000 to "
                r"\+1\.8750, not within 0\.05 of a whole number",
            ),
            (  # a line break would add a setting of its own to ionmbe.cfg
                (*nacl, *na, "--radius", "3", "--pair-cutoff", "8\ntriple_rule = any"),
                r"--pair-cutoff: expected one line of printable text, found '8\\ntriple_rule = any' \(see --help\)",
            ),
        ]
        for args, expected, *env in cases:
            with self.subTest(expected=expected):
                self.assertRefused(args, expected, *env)

    def test_names_that_cannot_stand_in_the_columns_are_refused_naming_the_residue(self):
        # A tab would split a field of selection.tsv, a two-byte character shift the PDB's columns.
        prmtop, rst7 = SYSTEMS["nacl"]
        for name, shown in (("\u00c9AU", "\\xc9AU"), ("N\tA", "N\\x09A")):
            with self.subTest(name=shown):
                parm = parmed.load_file(prmtop)
                parm.residues[0].name = name
                renamed = os.path.join(self.work, "renamed.prmtop")
                parm.save(renamed, overwrite=True)
                self.assertRefused(
                    (renamed, rst7, "--centre", "resid 1", "--radius", "3"),
                    rf"renamed\.prmtop: residue 1 \({re.escape(shown)}\): its residue name '{re.escape(shown)}' "
                    r"holds characters that the columns of ionic_min\.pdb cannot take \(printable ASCII only\); "
                    r"rename it in the topology",
                )

    def test_an_ionmbe_cfg_there_that_ionmbe_refuses(self):
        os.makedirs(self.out)
        with open(os.path.join(self.out, "ionmbe.cfg"), "w") as f:
            f.write("pair_cutoff = 8 # wider\n")
        self.assertRefused(
            (*SYSTEMS["nacl"], "--centre", "resid 1", "--radius", "3"),
            r"out/ionmbe\.cfg, line 1: pair_cutoff: expected a decimal number .*'8 # wider' \(a comment takes",
        )

    def test_inputs_cut_short_or_not_of_their_kind(self):
        prmtop, rst7 = SYSTEMS["nacl"]
        parm = parmed.load_file(prmtop, rst7)
        whole = {
            ".prmtop": open(prmtop, "rb").read(),
            ".nc": open(write_trajectory(os.path.join(self.work, "md.nc"), parm, [parm.coordinates] * 3), "rb").read(),
            ".dcd": open(write_dcd(os.path.join(self.work, "md.dcd"), prmtop, parm, 3), "rb").read(),
        }
        garbage = bytes(range(256)) * 12

        def made(name, data):
            path = os.path.join(self.work, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        na = ("--centre", "resname NA and resid 1", "--radius", "3")
        cases = [  # the file's name, its bytes, topology or coordinates, the refusal
            (
                "cut.prmtop",
                whole[".prmtop"][:60000],
                "top",
                r"cut\.prmtop: expected an AMBER topology; the section %FLAG \w+ is missing \(a file cut short\?\)",
            ),
            (
                "cut2.prmtop",
                whole[".prmtop"][:100000],
                "top",
                r"cut2\.prmtop: expected an AMBER topology; .*\(a file cut short\?\)",
            ),
            (
                "bytes.prmtop",
                garbage,
                "top",
                r"bytes\.prmtop: expected an AMBER topology; found bytes that are not text",
            ),
            ("cut.nc", whole[".nc"][: len(whole[".nc"]) * 3 // 4], "crd", r"cut\.nc: expected a NetCDF .* cut short"),
            (
                "bytes.nc",
                garbage,
                "crd",
                r"bytes\.nc: expected a NetCDF trajectory of .*nacl\.prmtop; found no NetCDF header",
            ),
            (
                "cut.dcd",
                whole[".dcd"][:-1000],
                "crd",
                r"cut\.dcd: a DCD trajectory cut short: the header counts 3 frames",
            ),
            (
                "bytes.dcd",
                garbage,
                "crd",
                r"bytes\.dcd: expected a DCD trajectory of .*nacl\.prmtop; found no DCD header",
            ),
        ]
        for name, data, role, expected in cases:
            with self.subTest(name=name):
                path = made(name, data)
                args = (path, rst7) if role == "top" else (prmtop, path, "--frame", "1")
                self.assertRefused((*args, *na), expected)

    def test_the_fitting_radius_fits(self):
        done = run_tool(*SYSTEMS["water"], "--centre", "resid 1", "--radius", "14", "-o", self.out)
        radius, count = re.search(r"--radius (\d+\.\d+) fits \((\d+) residues\)", done.stderr).groups()
        universe = reference_universe(*SYSTEMS["water"])
        self.assertEqual(len(residues_within(universe, "resid 1", float(radius))), int(count))
        self.assertLessEqual(int(count), 200)

    def test_a_directory_with_the_jobs_of_a_cluster(self):
        os.makedirs(self.out)
        for name in ("ion001-ion002.log", "filename.dat"):
            with open(os.path.join(self.out, name), "w") as f:
                f.write("\n")
            self.assertRefused(
                (*SYSTEMS["nacl"], "--centre", "resid 1", "--radius", "3"),
                rf"out: holds the jobs of a cluster already \({name}\)",
            )

    def test_an_output_that_is_a_file(self):
        with open(self.out, "w") as f:
            f.write("mine\n")
        done = run_tool(*SYSTEMS["nacl"], "--centre", "resid 1", "--radius", "3", "-o", self.out)
        self.assertEqual((done.returncode, done.stderr), (2, f"ionmbe-prepare: {self.out}: not a directory\n"))
        with open(self.out) as f:
            self.assertEqual(f.read(), "mine\n")

    def test_a_trajectory_needs_its_frame(self):
        prmtop, rst7 = SYSTEMS["nacl"]
        parm = parmed.load_file(prmtop, rst7)
        trajectory = write_trajectory(os.path.join(self.work, "md.nc"), parm, [parm.coordinates])
        na = ("--centre", "resname NA and resid 1", "--radius", "3")
        self.assertRefused((prmtop, trajectory, *na), r"md\.nc: a trajectory of 1 frames; choose one with --frame K")
        self.assertRefused(
            (prmtop, trajectory, "--frame", "2", *na), r"md\.nc: --frame 2: expected a frame from 1 to 1"
        )


class OtherInputs(ClusterChecks):
    """Inputs named or made as users' are."""

    def test_titles_are_one_line_of_printable_characters(self):
        prmtop, rst7 = SYSTEMS["nacl"]
        for name, title in [
            ("box\nrun 2.rst7", "box?run 2.rst7"),
            ("bo\tx\u00e9.rst7", "bo?x?.rst7"),
            ("b" * 100 + ".rst7", "b" * 100),
        ]:
            with self.subTest(name=name):
                coordinates = os.path.join(self.work, name)
                shutil.copy(rst7, coordinates)
                done = run_tool(prmtop, coordinates, "--centre", "resid 1", "--radius", "3", "-o", self.out)
                self.assertEqual(done.returncode, 0, done.stderr)
                cluster = Cluster(self.out)
                self.assertInputsOfIonmbe(cluster)
                expected = f"ionmbe-prepare: {len(cluster.selection)} residues of {title}"[:80]
                self.assertEqual(cluster.inpcrd[0], expected)
                with open(os.path.join(self.out, "ionic.prmtop")) as f:
                    self.assertEqual(f.read().splitlines()[1:4], ["%FLAG TITLE", "%FORMAT(20a4)", expected])
                shutil.rmtree(self.out)

    def test_a_charmm_topology_is_cut_like_any_other(self):
        centre = "resname GUAN"
        cluster = self.cut("charmm", "--centre", centre, "--radius", "4")
        self.assertInputsOfIonmbe(cluster)
        self.assertCutMatches(cluster, "charmm", centre, 4)
        rows = {r["original_name"]: r for r in cluster.selection}
        self.assertEqual([rows[n]["name"] for n in ("GUAN", "ACET")], ["GUA", "ACE"])
        self.assertEqual([int(rows[n]["net_charge"]) for n in ("GUAN", "ACET")], [1, -1])
        original = parmed.load_file(SYSTEMS["charmm"][0])
        kept = [a for row in cluster.selection for a in original.residues[int(row["original_residue"]) - 1].atoms]
        for atom, was in zip(cluster.parm.atoms, kept):
            self.assertAlmostEqual(atom.charge, was.charge, delta=1e-7)
        self.assertEqual(subprocess.run([IONMBE], cwd=self.out, capture_output=True).returncode, 1)  # its jobs listed
        self.assertEqual(
            len(joblist.read_job_list(self.out)), int(re.search(r"(\d+) energy jobs", self.stdout).group(1))
        )


def set_of(directory):
    """{name: bytes} of the cluster's files in directory, the date line of the
    topology left out."""
    found = {}
    for name in publish.OUTPUTS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            found[name] = data.split(b"\n", 1)[1] if name == "ionic.prmtop" else data
    return found


def pages(data):
    return -(-len(data) // 4096)


class OneSet(unittest.TestCase):
    """The four files are published as one set: the output directory holds
    the former set or the new one, whatever stops the run, and keeps the
    user's other files. The runs are stopped at fixed points by
    IONMBE_PREPARE_SIGNAL, or by a full disk."""

    OLD = ("--centre", "resname NA and resid 1", "--radius", "3")
    NEW = ("--centre", "resid 1", "--radius", "8")

    @classmethod
    def setUpClass(cls):
        cls.refs = tempfile.mkdtemp(prefix="prepare-sets-")
        for name, system, cut in (("old", "nacl", cls.OLD), ("new", "water", cls.NEW)):
            done = run_tool(*SYSTEMS[system], *cut, "-o", os.path.join(cls.refs, name))
            assert done.returncode == 0, done.stderr
        cls.old, cls.new = (set_of(os.path.join(cls.refs, n)) for n in ("old", "new"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.refs)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="prepare-")
        self.addCleanup(shutil.rmtree, self.work)
        self.tmp = os.path.join(self.work, "tmp")
        os.mkdir(self.tmp)

    def old_set_in(self, out, others):
        os.makedirs(out, exist_ok=True)
        for name in publish.OUTPUTS:
            shutil.copy(os.path.join(self.refs, "old", name), out)
        if others:
            with open(os.path.join(out, "notes.txt"), "w") as f:
                f.write("mine\n")

    def run_new(self, out, point=None):
        env = {"TMPDIR": self.tmp}
        if point:
            env[publish.SIGNAL_HOOK] = point
        return run_tool(*SYSTEMS["water"], *self.NEW, "-o", out, env=env)

    def assertOldOrNew(self, out, others, partial=False):
        """The old set or the new one, and the user's file; with partial,
        also a set without its topology, which ionmbe refuses."""
        found = set_of(out)
        if not (partial and "ionic.prmtop" not in found):
            self.assertIn(found, (self.old, self.new), sorted(found))
        left = [n for n in os.listdir(out) if n not in publish.OUTPUTS and n != lock.LOCK_FILE]
        if partial:  # what the killed run was making, which the next one sweeps
            left = [n for n in left if not n.startswith(".ionmbe-prepare-")]
        self.assertEqual(left, ["notes.txt"] if others else [])
        return found

    def assertNothingLeftBeside(self, out):
        parent = os.path.dirname(out)
        self.assertEqual([n for n in os.listdir(parent) if n.startswith(".")], [])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_killed_at_each_point_the_directory_holds_one_set(self):
        staging = ["staged ionic.prmtop", "staged ionic_min.pdb", "staged selection.tsv"]
        cases = [(False, p) for p in staging + ["exchanged"]] + [
            (True, p)
            for p in staging
            + ["moved aside ionic.prmtop", "moved aside ionic.inpcrd", "moved aside selection.tsv"]
            + ["moved in selection.tsv", "moved in ionic.inpcrd", "moved in ionic.prmtop"]
        ]
        for others, point in cases:
            with self.subTest(others=others, point=point):
                out = os.path.join(self.work, "out")
                self.old_set_in(out, others)
                killed = self.run_new(out, point + ":KILL")
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                self.assertOldOrNew(out, others, partial=others)
                # the next run, refused, sweeps what the killed one left and mends the set
                refused = run_tool(
                    *SYSTEMS["water"], "--centre", "resname XX", "--radius", "3", "-o", out, env={"TMPDIR": self.tmp}
                )
                self.assertEqual(refused.returncode, 2, refused.stderr)
                found = self.assertOldOrNew(out, others)
                if point in ("exchanged", "moved in selection.tsv", "moved in ionic.inpcrd"):
                    self.assertEqual(found, self.new)
                if point.startswith(("staged", "moved aside")):
                    self.assertEqual(found, self.old)
                self.assertNothingLeftBeside(out)
                shutil.rmtree(out)

    def test_terminated_or_interrupted_it_keeps_the_former_set(self):
        for others in (False, True):
            for point in (
                "cluster written:TERM",
                "first run:INT",
                "staged ionic.inpcrd:TERM",
                "moved in ionic.inpcrd:INT",
            ):
                if point.startswith("moved") and not others:
                    continue
                with self.subTest(others=others, point=point):
                    out = os.path.join(self.work, "out")
                    self.old_set_in(out, others)
                    done = self.run_new(out, point)
                    self.assertEqual(
                        (done.returncode, done.stdout, done.stderr), (130, "", "ionmbe-prepare: interrupted\n")
                    )
                    self.assertEqual(self.assertOldOrNew(out, others), self.old)
                    self.assertNothingLeftBeside(out)
                    shutil.rmtree(out)

    def start_new(self, out, point):
        """ionmbe-prepare of the new set into out, stopped (SIGSTOP) at point."""
        env = dict(os.environ, IONMBE=IONMBE, TMPDIR=self.tmp, **{publish.SIGNAL_HOOK: point + ":STOP"})
        command = [PREPARE, *SYSTEMS["water"], *self.NEW, "-o", out]
        started = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: started.poll() is None and started.kill())
        while not open(f"/proc/{started.pid}/stat").read().split(") ")[1].startswith("T"):
            time.sleep(0.05)
        return started

    def test_a_second_run_into_a_directory_refuses_at_once_while_the_first_finishes(self):
        out = os.path.join(self.work, "out")
        self.old_set_in(out, others=True)
        first = self.start_new(out, "first run")
        second = run_tool(*SYSTEMS["nacl"], *self.OLD, "-o", out, env={"TMPDIR": self.tmp})
        self.assertEqual((second.returncode, second.stdout), (2, ""))
        self.assertEqual(
            second.stderr,
            f"ionmbe-prepare: {out}: ionmbe-prepare (process {first.pid}) is working in this directory: "
            "wait for it to end\n",
        )
        first.send_signal(signal.SIGCONT)
        stdout, stderr = first.communicate(timeout=300)
        self.assertEqual((first.returncode, stderr), (0, ""))
        self.assertIn(f" into {out}", stdout)
        self.assertEqual(set_of(out), self.new)

    def test_the_lock_of_a_killed_run_is_released(self):
        out = os.path.join(self.work, "out")
        self.old_set_in(out, others=True)
        first = self.start_new(out, "first run")
        first.kill()
        first.wait()
        done = self.run_new(out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(set_of(out), self.new)

    def test_a_new_directory_made_meanwhile_is_never_replaced(self):
        out = os.path.join(self.work, "new", "out")
        first = self.start_new(out, "first run")
        other = run_tool(*SYSTEMS["nacl"], *self.OLD, "-o", out, env={"TMPDIR": self.tmp})
        self.assertEqual(other.returncode, 0, other.stderr)
        first.send_signal(signal.SIGCONT)
        stdout, stderr = first.communicate(timeout=300)
        self.assertEqual((first.returncode, stdout), (2, ""))
        self.assertEqual(
            stderr,
            f"ionmbe-prepare: {out}: made by another command while this one cut the cluster (a second "
            "ionmbe-prepare into it?); nothing was written\n",
        )
        self.assertEqual(set_of(out), self.old)
        self.assertNothingLeftBeside(out)

    def test_a_new_directory_appears_whole(self):
        out = os.path.join(self.work, "new", "out")
        killed = self.run_new(out, "staged selection.tsv:KILL")
        self.assertEqual(killed.returncode, -signal.SIGKILL)
        self.assertFalse(os.path.exists(out))
        done = self.run_new(out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(set_of(out), self.new)
        self.assertNothingLeftBeside(out)

    def test_the_scratch_of_a_killed_run_is_swept_and_a_live_ones_kept(self):
        out = os.path.join(self.work, "out")
        live = os.path.join(self.tmp, f"ionmbe-prepare-scratch-{os.getpid()}@{socket.gethostname()}-live")
        os.mkdir(live)
        killed = self.run_new(out, "first run:KILL")
        self.assertEqual(killed.returncode, -signal.SIGKILL)
        left = [n for n in os.listdir(self.tmp) if n != os.path.basename(live)]
        self.assertEqual(len(left), 1)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, left[0], "filename.dat")))
        done = self.run_new(out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(self.tmp), [os.path.basename(live)])

    def test_a_full_disk_names_the_file_and_keeps_the_former_set(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        old, new = ([pages(d) for d in ref.values()] for ref in (self.old, self.new))
        # Room for the former set and for the new topology, the coordinates and
        # the structure grown past the former ones: a tool that replaced the
        # files one by one would fail at the third, after the first two.
        room = sum(old) + max(new[0], new[0] - old[0] + new[1])
        self.assertLess(room - sum(old), new[0] - old[0] + new[1] - old[1] + new[2])
        for others in (False, True):
            with self.subTest(others=others):
                disk = os.path.join(self.work, f"disk{int(others)}")
                os.mkdir(disk)
                subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room * 4096}", "tmpfs", disk], check=True)
                self.addCleanup(subprocess.run, ["umount", disk], check=True)
                out = os.path.join(disk, "out")
                self.old_set_in(out, others)
                done = self.run_new(out)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertEqual(done.stdout, "")
                self.assertRegex(
                    done.stderr,
                    rf"^ionmbe-prepare: {re.escape(out)}/(ionic\.prmtop|ionic\.inpcrd|ionic_min\.pdb|selection\.tsv): "
                    rf"cannot write \(No space left on device\); the files of {re.escape(out)} are as they were\n$",
                )
                self.assertEqual(self.assertOldOrNew(out, others), self.old)
                self.assertNothingLeftBeside(out)


class Interrupted(unittest.TestCase):
    """Ctrl-C while the command loads its libraries: one line, exit status 130."""

    def test_while_importing(self):
        stubs = tempfile.mkdtemp(prefix="prepare-stubs-")
        self.addCleanup(shutil.rmtree, stubs)
        os.mkdir(os.path.join(stubs, "MDAnalysis"))
        with open(os.path.join(stubs, "MDAnalysis", "__init__.py"), "w") as f:
            f.write("import os, signal\nos.kill(os.getpid(), signal.SIGINT)\n")
        path = os.pathsep.join([stubs, os.environ.get("PYTHONPATH", "")])
        done = run_tool(*SYSTEMS["nacl"], "--all", "-o", os.path.join(stubs, "out"), env={"PYTHONPATH": path})
        self.assertEqual((done.returncode, done.stdout, done.stderr), (130, "", "ionmbe-prepare: interrupted\n"))


if __name__ == "__main__":
    unittest.main()

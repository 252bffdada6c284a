"""What a single report adds so that it reads right: each pair's Coulomb
energy and first-order estimate (by hand on the trio and apart fixtures,
and held against ionmbe's double-counting term), the method and basis of
the route, the engine of the logs, each residue's number and name in the
simulation, fixed decimals on the page, and no word of attraction or
repulsion on the page, in its script or in the figures."""
import math
import os
import re
import tempfile
import unittest

import report_module
from ionmbe_tools import jobfile, logs, selfenergy
from ionmbe_tools.report import context, figures, levels, page, text
from ionmbe_tools.report import data as tool

BOHR = selfenergy.BOHR_IN_ANGSTROM
# ionmbe's double-counting term in hartree per e^2/angstrom: the charge
# factor squared over its hartree, both single precision.
FACTOR = 18.222299575805664  # 18.2223 in single precision, by which ionmbe divides the charges
IONMBE_FACTOR = FACTOR**2 / 627.510009765625


def collect(fixture, prepare=lambda d: None):
    with tempfile.TemporaryDirectory() as d:
        report_module.fixture(fixture, d)
        prepare(d)
        return tool.collect(d)


def render(data):
    return page.render(data, figures.draw(data, quiet=True))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Coulomb(unittest.TestCase):
    def test_each_pair_of_the_trio_by_hand(self):
        data = collect("trio")
        na, cl = 18.2223 / FACTOR, -18.2223 / FACTOR  # the charges of ionmbe's plan
        o, h = -15.1973982 / FACTOR, 7.5986991 / FACTOR
        expected = {
            (1, 2): na * cl / 3.0,
            (1, 3): na * (o / 3.5 + h / 2.5 + h / math.hypot(0.9, 3.8)),
            (2, 3): cl * (o / math.hypot(3.0, 3.5) + h / math.hypot(3.0, 2.5) + h / math.hypot(2.1, 3.8)),
        }
        for pair in data["pairs"]:
            with self.subTest(pair=pair["residues"]):
                c = expected[tuple(pair["residues"])] * BOHR
                self.assertAlmostEqual(pair["coulomb"], c, delta=1e-13)
                self.assertEqual(pair["first_order_energy"], pair["interaction"] + 2 * pair["coulomb"])
        self.assertEqual(data["coulomb_not_selected"], 0.0)  # every pair selected, as D = 0

    def test_agrees_with_ionmbe_where_the_pair_is_not_selected(self):
        # +1 and -1 10 angstrom apart: ionmbe's term is -0.0529158414, out.data's digits
        data = collect("apart")
        self.assertEqual(data["pairs"], [])
        self.assertAlmostEqual(data["coulomb_not_selected"], -0.1 * BOHR * (18.2223 / FACTOR) ** 2, delta=1e-16)
        self.assertAlmostEqual(data["totals"]["double_counting"], -0.1 * IONMBE_FACTOR, delta=1e-10)
        # the two differ by their constants alone
        self.assertAlmostEqual(
            data["coulomb_not_selected"] / data["totals"]["double_counting"],
            BOHR * (18.2223 / FACTOR) ** 2 / IONMBE_FACTOR,
            delta=1e-9,
        )
        self.assertLess(abs(BOHR / IONMBE_FACTOR - 1), 4e-5)


class Computed(unittest.TestCase):
    def test_method_and_basis_of_the_route(self):
        cases = [
            ("#p HF/6-31G* nosymm SCF=tight charge", "HF", "6-31G*"),
            ("#P B3LYP/def2-TZVP charge", "B3LYP", "def2-TZVP"),
            ("#p MP2 charge", None, None),
        ]
        for route, method, basis in cases:
            with self.subTest(route):
                self.assertEqual(context.method_of(route), {"route": route, "method": method, "basis": basis})
        self.assertIsNone(context.method_of(None))

    def test_the_route_of_the_first_job_file(self):
        def job(d):
            write(os.path.join(d, "ion001.gjf"), " %chk=ion001.chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n")

        self.assertEqual(collect("trio", job)["method"]["basis"], "6-31G*")
        self.assertIsNone(collect("trio")["method"])  # no job file

    def test_the_engine_of_each_log(self):
        producer = logs.first_line("ionmbe-psi4 with Psi4 1.3.2", jobfile.Job("ion001", 1, 1, [], []))
        cases = [
            ("ionmbe-psi4", producer + "\n SCF Done:  E(RHF) =  -1.0\n", "Psi4 1.3.2"),
            (
                "Gaussian 09 with its banner",
                " Entering Gaussian System, Link 0=g09\n Input=ion001.gjf\n ******\n"
                " Gaussian 09:  EM64L-G09RevD.01 24-Apr-2013\n                25-Mar-2024 \n",
                "Gaussian 09 (EM64L-G09RevD.01)",
            ),
            ("Gaussian without its banner", " Entering Gaussian System\n SCF Done:  E(RHF) =  -1.0\n", "Gaussian"),
            ("a fragment without atoms", producer + "\n" + logs.NOTHING_TO_COMPUTE + "\n", None),
            ("a log that names nobody", " SCF Done:  E(RHF) =  -1.0\n", None),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, log, engine in cases:
                with self.subTest(name):
                    write(os.path.join(d, "ion001.log"), log)
                    self.assertEqual(context.engine_of(os.path.join(d, "ion001.log")), engine)
            self.assertIsNone(context.engine_of(os.path.join(d, "ion002.log")))

    def test_the_logs_counted_by_engine(self):
        def write_logs(d):
            for tag in ("ion001", "ion002", "ion003", "ion001-ion002"):
                write(os.path.join(d, tag + ".log"), " Entering Gaussian System\n")
            write(
                os.path.join(d, "ion001-ion003.log"),
                logs.first_line("ionmbe-psi4 with Psi4 1.3.2", jobfile.Job("x", 0, 1, [], [])),
            )

        self.assertEqual(collect("trio", write_logs)["engines"], {"Gaussian": 4, "Psi4 1.3.2": 1})


class Originals(unittest.TestCase):
    def test_each_residue_in_the_simulation(self):
        def selection(d):
            write(
                os.path.join(d, "selection.tsv"),
                "residue\toriginal_residue\toriginal_name\tname\tcharge\tnet_charge\tatoms\tdistance\n"
                "1\t874\tNa+\tNA\t1\t1\t1\t0\n2\t12\tCl-\tCL\t-1\t-1\t1\t3\n3\t301\tWAT\tWAT\t0\t0\t3\t2.5\n",
            )

        data = collect("trio", selection)
        self.assertEqual(
            [(r["original_residue"], r["original_name"]) for r in data["residues"]],
            [(874, "Na+"), (12, "Cl-"), (301, "WAT")],
        )
        self.assertEqual(text.original_label(data, 1), "Na+ 874")
        self.assertIn('<td class="original">Na+ 874 – Cl- 12</td>', render(data))
        plain = collect("trio")
        self.assertEqual({(r["original_residue"], r["original_name"]) for r in plain["residues"]}, {(None, None)})
        self.assertNotIn("<th>in the simulation</th>", render(plain))


class Page(unittest.TestCase):
    def test_totals_in_fixed_decimals_and_every_digit_in_the_json(self):
        data = collect("trio")
        data["totals"]["two_body"] = 0.186874299999744
        page_text = render(data)
        self.assertIn('<td class="num">0.1868743000</td>', page_text)
        self.assertNotIn("0.186874299999744</td>", page_text)
        self.assertIn('"two_body": 0.186874299999744', tool.to_json(data))

    def test_increments_are_named_as_what_they_are(self):
        data = collect("trio")
        drawn = figures.draw(data, quiet=True)
        page_text = page.render(data, drawn)
        self.assertIn("increment beyond the embedding", page_text)
        self.assertIn("first-order estimate", page_text)
        words = re.compile(r"attracti|repulsi", re.IGNORECASE)
        self.assertIsNone(words.search(page_text))
        for name, d in drawn.items():
            self.assertIsNone(words.search(d.svg), name)

    def test_the_largest_pair_increments_with_their_coulomb_energy_and_estimate(self):
        data = collect("trio")
        page_text = render(data)
        pair = data["pairs"][2]  # the only positive one
        row = re.search(r'<table[^>]*data-kind="pairs" data-sign="positive">.*?</table>', page_text, re.S).group(0)
        self.assertIn(f'<td class="num coulomb">{text.kcal(data, pair["coulomb"])}</td>', row)
        self.assertIn(f'<td class="num estimate">{text.kcal(data, pair["first_order_energy"])}</td>', row)
        self.assertIn("−", text.kcal(data, pair["coulomb"]))  # U+2212, as everywhere on the page

    def test_the_convergence_of_the_binding_energy_with_isolated_energies(self):
        data = collect("trio")
        self.assertTrue(levels.convergence(data)["relative"])
        alone = [-162.0, -459.4, -76.0]
        data = data | {"isolated_energies": alone}
        data["binding_energy"] = {"total": data["totals"]["qm_zone"] - sum(alone)}
        shown = levels.convergence(data)
        self.assertEqual((shown["axis"], shown["relative"]), ("binding energy", False))
        self.assertEqual(shown["rows"][0][1], data["totals"]["one_body"] - 0.0 - sum(alone))
        self.assertEqual(shown["rows"][-1][1], data["supersystem"]["energy"] - sum(alone))

    def test_no_value_of_the_inputs_reaches_the_markup(self):
        banner = " Gaussian 09:  __SCRIPT__</script><b>x</b>\n"

        def log(d):
            write(os.path.join(d, "ion001.log"), " Entering Gaussian System, Link 0=g09\n" + banner)

        data = collect("trio", log)
        self.assertEqual(data["engines"], {"Gaussian 09 (__SCRIPT__</script><b>x</b>)": 1})
        page_text = render(data)
        self.assertIn("Gaussian 09 (__SCRIPT__&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;) (1 log)", page_text)
        self.assertEqual(page_text.count("<script"), 2)  # the tooltips' lines and the script
        self.assertEqual(page_text.count(page.resource("page.js")), 1)


class Charges(unittest.TestCase):
    def test_the_page_says_which_point_charges_are_scaled(self):
        data = collect("trio")
        self.assertEqual(
            page.charges_text(data),
            "point charges of the topology, whole for every residue; net charges by ionmbe's rule (charges' sum: 3)",
        )
        data["residues"][0] |= {"charge_sum": 0.75, "net_charge_rule": "formal"}  # an ECC Na+ stated +1
        self.assertEqual(
            page.charges_text(data),
            "point charges of the topology; scaled, as in the simulation, for 1 NA; net charges by ionmbe's rule "
            "(formal charges of the structure: 1, charges' sum: 2)",
        )


class QCManyBodyTotals(unittest.TestCase):
    def test_the_total_through_three_bodies_is_the_qm_zone_with_the_double_counting_term(self):
        t = collect("apart")["totals"]  # no pair selected: D = -0.0529158414
        self.assertEqual(t["nocp_corrected_total_energy_through_1_body"], t["one_body"] - t["double_counting"])
        self.assertEqual(t["nocp_corrected_total_energy_through_3_body"], t["qm_zone"])
        self.assertAlmostEqual(t["nocp_corrected_total_energy_through_2_body"], t["qm_zone"], delta=1e-12)
        self.assertNotEqual(t["one_body"], t["qm_zone"])


if __name__ == "__main__":
    unittest.main()

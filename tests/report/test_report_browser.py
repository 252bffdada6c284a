"""report.html in a real browser: Debian's Chromium, headless, driven by
chromedriver, opens the page of the kf-water example from disk with the
network off. It fails on any console message of level error or any request
beyond the page itself, checks that every plot has as many marks as the data
has pairs, residues, triples and expansion levels, that hovering a point or
a cell names its residues (as in the simulation too) and gives the
increment, the Coulomb energy and the first-order estimate, and that the
tables' numbers are those of report.json, in fixed decimals. A screenshot of the whole page is kept in $IONMBE_ARTIFACTS
(default: test-artifacts/ beside $IONMBE, the ionmbe of the build that CTest
runs, else the system's temporary directory).

Without Chromium, chromedriver or Selenium the test is skipped, unless
IONMBE_BROWSER_REQUIRED=1 (as in CI)."""
import json
import os
import subprocess
import tempfile
import unittest

import report_module
from ionmbe_testkit.browser import browser, missing
from report_module import KCAL, need

REQUIRED = os.environ.get("IONMBE_BROWSER_REQUIRED") == "1"
ARTIFACTS = os.environ.get("IONMBE_ARTIFACTS") or (
    os.path.join(os.path.dirname(os.environ["IONMBE"]), "test-artifacts")
    if "IONMBE" in os.environ
    else tempfile.gettempdir()
)


def minus(number):
    """A number as the pages print it: with U+2212 for its minus sign."""
    return number.replace("-", "\u2212")


def requests(driver):
    """The URLs the browser asked for since the last call."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


class Page(unittest.TestCase):
    """The page of the report of fixtures/FIXTURE, open in the browser."""

    FIXTURE = ""

    @classmethod
    def setUpClass(cls):
        need(missing(), REQUIRED)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        d = report_module.fixture(cls.FIXTURE, os.path.join(cls.tmp.name, cls.FIXTURE))
        cls.prepare(d)
        subprocess.run([report_module.TOOL, "--no-figures", "-q", d], check=True, timeout=120)
        with open(os.path.join(d, "report.json")) as f:
            cls.data = json.load(f)
        cls.url = "file://" + os.path.join(d, "report.html")
        cls.driver = browser(os.path.join(cls.tmp.name, "profile"))
        cls.addClassCleanup(cls.driver.quit)  # before the profile is removed, even if the page fails
        requests(cls.driver)  # the browser's own start-up pages
        cls.driver.get(cls.url)
        cls.driver.implicitly_wait(10)  # for the plots
        cls.driver.find_element("css selector", "body[data-drawn='yes']")
        cls.driver.implicitly_wait(0)  # drawn: a mark not found now is missing

    @classmethod
    def prepare(cls, directory):
        """What the directory holds besides the fixture."""

    def count(self, selector):
        return len(self.driver.find_elements("css selector", selector))

    def assert_quiet(self):
        """No console message of level warning or error, no request beyond the page."""
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        self.assertEqual([u for u in requests(self.driver) if u != self.url], [])


class NoPairPage(Page):
    """Two ions far apart: plots without a mark, tables saying so."""

    FIXTURE = "apart"

    def test_drawn_quietly_with_no_marks(self):
        self.assert_quiet()
        self.assertEqual([self.count(s) for s in (".mark-pair", ".mark-cell", ".mark-triple")], [0, 0, 0])
        self.assertEqual(self.count(".mark-level"), 3)  # 1, 2 and 3 bodies, the double-counting term in each
        self.assertEqual([t.text for t in self.driver.find_elements("css selector", "td.none")], ["none"] * 4)


# Where the residues of kf-water were in a simulation (selection.tsv).
ORIGINALS = [(874, "K+"), (12, "F-"), (301, "WAT"), (302, "WAT"), (517, "WAT"), (9, "WAT")]


class ReportPage(Page):
    FIXTURE = "kf-water"

    @classmethod
    def prepare(cls, directory):
        """ionmbe's first run writes the job files (their route); the first
        log is Psi4's; selection.tsv tells where the residues came from."""
        subprocess.run([report_module.IONMBE], cwd=directory, capture_output=True, timeout=60)
        with open(os.path.join(directory, "ion001.log"), "w") as f:
            f.write(" This file was produced by ionmbe-psi4 with Psi4 1.3.2, not by Gaussian: ion001\n")
        with open(os.path.join(directory, "selection.tsv"), "w") as f:
            f.write("residue\toriginal_residue\toriginal_name\tname\tcharge\tnet_charge\tatoms\tdistance\n")
            for n, (number, name) in enumerate(ORIGINALS, 1):
                f.write(f"{n}\t{number}\t{name}\t{name}\t0\t0\t1\t0\n")

    def hover(self, element):
        """Moves the pointer onto element; returns the tooltip and the mark
        on top there (marks of equal value lie on one another)."""
        from selenium.webdriver.common.action_chains import ActionChains

        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        ActionChains(self.driver).move_to_element(element).perform()
        top = self.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);",
            element,
        )
        return self.driver.find_element("id", "tip"), top

    def label(self, index):
        return f"{index} {self.data['residues'][index - 1]['name']}"

    def original(self, index):
        number, name = ORIGINALS[index - 1]
        return f"{name} {number}"

    def test_1_no_console_error_and_no_request_beyond_the_page(self):
        self.assert_quiet()

    def test_2_every_plot_has_a_mark_per_item(self):
        self.assertEqual(self.count(".mark-pair"), len(self.data["pairs"]))
        self.assertEqual(self.count(".mark-cell"), 2 * len(self.data["pairs"]))
        self.assertEqual(self.count(".mark-triple"), len(self.data["triples"]))
        self.assertEqual(self.count(".mark-level"), 4)  # 1, 2, 3 bodies and the whole cluster
        # the map names the residues as the simulation does, as the tables do
        labels = self.driver.find_element("id", "plot-map").text
        self.assertTrue(all(self.original(i) in labels for i in range(1, 7)), labels)

    def test_3_hovering_names_the_residues(self):
        for selector, items in ((".mark-pair", "pairs"), (".mark-cell", "pairs"), (".mark-triple", "triples")):
            for element in self.driver.find_elements("css selector", selector)[:3]:
                with self.subTest(selector):
                    tip, top = self.hover(element)
                    item = self.data[items][int(top.get_attribute("data-k"))]
                    self.assertTrue(tip.is_displayed())
                    self.assertIn(" – ".join(self.label(i) for i in item["residues"]), tip.text)
                    originals = " – ".join(self.original(i) for i in item["residues"])
                    self.assertIn(f"in the simulation: {originals}", tip.text)
                    self.assertIn("increment beyond the embedding", tip.text)
                    self.assertIn(minus(f"{item['interaction'] * KCAL:.2f}"), tip.text)
                    if items == "pairs":
                        coulomb, estimate = (
                            minus(f"{item[key] * KCAL:.2f}") for key in ("coulomb", "first_order_energy")
                        )
                        self.assertIn(f"Coulomb energy of their point charges {coulomb}", tip.text)
                        self.assertIn(
                            f"first-order estimate of the pair's energy (ΔE₂ + 2 Coulomb) {estimate}", tip.text
                        )

    def test_3_a_click_keeps_the_tooltip_until_escape(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys

        cell = self.driver.find_elements("css selector", ".mark-cell")[0]
        tip, top = self.hover(cell)
        top.click()
        heading = self.driver.find_element("css selector", "#map h2")
        ActionChains(self.driver).move_to_element(heading).perform()
        self.assertTrue(tip.is_displayed())
        item = self.data["pairs"][int(top.get_attribute("data-k"))]
        self.assertIn(" – ".join(self.label(i) for i in item["residues"]), tip.text)
        self.driver.find_element("tag name", "body").send_keys(Keys.ESCAPE)
        self.assertFalse(tip.is_displayed())

    def test_4_the_tables_hold_the_numbers_of_the_json(self):
        tables = self.driver.find_elements("css selector", "table.strongest")
        self.assertEqual(len(tables), 4)  # pairs and triples, negative and positive
        for table in tables:
            kind, sign = table.get_attribute("data-kind"), table.get_attribute("data-sign")
            expected = sorted(
                (x for x in self.data[kind] if (x["interaction"] < 0) == (sign == "negative")),
                key=lambda x: x["interaction"],
                reverse=sign == "positive",
            )[:10]
            rows = table.find_elements("css selector", "tbody tr")
            with self.subTest(kind=kind, sign=sign):
                self.assertEqual(len(rows), max(1, len(expected)))
                for row, item in zip(rows, expected):
                    self.assertEqual(row.get_attribute("data-residues"), "-".join(map(str, item["residues"])))
                    cells = [c.text for c in row.find_elements("tag name", "td")]
                    self.assertEqual(cells[1], " – ".join(self.label(i) for i in item["residues"]))
                    self.assertEqual(cells[2], " – ".join(self.original(i) for i in item["residues"]))
                    self.assertEqual(cells[5], minus(f"{item['interaction']:.10f}"))
                    self.assertEqual(cells[4], minus(f"{item['interaction'] * KCAL:.2f}"))
                    if kind == "pairs":
                        self.assertEqual(cells[6], minus(f"{item['coulomb'] * KCAL:.2f}"))
                        self.assertEqual(cells[7], minus(f"{item['first_order_energy'] * KCAL:.2f}"))
        totals = {
            row.find_element("tag name", "th").text: row.find_elements("tag name", "td")
            for row in self.driver.find_elements("css selector", "#totals tbody tr")
        }
        t = self.data["totals"]
        for name, value, sign in (
            ("energy of the QM zone", t["qm_zone"], ""),
            ("one-body energy Σ E₁", t["one_body"], ""),
            ("QM zone − whole cluster", self.data["supersystem"]["difference"], "+"),  # a difference: signed
        ):
            self.assertEqual(totals[name][0].text, minus(f"{value:{sign}.10f}"))
            self.assertEqual(totals[name][1].text, minus(f"{value * KCAL:{sign}.2f}"))
        about = {
            dt.text: dd.text
            for dt, dd in zip(
                self.driver.find_elements("css selector", "dl.about dt"),
                self.driver.find_elements("css selector", "dl.about dd"),
            )
        }
        self.assertEqual(about["method and basis"], "HF/6-31G* (route #p HF/6-31G* nosymm SCF=tight charge)")
        self.assertEqual(about["engine"], "Psi4 1.3.2 (1 log)")
        self.assertIn("pairs whose closest atoms lie within 6 Å", about["selection"])

    def test_5_screenshot(self):
        from selenium.webdriver.common.keys import Keys

        self.driver.find_element("tag name", "body").send_keys(Keys.ESCAPE)  # no tooltip
        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        self.driver.set_window_size(1200, height)
        self.driver.execute_script("window.scrollTo(0, 0)")
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, "report-kf-water.png")
        self.assertTrue(self.driver.save_screenshot(path))
        print(f"\nscreenshot: {path}")


if __name__ == "__main__":
    unittest.main()

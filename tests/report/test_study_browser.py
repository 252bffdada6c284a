"""study.html in a real browser (Debian's Chromium, headless, network off),
on a study of five frames of the trio fixture whose residues alone differ
from frame to frame: no console error and no request beyond the page, the
statistics table as study.json gives it in kcal/mol, both plots drawn, and
a row per frame linking to that frame's report.html. A screenshot of the
whole page is kept in $IONMBE_ARTIFACTS (as test_report_browser's).

Without Chromium, chromedriver or Selenium the test is skipped, unless
IONMBE_BROWSER_REQUIRED=1 (as in CI)."""
import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse

import report_module
from ionmbe_testkit.browser import browser, missing
from report_module import KCAL, need
from test_report_browser import ARTIFACTS, REQUIRED, requests
from test_report_study import write_isolated


def minus(text):
    return "0.00" if text == "-0.00" else text.replace("-", "\u2212")


def kcal(hartree):
    """Two decimals, U+2212 for minus, zero without a sign."""
    return minus(f"{hartree * KCAL:.2f}")


class StudyPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need(missing(), REQUIRED)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        dirs = []
        for n in range(1, 6):
            d = report_module.fixture("trio", os.path.join(cls.tmp.name, f"frame-{n}"))
            write_isolated(d, {1: -162.0 - 0.001 * n * n, 2: -459.5, 3: -76.0 + 0.0005 * n})
            dirs.append(d)
        out = os.path.join(cls.tmp.name, "report")
        subprocess.run([report_module.TOOL, "--no-figures", "-q", *dirs, "-o", out], check=True, timeout=300)
        with open(os.path.join(out, "study.json")) as f:
            cls.study = json.load(f)
        cls.url = "file://" + os.path.join(out, "study.html")
        cls.driver = browser(os.path.join(cls.tmp.name, "profile"))
        cls.addClassCleanup(cls.driver.quit)
        requests(cls.driver)
        cls.driver.get(cls.url)

    def test_1_no_console_error_and_no_request_beyond_the_page(self):
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        self.assertEqual([u for u in requests(self.driver) if u != self.url], [])

    def test_2_the_statistics_are_those_of_study_json(self):
        group = self.study["groups"][0]
        rows = self.driver.find_elements("css selector", "#statistics tbody tr[data-key]")
        keys = [r.get_attribute("data-key") for r in rows]
        # one row per quantity: Σ ΔE2 once, not again as a part of the binding energy
        self.assertEqual(len(keys), len(set(keys)))
        self.assertIn("binding_energy", keys)
        self.assertNotIn("binding_energy.two_body", keys)
        self.assertNotIn("nocp_corrected_total_energy_through_1_body", keys)
        for row, key in zip(rows, keys):
            s = group["statistics"].get(key) or self.study["across_compositions"][key]
            cells = [c.text for c in row.find_elements("css selector", "td")]
            value = (lambda v: minus(f"{v:.6f}")) if key == "qm_zone" else kcal
            with self.subTest(key):
                self.assertEqual(cells[:3], [value(s["mean"]), value(s["std"]), value(s["sem"])])
                self.assertEqual(cells[3:], [f"{s['g']:.1f}", f"{s['n_effective']:.1f}", "5"])

    def test_3_both_plots_are_drawn(self):
        for plot in ("running_mean", "split_distribution"):
            svg = self.driver.find_element("css selector", f"#{plot} svg")
            self.assertGreater(svg.size["width"], 300)
            self.assertGreater(svg.size["height"], 150)

    def test_4_each_frame_links_to_its_report(self):
        links = self.driver.find_elements("css selector", "#frames tbody a")
        self.assertEqual(len(links), 5)
        for link, frame in zip(links, self.study["frames"]):
            target = urllib.parse.urlparse(link.get_attribute("href")).path
            self.assertEqual(target, os.path.join(frame["directory"], "report.html"))
            self.assertTrue(os.path.exists(target))

    def test_5_screenshot(self):
        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        self.driver.set_window_size(1200, height)
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, "study-trio.png")
        self.assertTrue(self.driver.save_screenshot(path))
        print(f"\nscreenshot: {path}")


if __name__ == "__main__":
    unittest.main()

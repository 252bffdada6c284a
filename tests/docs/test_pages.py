"""Every page of the docs (README.md, docs/*.md) is Markdown that renders
as written: its code fences close, so that no option reference turns into
one code block, and its links reach a file of the tree and a heading of
that page."""
import os
import unittest

import pages
from ionmbe_testkit import ROOT


class Pages(unittest.TestCase):
    def test_fences_pair_up(self):
        """Every fence line opens or closes a block: the page ends outside a
        block, and no block holds a fence (a block of ``` holds a line
        ```sh as text: a fence lost before it turns what follows inside
        out)."""
        for page in pages.pages():
            with self.subTest(page=page):
                self.assertEqual(pages.lost_fences(page), [])

    def test_a_lost_fence_is_found(self):
        # A stray fence after a block of commands: the prose becomes code,
        # the output prose, up to the next block of commands.
        lines = ["text", "```sh", "command", "```", "", "```", "prose", "```", "output", "```", "", "```sh", "c", "```"]
        self.assertEqual(pages.lost_fences("a.md", lines), [("a.md", 12)])
        self.assertEqual(pages.lost_fences("a.md", lines[:5] + lines[6:]), [])
        self.assertEqual(pages.lost_fences("a.md", lines[:11]), [("a.md", 10)])
        # Closed only by a fence of its own character, as long or longer.
        self.assertEqual(pages.lost_fences("a.md", ["````", "```", "````"]), [("a.md", 2)])
        self.assertEqual(pages.lost_fences("a.md", ["~~~", "```", "```"]), [("a.md", 1)])
        self.assertEqual(pages.lost_fences("a.md", ["~~~", "a", "~~~"]), [])

    def test_every_link_reaches_its_page_and_heading(self):
        for page in pages.pages():
            for line, target in pages.links(page):
                with self.subTest(page=page, line=line, target=target):
                    path, _, heading = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.isfile(os.path.join(ROOT, linked)), f"{page}:{line}: no file {linked}")
                    if heading and linked.endswith(".md"):
                        self.assertIn(heading, pages.anchors(linked), f"{page}:{line}: no heading #{heading}")

    def test_headings_make_githubs_anchors(self):
        for heading, expected in [
            ("plan.json: what ionmbe decided", "planjson-what-ionmbe-decided"),
            ("`ionmbe.cfg`: the selection settings", "ionmbecfg-the-selection-settings"),
            ("Limits, elements and net charges", "limits-elements-and-net-charges"),
        ]:
            self.assertEqual(pages.anchor(heading), expected)


if __name__ == "__main__":
    unittest.main()

"""ionmbe-report: the result of ionmbe's second run as data and as a page.

Writes report.json (data.py), report.html, one self-contained page
(page.py, with the templates page.html and report.html, page.css and
page.js) and figures/, each plot drawn once with matplotlib, as SVG and 300
dpi PNG (figures.py), the same SVG inlined in the page; all published
together or not at all (publishing.py); single.py runs it. Given several
directories, a study over them (study.py, study_page.py, study_command.py).

Run it with Debian's /usr/bin/python3, which has numpy, matplotlib and Jinja2.
"""
from __future__ import annotations

import argparse

from .. import console

PROG = "ionmbe-report"


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Write the result of ionmbe's second run as report.json, report.html and figures/.",
        epilog=console.docs_line("docs/report.md"),
    )
    p.add_argument(
        "directories",
        nargs="*",
        metavar="DIRECTORY",
        help="the directory of out.data (default: .); with two or more, a study over them (study.json, "
        "study.html) besides each one's own report",
    )
    p.add_argument(
        "-o", "--out", "--output", metavar="DIR", help="write into DIR instead of the directory (a study: default .)"
    )
    p.add_argument("--no-figures", action="store_true", help="do not write figures/ (the page still shows them)")
    p.add_argument(
        "--label",
        action="append",
        default=[],
        metavar="NAME=TEXT",
        help="print residue name NAME as TEXT on the pages and in the figures (POS=K+); repeatable",
    )
    p.add_argument("-q", "--quiet", action="store_true", help="print nothing on success, and no warning")
    console.add_version(p)
    return p


def main(argv: list[str] | None = None) -> int:
    args = parser().parse_args(argv)

    def body() -> int:
        if len(args.directories) > 1:
            from . import study_command

            return study_command.main(args)
        from . import single

        return single.main(args)

    return console.run_main(PROG, body)

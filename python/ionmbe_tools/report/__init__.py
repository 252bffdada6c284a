"""ionmbe-report: the result of ionmbe's second run as data and as a page.

Writes report.json (data.py), report.html, one self-contained page
(page.py, with page.html, page.css and page.js) and figures/, each plot as
SVG and 300 dpi PNG (figures.py).

Run it with Debian's /usr/bin/python3, which has ParmEd and matplotlib.
"""
from __future__ import annotations

import argparse
import os

from .. import console
from . import data as report_data
from . import page

PROG = "ionmbe-report"


def write_outputs(data: dict, out: str, figures: bool) -> list[str]:
    written = []
    os.makedirs(out, exist_ok=True)
    if figures:
        from . import figures as report_figures

        written += report_figures.write_figures(data, os.path.join(out, "figures"))
    for name, text in (("report.json", report_data.to_json(data)), ("report.html", page.render(data))):
        path = os.path.join(out, name)
        console.write_atomically(path, text)
        written.append(path)
    return written


def main(argv: list[str] | None = None) -> int:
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
    p.add_argument("-o", "--out", metavar="DIR", help="write into DIR instead of the directory (a study: default .)")
    p.add_argument("--no-figures", action="store_true", help="do not write figures/")
    p.add_argument("-q", "--quiet", action="store_true", help="print nothing on success")
    console.add_version(p)
    args = p.parse_args(argv)
    if len(args.directories) > 1:
        return study_main(args)
    args.directory = args.directories[0] if args.directories else "."
    try:
        data = report_data.collect(args.directory)
    except console.Refused as e:
        console.say(PROG, str(e))
        return console.REFUSED
    try:
        written = write_outputs(data, args.out or args.directory, not args.no_figures)
    except OSError as e:
        console.say(PROG, f"{e.filename or args.out or args.directory}: cannot write ({e.strerror})")
        return console.FAILED
    if not args.quiet:
        print("\n".join(written))
    return console.DONE


def study_main(args: argparse.Namespace) -> int:
    from . import study

    out = args.out or "."
    try:
        written, result = study.write_study(args.directories, out, not args.no_figures)
    except console.Refused as e:
        console.say(PROG, str(e))
        return console.REFUSED
    except OSError as e:
        console.say(PROG, f"{e.filename or out}: cannot write ({e.strerror})")
        return console.FAILED
    except KeyboardInterrupt:
        return console.INTERRUPTED
    for left in result["left_out"]:
        console.say(PROG, f"{left['directory']} is left out: {left['reason']}")
    if not args.quiet:
        print("\n".join(written))
        print(f"the statistics hold {len(result['frames'])} of {len(args.directories)} frames")
    return console.FAILED if result["left_out"] else console.DONE

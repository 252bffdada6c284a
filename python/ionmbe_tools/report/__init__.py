"""ionmbe-report: the result of ionmbe's second run as data and as a page.

Writes report.json (data.py), report.html, one self-contained page
(page.py, with the templates page.html and report.html, page.css and
page.js) and figures/, each plot drawn once with matplotlib, as SVG and 300
dpi PNG (figures.py), the same SVG inlined in the page; all published
together or not at all (publish.py). Given several directories, a study
over them (study.py).

Run it with Debian's /usr/bin/python3, which has numpy, matplotlib and Jinja2.
"""
from __future__ import annotations

import argparse

from .. import console

PROG = "ionmbe-report"


def report_files(data: dict, with_figures: bool, quiet: bool) -> dict[str, str | bytes]:
    """Every output of one report, by its path under the output directory."""
    from . import data as report_data
    from . import figures, page

    drawn = figures.draw(data, quiet)
    files: dict[str, str | bytes] = {}
    if with_figures:
        for name, d in drawn.items():
            files[f"figures/{name}.svg"] = d.svg
            files[f"figures/{name}.png"] = d.png
    files["report.json"] = report_data.to_json(data)
    files["report.html"] = page.render(data, drawn)
    return files


def publish(out: str, files: dict[str, str | bytes]) -> list[str]:
    from .publishing import publish as publish_files

    try:
        return publish_files(out, files)
    except OSError as e:
        raise console.Failed(f"{e.filename or out}: cannot write ({e.strerror or e})") from None


def labels_of(pairs: list[str]) -> dict[str, str]:
    """--label NAME=TEXT, each residue name as the pages and figures print it."""
    labels = {}
    for given in pairs:
        name, equals, label = given.partition("=")
        if not equals or not name.strip() or not label.strip():
            raise console.Refused(f"--label {given}: expected NAME=TEXT, such as POS=K+")
        labels[name.strip()] = label.strip()
    return labels


def collect(directory: str, labels: dict[str, str]) -> dict:
    from . import data as report_data

    return report_data.collect(directory) | {"labels": labels}


def single(args: argparse.Namespace) -> int:
    directory = args.directories[0] if args.directories else "."
    data = collect(directory, labels_of(args.label))
    written = publish(args.out or directory, report_files(data, not args.no_figures, args.quiet))
    if not args.quiet:
        for warning in data["warnings"]:
            console.say(PROG, warning)
        print("\n".join(written))
    return console.DONE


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
            from . import study

            return study.main(args)
        return single(args)

    return console.run_main(PROG, body)

"""One report: collected from the directory (data.py), drawn (figures.py),
put on the page (page.py) and published with its figures, all or none."""
from __future__ import annotations

import argparse

from .. import console
from . import data as report_data
from . import figures, page, publishing

PROG = "ionmbe-report"


def report_files(data: dict, with_figures: bool, quiet: bool) -> dict[str, str | bytes]:
    """Every output of one report, by its path under the output directory."""
    drawn = figures.draw(data, quiet, png=with_figures)
    files: dict[str, str | bytes] = {}
    if with_figures:
        for name, d in drawn.items():
            files[f"figures/{name}.svg"] = d.svg
            files[f"figures/{name}.png"] = d.png
    files["report.json"] = report_data.to_json(data)
    files["report.html"] = page.render(data, drawn)
    return files


def publish(out: str, files: dict[str, str | bytes]) -> list[str]:
    try:
        return publishing.publish(out, files)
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
    return report_data.collect(directory) | {"labels": labels}


def main(args: argparse.Namespace) -> int:
    directory = args.directories[0] if args.directories else "."
    data = collect(directory, labels_of(args.label))
    written = publish(args.out or directory, report_files(data, not args.no_figures, args.quiet))
    if not args.quiet:
        for warning in data["warnings"]:
            console.say(PROG, warning)
        print("\n".join(written))
    return console.DONE

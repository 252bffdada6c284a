"""ionmbe-report DIRECTORY DIRECTORY...: each frame's own report published
into its directory, and into the output directory study.json, study.html
and figures/ (the running mean over the simulation time, the block
averages, the distribution of each split), published together."""
from __future__ import annotations

import argparse
import io
import os
import urllib.parse

from .. import console
from . import single, study_page, text
from .study import Frame, averaged, frames_table, study_data

PROG = single.PROG


def progress(quiet: bool) -> console.StatusLine:
    """Where a study says how far it is: a line rewritten in place on a
    terminal, a line per stage (not per frame) otherwise; nothing with -q."""
    return console.StatusLine(io.StringIO() if quiet else None)


def read_frames(
    directories: list[str], args: argparse.Namespace, labels: dict, status: console.StatusLine
) -> tuple[list[Frame], list[dict]]:
    """Each directory's report, published into it as ionmbe-report DIRECTORY
    publishes it; a directory whose report cannot be read is left out."""
    frames, left_out = [], []
    if not status.tty:
        status.show(f"the reports of {text.count(len(directories), 'frame')}")
    for n, directory in enumerate(directories, 1):
        if status.tty:
            status.show(f"frame {n} of {len(directories)} ({directory})")
        try:
            data = single.collect(directory, labels)
        except console.Refused as e:
            left_out.append({"directory": directory, "reason": str(e)})
            continue
        single.publish(directory, single.report_files(data, not args.no_figures, args.quiet))
        frames.append(Frame(directory, data))
    return frames, left_out


def link(directory: str, out: str) -> tuple[str, str]:
    """The href of a frame's report.html from the study's page (URL-encoded:
    a # or % of a name stays part of it) and the link's text."""
    target = os.path.relpath(os.path.join(os.path.abspath(directory), "report.html"), os.path.abspath(out))
    return urllib.parse.quote(target), os.path.basename(os.path.normpath(os.path.abspath(directory)))


def held_line(study: dict, given: int) -> str:
    """What the statistics hold, never more frames than they used."""
    first = study["groups"][0]
    names = ", ".join(f"{n} {name}" for name, n in first["composition"].items())
    line = f"the statistics of the largest composition ({names}) hold {first['n']} of {given} frames"
    others = study["groups"][1:]
    if others:
        frames = text.count(sum(g["n"] for g in others), "frame")
        line += f"; {frames} of {text.count(len(others), 'other composition')} apart"
    return line


def main(args: argparse.Namespace) -> int:
    labels = single.labels_of(args.label)
    out = args.out or "."
    status = progress(args.quiet)
    frames, left_out = read_frames(args.directories, args, labels, status)
    for left in left_out:
        message = f"{left['directory']} is left out: {left['reason']}"
        if args.quiet:
            console.say(PROG, message)  # a failure: said also with -q
        else:
            status.note(f"{PROG}: {console.printable(message)}")
    if not frames:
        status.finish()
        raise console.Refused("no directory holds a report to read")
    status.show("the statistics")
    study = study_data(frames, left_out, frames_table(args.directories))
    if not averaged(study):
        status.finish()
        raise console.Failed(
            f"no quantity could be averaged over two frames or more: the {len(frames)} frames read have "
            f"{len(study['groups'])} compositions, one frame each"
        )
    status.show("the figures")
    drawn = study_page.draw(study, frames, labels, args.quiet, png=not args.no_figures)
    files: dict[str, str | bytes] = {}
    if not args.no_figures:
        for name, d in drawn.items():
            files[f"figures/{name}.svg"] = d.svg
            files[f"figures/{name}.png"] = d.png
    status.show("study.html")
    links = [link(f.directory, out) for f in frames]
    files["study.json"] = study_page.to_json(study)
    files["study.html"] = study_page.render(study, drawn, links, labels)
    written = single.publish(out, files)
    status.finish()
    if not args.quiet:
        print("\n".join(written))
        print(held_line(study, len(args.directories)))
    return console.FAILED if left_out else console.DONE

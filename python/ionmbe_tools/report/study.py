"""ionmbe-report DIRECTORY DIRECTORY...: a study over the frames of a
trajectory, each frame a job directory with its own report.

Writes each frame's own report into its directory, and into the output
directory study.json (the frames and, for each composition, the statistics
of their totals, binding energies and splits, in hartree), study.html (one
self-contained page, kcal/mol) and figures/ (the running mean over the
simulation time and the distribution of each split, one axis per body
order), published together.

Absolute energies compare only between frames of the same composition: the
frames are grouped by composition, the largest group first, and each
group's statistics run over its frames alone; the errors against the whole
cluster (the supersystem) compare across compositions and are averaged over
every frame. A split (the increments of one kind) runs over the same frames
as its total: a frame that selects no pair of a kind contributes 0. A
directory without a report that can be read is named and left out.
"""
from __future__ import annotations

import argparse
import os
import re
import urllib.parse
from dataclasses import dataclass

from .. import console
from ..frames import FRAMES_TABLE, read_frames_table
from . import publishing
from . import stats, text

PROG = "ionmbe-report"
FORMAT = "ionmbe-study 2"
FRAME_DIRECTORY = re.compile(r"frame-0*([0-9]+)")
# The statistic the running mean follows: the binding energy when every
# frame has isolated energies, else the QM zone's energy.
CONVERGED = ("binding_energy", "qm_zone")
ACROSS = ("supersystem_difference",)  # compares across compositions
SPLITS = ("two_body.", "three_body.", "four_body.")


@dataclass
class Frame:
    directory: str
    data: dict


def frame_number(directory: str, table: dict[int, dict[str, str]]) -> tuple[int | None, float | None]:
    """The frame number (from the directory's name frame-NNNN) and its time
    (from frames.tsv beside it)."""
    match = FRAME_DIRECTORY.fullmatch(os.path.basename(os.path.normpath(directory)))
    if not match:
        return None, None
    number = int(match.group(1))
    row = table.get(number)
    return number, float(row["time_ps"]) if row else None


def quantities(data: dict) -> dict[str, float | None]:
    """The per-frame values the statistics are taken of, by their key."""
    values: dict[str, float | None] = dict(data["totals"])
    binding = data.get("binding_energy")
    if binding is not None:
        values["binding_energy"] = binding["total"]
        values |= {f"binding_energy.{part}": binding[part] for part in binding if part != "total"}
    for what, kinds in data.get("splits", {}).items():
        values |= {f"{what}.{kind}": value for kind, value in kinds.items()}
    if data["supersystem"] is not None:
        values["supersystem_difference"] = data["supersystem"]["difference"]
    return values


def composition(data: dict) -> dict[str, int]:
    """How many residues of each name (in the simulation, when selection.tsv gives them)."""
    return data.get("composition") or data["residue_names"]


def series(frames: list[Frame], key: str) -> list[float]:
    """The values of key over the frames, those without a value left out; a
    split that a frame does not select is 0 in that frame."""
    values = []
    for f in frames:
        q = quantities(f.data)
        value = q.get(key, 0.0 if key.startswith(SPLITS) else None)
        if value is not None:
            values.append(value)
    return values


def statistics_of(frames: list[Frame], keys: list[str] | None = None) -> dict:
    if keys is None:
        keys = []
        for f in frames:
            keys += [k for k in quantities(f.data) if k not in keys and k not in ACROSS]
        keys = [k for k in keys if not k.startswith(SPLITS)] + [k for k in keys if k.startswith(SPLITS)]
    result = {}
    for key in keys:
        values = series(frames, key)
        if values:
            result[key] = stats.describe(values)
    return result


def converged_key(frames: list[Frame]) -> str | None:
    return next((k for k in CONVERGED if all(quantities(f.data).get(k) is not None for f in frames)), None)


def groups_of(frames: list[Frame]) -> list[list[Frame]]:
    """The frames by composition, the largest group first (then in the
    order of their first frame)."""
    groups: dict[tuple, list[Frame]] = {}
    for f in frames:
        groups.setdefault(tuple(composition(f.data).items()), []).append(f)
    return sorted(groups.values(), key=lambda g: -len(g))


def spacing(times: list[float | None]) -> float | None:
    """The time between frames in ps, when the frames are evenly spaced."""
    if len(times) < 2 or any(t is None for t in times):
        return None
    steps = [b - a for a, b in zip(times, times[1:])]
    return steps[0] if all(abs(s - steps[0]) <= 1e-6 * max(1.0, abs(steps[0])) for s in steps) else None


def group_json(group: list[Frame], directories: list[str], table: dict) -> dict:
    key = converged_key(group)
    values = [quantities(f.data)[key] for f in group] if key else []
    times = [frame_number(f.directory, table)[1] for f in group]
    return {
        "composition": composition(group[0].data),
        "frames": [directories.index(f.directory) for f in group],
        "n": len(group),
        "frame_spacing_ps": spacing(times),
        "statistics": statistics_of(group),
        "running_mean": {"of": key, "time_ps": times, "values": stats.running_mean(values)} if key else None,
        "block_averages": {"of": key} | stats.block_averages(values) if key else None,
    }


def frame_json(f: Frame, table: dict, group: int) -> dict:
    number, time = frame_number(f.directory, table)
    return {
        "directory": f.directory,
        "frame": number,
        "time_ps": time,
        "composition": composition(f.data),
        "group": group,
        "totals": f.data["totals"],
        "binding_energy": f.data["binding_energy"],
        "supersystem": f.data["supersystem"],
    }


def study_data(frames: list[Frame], left_out: list[dict], table: dict) -> dict:
    groups = groups_of(frames)
    directories = [f.directory for f in frames]
    group_of = {f.directory: n for n, g in enumerate(groups) for f in g}
    first = frames[0].data
    return {
        "format": FORMAT,
        "units": first["units"],
        "same_composition": len(groups) == 1,
        "method": first.get("method"),
        "engines": first.get("engines"),
        "selection": first["selection"],
        "charges": page_charges(first),
        "frames": [frame_json(f, table, group_of[f.directory]) for f in frames],
        "left_out": left_out,
        "groups": [group_json(g, directories, table) for g in groups],
        "across_compositions": statistics_of(frames, list(ACROSS)),
    }


def page_charges(data: dict) -> str:
    """The charges of the first frame, in words."""
    from .page import charges_text

    return charges_text(data)


def averaged(study: dict) -> bool:
    """Whether some quantity was averaged over two frames or more."""
    return any(s["n"] > 1 for g in study["groups"] for s in g["statistics"].values()) or any(
        s["n"] > 1 for s in study["across_compositions"].values()
    )


# ---------------------------------------------------------------- reading the frames


def read_frames(directories: list[str], args: argparse.Namespace, labels: dict) -> tuple[list[Frame], list[dict]]:
    """Each directory's report, published into it as ionmbe-report DIRECTORY
    publishes it; a directory whose report cannot be read is left out."""
    from . import collect, publish, report_files

    frames, left_out = [], []
    for directory in directories:
        try:
            data = collect(directory, labels)
        except console.Refused as e:
            left_out.append({"directory": directory, "reason": str(e)})
            continue
        publish(directory, report_files(data, not args.no_figures, args.quiet))
        frames.append(Frame(directory, data))
    return frames, left_out


def frames_table(directories: list[str]) -> dict[int, dict[str, str]]:
    """frames.tsv of the study directory the frame directories lie in."""
    parents = {os.path.dirname(os.path.abspath(os.path.normpath(d))) for d in directories}
    table: dict[int, dict[str, str]] = {}
    for parent in sorted(parents):
        table |= read_frames_table(os.path.join(parent, FRAMES_TABLE))
    return table


# ---------------------------------------------------------------- the command


def link(directory: str, out: str) -> tuple[str, str]:
    """The href of a frame's report.html from the study's page (URL-encoded:
    a # or % of a name stays part of it) and the link's text."""
    target = os.path.relpath(os.path.join(os.path.abspath(directory), "report.html"), os.path.abspath(out))
    return urllib.parse.quote(target), os.path.basename(os.path.normpath(os.path.abspath(directory)))


def main(args: argparse.Namespace) -> int:
    from . import labels_of, study_page

    labels = labels_of(args.label)
    out = args.out or "."
    frames, left_out = read_frames(args.directories, args, labels)
    for left in left_out:
        console.say(PROG, f"{left['directory']} is left out: {left['reason']}")
    if not frames:
        raise console.Refused("no directory holds a report to read")
    study = study_data(frames, left_out, frames_table(args.directories))
    if not averaged(study):
        raise console.Failed(
            f"no quantity could be averaged over two frames or more: the {len(frames)} frames read have "
            f"{len(study['groups'])} compositions, one frame each"
        )
    drawn = study_page.draw(study, frames, labels, args.quiet)
    files: dict[str, str | bytes] = {}
    if not args.no_figures:
        for name, d in drawn.items():
            files[f"figures/{name}.svg"] = d.svg
            files[f"figures/{name}.png"] = d.png
    links = [link(f.directory, out) for f in frames]
    files["study.json"] = study_page.to_json(study)
    files["study.html"] = study_page.render(study, drawn, links, labels)
    written = publish(out, files)
    if not args.quiet:
        print("\n".join(written))
        print(held_line(study, len(args.directories)))
    return console.FAILED if left_out else console.DONE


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


def publish(out: str, files: dict[str, str | bytes]) -> list[str]:
    try:
        return publishing.publish(out, files)
    except OSError as e:
        raise console.Failed(f"{e.filename or out}: cannot write ({e.strerror or e})") from None

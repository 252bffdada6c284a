"""study.json of ionmbe-report DIRECTORY DIRECTORY...: a study over the
frames of a trajectory, each frame a job directory with its own report
(study_command.py writes them; study_page.py draws the page and figures).

Absolute energies compare only between frames of the same composition: the
frames are grouped by composition, the largest group first, and each
group's statistics run over its frames alone; the errors against the whole
cluster (the supersystem) compare across compositions and are averaged over
every frame. A split (the increments of one kind) runs over the same frames
as its total: a frame that selects no pair of a kind contributes 0. A
directory without a report that can be read is named and left out.
"""
from __future__ import annotations

import os
import re
from dataclasses import dataclass

from ..frames import FRAMES_TABLE, read_frames_table
from . import stats
from .page import charges_text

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
        "charges": charges_text(first),
        "frames": [frame_json(f, table, group_of[f.directory]) for f in frames],
        "left_out": left_out,
        "groups": [group_json(g, directories, table) for g in groups],
        "across_compositions": statistics_of(frames, list(ACROSS)),
    }


def averaged(study: dict) -> bool:
    """Whether some quantity was averaged over two frames or more."""
    return any(s["n"] > 1 for g in study["groups"] for s in g["statistics"].values()) or any(
        s["n"] > 1 for s in study["across_compositions"].values()
    )


def frames_table(directories: list[str]) -> dict[int, dict[str, str]]:
    """frames.tsv of the study directory the frame directories lie in."""
    parents = {os.path.dirname(os.path.abspath(os.path.normpath(d))) for d in directories}
    table: dict[int, dict[str, str]] = {}
    for parent in sorted(parents):
        table |= read_frames_table(os.path.join(parent, FRAMES_TABLE))
    return table

"""ionmbe-report DIRECTORY DIRECTORY...: a study over the frames of a
trajectory, each frame a job directory with its own report.

Writes each frame's own report (report.json, report.html, figures/) into
its directory, and into the output directory study.json (the frames and the
statistics of their totals, binding energies and splits, in hartree),
study.html (one self-contained page, kcal/mol) and figures/ (the running
mean of the binding energy, or of the QM zone's energy without isolated
energies, and the distribution of each split), each as SVG and PNG.

A directory without a report that can be read is named and left out.
Absolute energies compare only between frames of the same composition;
where the compositions differ only the errors against the whole cluster
(the supersystem) are averaged.
"""
from __future__ import annotations

import html
import importlib.resources
import io
import json
import math
import os
import re
import statistics
from dataclasses import dataclass

from .. import console
from ..frames import FRAMES_TABLE, read_frames_table
from . import data as report_data
from . import page

FORMAT = "ionmbe-study 1"
FRAME_DIRECTORY = re.compile(r"frame-0*([0-9]+)")
# The statistic the running mean follows: the binding energy when every
# frame has isolated energies, else the QM zone's energy.
CONVERGED = ("binding_energy", "qm_zone")
INDEPENDENT = ("supersystem_difference",)  # of the composition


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


def describe(values: list[float]) -> dict:
    """mean, std (n - 1), sem and n, taken exactly (statistics), so that
    identical values have no spread."""
    n = len(values)
    mean = statistics.fmean(values) if len(set(values)) > 1 else values[0]
    std = statistics.stdev(values) if n > 1 else None
    return {"mean": mean, "std": std, "sem": None if std is None else std / math.sqrt(n), "n": n}


def composition(data: dict) -> dict[str, int]:
    """How many residues of each name (in the simulation, when selection.tsv gives them)."""
    return data.get("composition") or data["residue_names"]


def statistics_of(frames: list[Frame], same_composition: bool) -> dict:
    keys: list[str] = []
    for f in frames:
        keys += [k for k in quantities(f.data) if k not in keys]
    if not same_composition:
        keys = [k for k in keys if k in INDEPENDENT]
    result = {}
    for key in keys:
        values = [v for f in frames if (v := quantities(f.data).get(key)) is not None]
        if values:
            result[key] = describe(values)
    return result


def running_mean(values: list[float]) -> list[dict]:
    """After each frame: the mean of the frames so far and its standard error."""
    return [describe(values[: n + 1]) for n in range(len(values))]


def converged_key(frames: list[Frame]) -> str:
    return next(k for k in CONVERGED if all(quantities(f.data).get(k) is not None for f in frames))


def study_data(frames: list[Frame], left_out: list[dict], table: dict) -> dict:
    compositions = [composition(f.data) for f in frames]
    same = all(c == compositions[0] for c in compositions)
    frames_json = []
    for f, c in zip(frames, compositions):
        number, time = frame_number(f.directory, table)
        frames_json.append(
            {
                "directory": f.directory,
                "frame": number,
                "time_ps": time,
                "composition": c,
                "totals": f.data["totals"],
                "binding_energy": f.data["binding_energy"],
                "supersystem": f.data["supersystem"],
            }
        )
    key = converged_key(frames) if same else None
    series = [quantities(f.data)[key] for f in frames] if key else []
    return {
        "format": FORMAT,
        "units": frames[0].data["units"],
        "same_composition": same,
        "frames": frames_json,
        "left_out": left_out,
        "statistics": statistics_of(frames, same),
        "running_mean": {"of": key, "values": running_mean(series)} if key else None,
    }


# ---------------------------------------------------------------- reading the frames


def read_frames(directories: list[str], frame_figures: bool) -> tuple[list[Frame], list[dict]]:
    """Each directory's report, written into it as ionmbe-report DIRECTORY
    writes it; a directory whose report cannot be read is left out."""
    from . import write_outputs

    frames, left_out = [], []
    for directory in directories:
        try:
            data = report_data.collect(directory)
        except console.Refused as e:
            left_out.append({"directory": directory, "reason": str(e)})
            continue
        write_outputs(data, directory, frame_figures)
        frames.append(Frame(directory, data))
    return frames, left_out


def frames_table(directories: list[str]) -> dict[int, dict[str, str]]:
    """frames.tsv of the study directory the frame directories lie in."""
    parents = {os.path.dirname(os.path.abspath(d)) for d in directories}
    table: dict[int, dict[str, str]] = {}
    for parent in sorted(parents):
        table |= read_frames_table(os.path.join(parent, FRAMES_TABLE))
    return table


# ---------------------------------------------------------------- figures


def _kcal(study: dict) -> float:
    return study["units"]["kcal_per_mol_per_hartree"]


LABELS = {
    "binding_energy": "binding energy",
    "qm_zone": "EE-MBE3 energy of the QM zone",
}


def running_mean_figure(plt, study: dict):
    run = study["running_mean"]
    fig, ax = plt.subplots(figsize=(5.5, 3.2))
    k = _kcal(study)
    n = list(range(1, len(run["values"]) + 1))
    mean = [v["mean"] * k for v in run["values"]]
    sem = [(v["sem"] or 0.0) * k for v in run["values"]]
    values = [
        f["binding_energy"]["total"] if run["of"] == "binding_energy" else f["totals"]["qm_zone"]
        for f in study["frames"]
    ]
    ax.fill_between(
        n,
        [m - s for m, s in zip(mean, sem)],
        [m + s for m, s in zip(mean, sem)],
        color=page.PALETTE[0],
        alpha=0.2,
        lw=0,
        label="± standard error",
    )
    ax.plot(n, [v * k for v in values], "o", ms=3, color="0.55", label="each frame")
    ax.plot(n, mean, "-", color=page.PALETTE[0], lw=1.6, label="running mean")
    ax.xaxis.get_major_locator().set_params(integer=True)
    ax.set_xlabel("frames averaged")
    ax.set_ylabel(f"{LABELS[run['of']]} / kcal mol⁻¹")
    ax.set_title(f"Running mean of the {LABELS[run['of']]}")
    ax.legend(frameon=False, fontsize=7)
    return fig


def split_entries(study: dict) -> list[str]:
    return [k for k in study["statistics"] if k.startswith(("two_body.", "three_body."))]


def split_figure(plt, study: dict, frames: list[Frame]):
    keys = split_entries(study)
    k = _kcal(study)
    fig, ax = plt.subplots(figsize=(max(4.0, 0.7 * len(keys) + 1.5), 3.4))
    data = [[v * k for f in frames if (v := quantities(f.data).get(key)) is not None] for key in keys]
    if keys:
        ax.boxplot(data, widths=0.5, showfliers=False)
        for n, values in enumerate(data, start=1):
            ax.plot([n] * len(values), values, "o", ms=3, alpha=0.6, color=page.PALETTE[(n - 1) % len(page.PALETTE)])
        ax.set_xticks(range(1, len(keys) + 1), [split_label(key) for key in keys], rotation=30, ha="right")
    ax.axhline(0, color="0.6", lw=0.8)
    ax.set_ylabel("sum of increments / kcal mol⁻¹")
    ax.set_title("Increments beyond the embedding by kind, across frames")
    return fig


def split_label(key: str) -> str:
    what, kind = key.split(".", 1)
    return f"{kind} ({'2' if what == 'two_body' else '3'}-body)"


def figures(study: dict, frames: list[Frame]) -> dict[str, tuple[bytes, bytes]]:
    """Each figure as (SVG, PNG)."""
    from .figures import DPI, _pyplot

    plt = _pyplot()
    drawn = {}
    makers = {"split_distribution": lambda: split_figure(plt, study, frames)}
    if study["running_mean"]:
        makers = {"running_mean": lambda: running_mean_figure(plt, study)} | makers
    for name, make in makers.items():
        fig = make()
        fig.tight_layout()
        images = []
        for suffix, options in (("svg", {"metadata": {"Date": None}}), ("png", {"dpi": DPI})):
            image = io.BytesIO()
            fig.savefig(image, format=suffix, bbox_inches="tight", pad_inches=0.05, **options)
            images.append(image.getvalue())
        plt.close(fig)
        drawn[name] = (images[0], images[1])
    return drawn


# ---------------------------------------------------------------- the page


STAT_LABELS = {
    "binding_energy": "binding energy (QM zone − residues alone)",
    "binding_energy.embedding": "  monomers' embedding energy (Σ E1 − Σ E alone)",
    "binding_energy.two_body": "  two-body increments",
    "binding_energy.three_body": "  three-body increments",
    "binding_energy.minus_double_counting": "  minus the double-counting term",
    "qm_zone": "EE-MBE3 energy of the QM zone",
    "one_body": "Σ E1 (embedded monomers)",
    "two_body": "Σ ΔE2 (increments beyond the embedding)",
    "three_body": "Σ ΔE3 (increments beyond the embedding)",
    "double_counting": "double-counting term",
    "supersystem_difference": "QM zone − whole cluster (error of the expansion)",
}


def stat_label(key: str) -> str:
    if key in STAT_LABELS:
        return STAT_LABELS[key]
    if key.startswith(("two_body.", "three_body.")):
        return "  " + split_label(key)
    return key.replace("_", " ")


def _number(value: float | None, k: float, digits: int = 2) -> str:
    if value is None:
        return "–"
    text = f"{value * k:.{digits}f}"
    return text[1:] if text.startswith("-") and not text.strip("-0.") else text  # no -0.00


def statistics_table(study: dict) -> str:
    k = _kcal(study)
    rows = []
    for key, s in study["statistics"].items():
        rows.append(
            f'<tr data-key="{html.escape(key)}"><th>{html.escape(stat_label(key))}</th>'
            f'<td class="num">{_number(s["mean"], k)}</td><td class="num">{_number(s["std"], k)}</td>'
            f'<td class="num">{_number(s["sem"], k)}</td><td class="num">{s["n"]}</td></tr>'
        )
    return (
        '<table class="numbers" id="statistics"><thead><tr><th></th><th class="num">mean</th>'
        '<th class="num">std</th><th class="num">sem</th><th class="num">n</th></tr></thead>'
        f"<tbody>{''.join(rows)}</tbody></table>"
    )


def frames_rows(study: dict) -> str:
    k = _kcal(study)
    rows = []
    for f in study["frames"]:
        link = os.path.relpath(os.path.join(f["directory"], "report.html"), study["_out"])
        binding = f["binding_energy"]["total"] if f["binding_energy"] else None
        difference = f["supersystem"]["difference"] if f["supersystem"] else None
        names = ", ".join(f"{n} {html.escape(name)}" for name, n in f["composition"].items())
        time = "–" if f["time_ps"] is None else f"{f['time_ps']:.3f}"
        rows.append(
            f'<tr><td><a href="{html.escape(link)}">{html.escape(os.path.basename(f["directory"]))}</a></td>'
            f'<td class="num">{"–" if f["frame"] is None else f["frame"]}</td>'
            f'<td class="num">{time}</td>'
            f"<td>{names}</td>"
            f'<td class="num">{_number(f["totals"]["qm_zone"], 1.0, 6)}</td>'
            f'<td class="num">{_number(binding, k)}</td><td class="num">{_number(difference, k)}</td></tr>'
        )
    return (
        '<table class="numbers" id="frames"><thead><tr><th>directory</th><th class="num">frame</th>'
        '<th class="num">time / ps</th><th>composition</th><th class="num">QM zone / hartree</th>'
        '<th class="num">binding / kcal mol⁻¹</th><th class="num">QM zone − whole / kcal mol⁻¹</th></tr></thead>'
        f"<tbody>{''.join(rows)}</tbody></table>"
    )


def _svg(image: bytes) -> str:
    text = image.decode()
    return text[text.index("<svg") :]


# Nothing is loaded from anywhere: the plots are inline SVG.
POLICY = "default-src 'none'; style-src 'unsafe-inline'"


def render(study: dict, drawn: dict[str, tuple[bytes, bytes]]) -> str:
    n = len(study["frames"])
    notes = []
    if not study["same_composition"]:
        notes.append(
            '<p class="warning" id="compositions">The frames differ in composition (a --radius cut): their '
            "absolute energies do not compare, so only the errors of the expansion against the whole cluster "
            "are averaged. The values of each frame are listed below.</p>"
        )
    for left in study["left_out"]:
        directory, why = html.escape(left["directory"]), html.escape(left["reason"])
        notes.append(f'<p class="warning left-out">{directory} is left out: {why}</p>')
    sections = [
        f'<p class="cluster">{n} frames in the statistics'
        + (f" ({len(study['left_out'])} left out)" if study["left_out"] else "")
        + ". Energies in kcal/mol; std is the standard deviation over the frames (n − 1), sem the standard "
        "error of the mean.</p>",
        *notes,
        "<section><h2>Statistics over the frames</h2>"
        '<p class="note">The increments ΔE2 and ΔE3 are what each pair or triple adds beyond the embedded '
        "monomers, whose energies already hold their interaction with every other residue's point charges; "
        "they are no interaction energies. The binding energy compares the QM zone with the same residues "
        "alone, without point charges.</p>" + statistics_table(study) + "</section>",
    ]
    for name, title in (("running_mean", "Has the mean converged?"), ("split_distribution", "Splits by kind")):
        if name in drawn:
            sections.append(
                f'<section><h2>{title}</h2><div class="plot" id="{name}">{_svg(drawn[name][0])}</div></section>'
            )
    sections.append("<section><h2>Frames</h2>" + frames_rows(study) + "</section>")
    style = importlib.resources.files(__package__).joinpath("page.css").read_text()
    style += "\np.warning { background: #fff4e0; border: 1px solid #e6b35c; padding: 8px 12px; border-radius: 4px; }\n"
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">\n'
        f"<title>ionmbe study</title>\n<style>\n{style}</style>\n</head>\n<body>\n<main>\n"
        "<h1>ionmbe study <small>the many-body expansion over the frames of a trajectory</small></h1>\n"
        + "\n".join(sections)
        + f"\n<footer>Written by ionmbe-report. 1 hartree = {_kcal(study)} kcal/mol. The data are in "
        "study.json, in hartree.</footer>\n</main>\n</body>\n</html>\n"
    )


# ---------------------------------------------------------------- the command


def write_study(directories: list[str], out: str, with_figures: bool) -> tuple[list[str], dict]:
    """Writes the frames' reports, study.json, study.html and figures/;
    returns the paths written into out and the study."""
    frames, left_out = read_frames(directories, with_figures)
    if not frames:
        raise console.Refused(
            "no directory holds a report to read: " + "; ".join(f"{x['directory']}: {x['reason']}" for x in left_out)
        )
    study = study_data(frames, left_out, frames_table(directories))
    drawn = figures(study, frames)
    os.makedirs(out, exist_ok=True)
    written = []
    if with_figures:
        os.makedirs(os.path.join(out, "figures"), exist_ok=True)
        for name, (svg, png) in drawn.items():
            for suffix, image in (("svg", svg), ("png", png)):
                path = os.path.join(out, "figures", f"{name}.{suffix}")
                console.write_atomically(path, image)
                written.append(path)
    page_text = render(study | {"_out": os.path.abspath(out)}, drawn)
    for name, text in (("study.json", json.dumps(study, indent=1, allow_nan=False) + "\n"), ("study.html", page_text)):
        path = os.path.join(out, name)
        console.write_atomically(path, text)
        written.append(path)
    return written, study

"""study.html and the study's figures: the statistics of each composition,
one row per quantity (the QCManyBody-style names stay in study.json), the
running mean over the simulation time with its error bar for correlated
frames, and the splits across frames, one axis per body order."""
from __future__ import annotations

import json
import warnings

from markupsafe import Markup

from . import page, stats, svg, text
from .figures import PALETTE, UNIT
from .study import series

LABELS = {
    "binding_energy": "binding energy (QM zone − residues alone)",
    "qm_zone": "EE-MBE3 energy of the QM zone",
}
# The rows of the page, in groups: (key, label), the parts adding up to the first.
QM_ZONE_ROWS = [("qm_zone", "EE-MBE3 energy of the QM zone (hartree)")]
BINDING_ROWS = [
    ("binding_energy", "binding energy (QM zone − residues alone)"),
    ("binding_energy.embedding", "monomers' embedding energy (Σ E₁ − Σ alone)"),
    ("two_body", "two-body increments Σ ΔE₂"),
    ("three_body", "three-body increments Σ ΔE₃"),
    ("four_body", "four-body increments Σ ΔE₄"),
    ("binding_energy.minus_double_counting", "minus the double-counting term"),
]
SUM_ROWS = [
    ("one_body", "one-body energy Σ E₁ (hartree)"),
    ("two_body", "two-body increments Σ ΔE₂"),
    ("three_body", "three-body increments Σ ΔE₃"),
    ("four_body", "four-body increments Σ ΔE₄"),
    ("double_counting", "double-counting term (subtracted)"),
]
HARTREE_KEYS = {"qm_zone", "one_body"}
ORDERS = {"two_body": ("2", "two"), "three_body": ("3", "three"), "four_body": ("4", "four")}


def to_json(study: dict) -> str:
    return json.dumps(study, indent=1, allow_nan=False) + "\n"


def _kcal(study: dict) -> float:
    return study["units"]["kcal_per_mol_per_hartree"]


def split_label(key: str, labels: dict) -> str:
    what, kind = key.split(".", 1)
    return f"{text.kind_label(kind, labels)} ({ORDERS[what][0]}-body)"


# ---------------------------------------------------------------- figures


def running_mean_figure(plt, study: dict, labels: dict):
    group = study["groups"][0]
    run, k = group["running_mean"], _kcal(study)
    times = run["time_ps"]
    x = times if all(t is not None for t in times) else list(range(1, len(times) + 1))
    mean = [v["mean"] * k for v in run["values"]]
    sem = [(v["sem"] or 0.0) * k for v in run["values"]]
    frames = [study["frames"][n] for n in group["frames"]]
    values = [f["binding_energy"]["total"] if run["of"] == "binding_energy" else f["totals"]["qm_zone"] for f in frames]
    fig, ax = plt.subplots(figsize=(6.0, 3.3))
    ax.fill_between(
        x,
        [m - s for m, s in zip(mean, sem)],
        [m + s for m, s in zip(mean, sem)],
        color=PALETTE[0],
        alpha=0.2,
        lw=0,
        label="± standard error (correlated frames)",
    )
    ax.plot(x, [v * k for v in values], "o", ms=3, color="0.55", label="each frame")
    ax.plot(x, mean, "-", color=PALETTE[0], lw=1.6, label="running mean")
    ax.set_xlabel("simulation time / ps" if x is times else "frames averaged")
    ax.set_ylabel(f"{LABELS[run['of']].split(' (')[0]} / {UNIT}")
    ax.set_title(f"Running mean of the {LABELS[run['of']].split(' (')[0]}")
    ax.legend(frameon=False, fontsize=7)
    fig.text(0.01, 0.0, caption(study, labels), fontsize=6.5, color="0.35", ha="left", va="top")
    fig.tight_layout()
    return fig


def block_figure(plt, study: dict, labels: dict):
    """The error bar from block averages against the block length, beside
    the one of the statistical inefficiency."""
    group = study["groups"][0]
    blocks, k = group["block_averages"], _kcal(study)
    s = group["statistics"][blocks["of"]]
    spacing = group["frame_spacing_ps"]
    x = [b * spacing for b in blocks["block_frames"]] if spacing else blocks["block_frames"]
    fig, ax = plt.subplots(figsize=(4.6, 3.0))
    ax.plot(x, [v * k for v in blocks["sem"]], "o-", color=PALETTE[0], ms=4, label="block averages")
    if s["sem"] is not None:
        ax.axhline(s["sem"] * k, color=PALETTE[1], ls="--", lw=1.0, label=f"std √(g/n), g = {s['g']:.1f}")
    if s["sem_independent"] is not None:
        ax.axhline(s["sem_independent"] * k, color="0.6", ls=":", lw=1.0, label="std/√n (independent frames)")
    ax.set_xlabel("block length / ps" if spacing else "block length / frames")
    ax.set_ylabel(f"standard error of the mean / {UNIT}")
    ax.set_ylim(bottom=0)
    ax.set_title(f"Block averages of the {LABELS[blocks['of']].split(' (')[0]}")
    ax.legend(frameon=False, fontsize=7)
    fig.text(0.01, 0.0, caption(study, labels), fontsize=6.5, color="0.35", ha="left", va="top")
    fig.tight_layout()
    return fig


def split_figure(plt, study: dict, frames: list, labels: dict):
    group = study["groups"][0]
    chosen = [frames[n] for n in group["frames"]]
    orders = [(what, [key for key in group["statistics"] if key.startswith(what + ".")]) for what in ORDERS]
    orders = [(what, keys) for what, keys in orders if keys] or [("two_body", [])]
    widths = [max(1, len(keys)) for _, keys in orders]
    fig, axes = plt.subplots(
        1,
        len(orders),
        figsize=(max(4.5, 0.8 * sum(widths) + 2.5), 3.4),
        gridspec_kw={"width_ratios": widths},
        squeeze=False,
    )
    k = _kcal(study)
    for ax, (what, keys) in zip(axes[0], orders):
        data = [[v * k for v in series(chosen, key)] for key in keys]
        if keys:
            ax.boxplot(data, widths=0.5, showfliers=False)
            for n, values in enumerate(data, start=1):
                ax.plot([n] * len(values), values, "o", ms=3, alpha=0.6, color=PALETTE[(n - 1) % len(PALETTE)])
            ax.set_xticks(
                range(1, len(keys) + 1),
                [text.kind_label(key.split(".", 1)[1], labels) for key in keys],
                rotation=30,
                ha="right",
            )
        ax.axhline(0, color="0.75", lw=0.8)
        ax.set_title(f"{ORDERS[what][1]}-body increments by kind")
        ax.set_ylabel(f"sum over the frame / {UNIT}")
    fig.text(0.01, 0.0, caption(study, labels), fontsize=6.5, color="0.35", ha="left", va="top")
    fig.tight_layout()
    return fig


def draw(study: dict, frames: list, labels: dict, quiet: bool, png: bool) -> dict[str, svg.Drawn]:
    plt = svg.pyplot()
    drawn = {}
    with warnings.catch_warnings():
        if quiet:
            warnings.simplefilter("ignore")
        if study["groups"][0]["running_mean"]:
            drawn["running_mean"] = svg.render(plt, running_mean_figure(plt, study, labels), "running_mean", {}, png)
        blocks = study["groups"][0]["block_averages"]
        if blocks and len(blocks["block_frames"]) >= 3:  # a trend, from 12 frames on
            drawn["block_averages"] = svg.render(plt, block_figure(plt, study, labels), "block_averages", {}, png)
        drawn["split_distribution"] = svg.render(
            plt, split_figure(plt, study, frames, labels), "split_distribution", {}, png
        )
    return drawn


# ---------------------------------------------------------------- the page


def frames_text(study: dict, group: dict) -> str:
    spacing = group["frame_spacing_ps"]
    every = f", {spacing:g} ps apart" if spacing is not None else ""
    return f"{text.count(group['n'], 'frame')}{every}"


def caption(study: dict, labels: dict) -> str:
    group = study["groups"][0]
    fake = {"method": study["method"], "engines": study["engines"]}
    names = ", ".join(f"{n} {text.relabel(name, labels)}" for name, n in group["composition"].items())
    s = study["selection"]
    return (
        f"{page.method_text(fake).split(' (route')[0]} · {names} · {frames_text(study, group)} · pairs within "
        f"{s['pair_cutoff']:g} Å, triples within {s['triple_cutoff']:g} Å ({s['triple_rule']} rule)"
    )


def about(study: dict, labels: dict) -> list[tuple[str, str]]:
    fake = {"method": study["method"], "engines": study["engines"]}
    s = study["selection"]
    group = study["groups"][0]
    names = ", ".join(f"{n} {text.relabel(name, labels)}" for name, n in group["composition"].items())
    return [
        (
            "frames",
            f"{text.count(len(study['frames']), 'frame')} read; the largest composition ({names}): "
            f"{frames_text(study, group)}",
        ),
        ("method and basis", page.method_text(fake)),
        ("engine", page.engine_text(fake) + " (of the first frame)"),
        (
            "selection",
            f"pairs whose closest atoms lie within {s['pair_cutoff']:g} Å; triples within "
            f"{s['triple_cutoff']:g} Å by the {s['triple_rule']} rule",
        ),
        ("charges", f"{study['charges']} (of the first frame)"),
    ]


def _cells(s: dict, factor: float, digits: int) -> list[str]:
    def value(v):
        return text.number(None if v is None else v * factor, digits)

    return [
        value(s["mean"]),
        value(s["std"]),
        value(s["sem"]),
        text.number(s["g"], 1),
        text.number(s["n_effective"], 1),
        str(s["n"]),
    ]


def statistics_rows(study: dict, group: dict, labels: dict) -> list[dict]:
    k = _kcal(study)
    stats_ = group["statistics"]
    rows = []

    def add(section: str, key: str, label: str, s: dict | None = None) -> None:
        s = s or stats_.get(key)
        if s is None:
            return
        hartree = key in HARTREE_KEYS
        rows.append(
            {
                "section": section,
                "key": key,
                "label": label,
                "cells": _cells(s, 1.0 if hartree else k, 6 if hartree else 2),
            }
        )

    for key, label in QM_ZONE_ROWS:
        add("energies of the QM zone", key, label)
    for key, s in study["across_compositions"].items():
        add("energies of the QM zone", key, "QM zone − whole cluster (all frames)", s)
    parts = BINDING_ROWS if "binding_energy" in stats_ else SUM_ROWS
    title = "the binding energy and its parts, which add up" if parts is BINDING_ROWS else "the sums of out.data"
    for key, label in parts:
        add(title, key, label)
    for key in stats_:
        if key.startswith(tuple(f"{what}." for what in ORDERS)):
            add("increments beyond the embedding by kind (a frame without the kind: 0)", key, split_label(key, labels))
    return rows


def notes(study: dict) -> list[str]:
    said = []
    if len(study["groups"]) > 1:
        described = "; ".join(
            f"{', '.join(f'{n} {name}' for name, n in g['composition'].items())}: {text.count(g['n'], 'frame')}"
            for g in study["groups"]
        )
        said.append(
            f"The frames differ in composition ({described}). Absolute energies compare only within a composition: "
            "each has its statistics below, the largest first."
        )
    for left in study["left_out"]:
        said.append(f"{left['directory']} is left out: {left['reason']}")
    for g in study["groups"]:
        run = g["running_mean"]
        s = g["statistics"].get(run["of"]) if run else None
        if s and s["n_effective"] is not None and s["n_effective"] < stats.FEW_INDEPENDENT:
            said.append(
                f"The {LABELS[run['of']].split(' (')[0]} over {text.count(g['n'], 'frame')} holds about "
                f"{s['n_effective']:.1f} independent samples (n/g, g = {s['g']:.1f}): the trajectory is too short "
                "for the error bar to mean much."
            )
    return said


def render(study: dict, drawn: dict[str, svg.Drawn], links: list[tuple[str, str]], labels: dict) -> str:
    k = _kcal(study)
    groups = []
    for g in study["groups"]:
        names = ", ".join(f"{n} {text.relabel(name, labels)}" for name, n in g["composition"].items())
        groups.append({"title": f"{names}: {frames_text(study, g)}", "rows": statistics_rows(study, g, labels)})
    frames = []
    for f, (href, name) in zip(study["frames"], links):
        binding = f["binding_energy"]["total"] if f["binding_energy"] else None
        difference = f["supersystem"]["difference"] if f["supersystem"] else None
        frames.append(
            {
                "href": href,
                "name": name,
                "cells": [
                    "–" if f["frame"] is None else str(f["frame"]),
                    text.number(f["time_ps"], 3),
                    ", ".join(f"{n} {text.relabel(c, labels)}" for c, n in f["composition"].items()),
                    text.number(f["totals"]["qm_zone"], 6),
                    text.number(None if binding is None else binding * k, 2),
                    text.number(None if difference is None else difference * k, 2, plus=True),
                ],
            }
        )
    head = [
        "frame",
        "time / ps",
        "composition",
        "QM zone / hartree",
        "binding / kcal/mol",
        "QM zone − whole / kcal/mol",
    ]
    # A column no frame has a value in (no isolated energies, no whole cluster) is left out.
    shown = [n for n in range(len(head)) if n < 4 or any(f["cells"][n] != text.DASH for f in frames)]
    for f in frames:
        f["cells"] = [f["cells"][n] for n in shown]
    return page.fill(
        "study.html",
        frame_head=[head[n] for n in shown],
        title="ionmbe study",
        subtitle="the many-body expansion over the frames of a trajectory",
        warnings=notes(study),
        about=about(study, labels),
        groups=groups,
        figures={name: Markup(svg.inline(d.svg)) for name, d in drawn.items()},
        frames=frames,
        data_file="study.json",
        kcal=k,
        footer="std: the standard deviation over the frames (n − 1); g: the statistical inefficiency of the "
        "series (pymbar); sem: the standard error of the mean of correlated frames, std √(g/n).",
    )

"""The figures of a report, drawn once with matplotlib (kcal/mol, ångström):
figures/NAME.svg and .png for a paper, and the same SVG inlined in
report.html. Each carries a caption of what was computed."""
from __future__ import annotations

import warnings
from types import ModuleType
from typing import Any

import numpy as np

from . import levels, svg, text

# The colours of the kinds, on the page and in figures/; the pair map's
# cells of pairs not selected, and of a residue with itself.
PALETTE = ["#0072B2", "#E69F00", "#009E73", "#D55E00", "#CC79A7", "#7F7F7F", "#56B4E9", "#000000"]
NOT_SELECTED, NO_PAIR = "#d8d8d8", "#5a6270"
UNIT = text.KCAL_UNIT


def _kcal(data: dict) -> float:
    return data["units"]["kcal_per_mol_per_hartree"]


def caption(data: dict) -> str:
    """What was computed, under every figure."""
    m = data.get("method") or {}
    level = f"{m.get('method') or '?'}/{m.get('basis') or '?'}" if m else "method not known"
    c, s = data["counts"], data["selection"]
    names = ", ".join(f"{n} {text.relabel(name, data.get('labels', {}))}" for name, n in levels.composition(data))
    return (
        f"{level} · {text.count(c['residues'], 'residue')} ({names}) · pairs within {s['pair_cutoff']:g} Å, "
        f"triples within {s['triple_cutoff']:g} Å ({s['triple_rule']} rule)"
        + (f", tetramers in contact within {s['quad_cutoff']:g} Å" if s.get("max_body") == 4 else "")
    )


def _caption(fig: Any, data: dict) -> None:
    fig.text(0.01, 0.0, caption(data), fontsize=6.5, color="0.35", ha="left", va="top")


def convergence(plt: ModuleType, data: dict) -> tuple[Any, dict]:
    """The energy through one, two and three bodies (and of the whole
    cluster): all levels on the left; from two bodies on, on an axis of its
    own, on the right, since the one-body level lies far below the rest."""
    shown = levels.convergence(data)
    rows = [(name, v * _kcal(data)) for name, v in shown["rows"] if v is not None]
    fig, axes = plt.subplots(1, 2, figsize=(7.4, 3.0), gridspec_kw={"width_ratios": [1.1, 1]})
    for ax, first in zip(axes, (0, 1)):
        part = rows[first:]
        x = np.arange(first, first + len(part))
        ax.axhline(0, color="0.75", lw=0.8)
        ax.plot(x, [v for _, v in part], "-", color=PALETTE[0], lw=1.2)
        points = ax.scatter(x, [v for _, v in part], s=22, color=PALETTE[0], zorder=3)
        if first == 0:
            points.set_gid("mark-level")
        ax.set_xticks(x, [name for name, _ in part])
        ax.set_xlim(first - 0.4, first + len(part) - 0.6)
        ax.margins(y=0.15)
    axes[0].set_ylabel(f"{shown['axis']} / {UNIT}")
    axes[0].set_title("the whole expansion")
    axes[1].set_title("from two bodies on")
    fig.suptitle("Convergence of the many-body expansion", fontsize=10)
    _caption(fig, data)
    fig.tight_layout()
    return fig, {"mark-level": list(range(len(rows)))}


def pair_energy_vs_distance(plt: ModuleType, data: dict) -> tuple[Any, dict]:
    fig, ax = plt.subplots(figsize=(6.0, 3.6))
    labels = data.get("labels", {})
    known = [n for n, p in enumerate(data["pairs"]) if p["interaction"] is not None and p["distance"] is not None]
    size = 10 if len(known) > 1500 else 18 if len(known) > 300 else 30
    marks: dict[str, list[int]] = {}
    for n, kind in enumerate(levels.kinds(data, "pairs")):
        chosen = [k for k in known if data["pairs"][k]["kind"] == kind]
        points = ax.scatter(
            [data["pairs"][k]["distance"] for k in chosen],
            [data["pairs"][k]["interaction"] * _kcal(data) for k in chosen],
            s=size,
            color=PALETTE[n % len(PALETTE)],
            alpha=0.8,
            linewidths=0.3,
            edgecolors="white",
            label=text.kind_label(kind, labels),
        )
        points.set_gid(f"mark-pair-{n}")
        marks[f"mark-pair-{n}"] = chosen
    cutoff = data["selection"]["pair_cutoff"]
    ax.axvline(cutoff, color="0.35", ls="--", lw=0.9)
    ax.annotate(
        f"pair cut-off {cutoff:g} Å\n(closest atoms)",
        (cutoff, 1.0),
        xycoords=("data", "axes fraction"),
        xytext=(-4, -4),
        textcoords="offset points",
        ha="right",
        va="top",
        fontsize=7.5,
        color="0.3",
    )
    ax.axhline(0, color="0.75", lw=0.8)
    ax.set_xlim(0, max([cutoff] + [data["pairs"][k]["distance"] for k in known]) * 1.04)
    ax.set_xlabel("distance of the closest atoms / Å")
    ax.set_ylabel(f"two-body increment beyond\nthe embedding / {UNIT}")
    if marks:
        ax.legend(frameon=False, loc="center left", bbox_to_anchor=(1.0, 0.5))
    ax.set_title("Two-body increments")
    _caption(fig, data)
    fig.tight_layout()
    return fig, marks


def map_limit(values: np.ndarray) -> float:
    """Colours saturate at the 95th percentile of the magnitudes, so that a
    few ion pairs do not wash out the rest."""
    if not len(values):
        return 1.0
    a = np.sort(np.abs(values))
    q = float(a[min(len(a) - 1, int(np.floor(0.95 * (len(a) - 1) + 0.5)))])
    return q if q > 0 else 1.0


def pair_map(plt: ModuleType, data: dict) -> tuple[Any, dict]:
    from matplotlib.collections import PatchCollection
    from matplotlib.colors import Normalize
    from matplotlib.patches import Rectangle

    n = len(data["residues"])
    fig, ax = plt.subplots(figsize=(5.8, 5.0))
    cmap = plt.get_cmap("RdBu_r")
    known = [k for k, p in enumerate(data["pairs"]) if p["interaction"] is not None]
    values = np.array([data["pairs"][k]["interaction"] * _kcal(data) for k in known])
    norm = Normalize(-map_limit(values), map_limit(values))
    # The pairs not selected: the background, hatched; each residue with itself: no pair.
    ax.add_patch(Rectangle((0.5, 0.5), n, n, facecolor=NOT_SELECTED, edgecolor="#a8a8a8", hatch="////", lw=0))
    ax.add_collection(
        PatchCollection([Rectangle((i - 0.5, i - 0.5), 1, 1) for i in range(1, n + 1)], facecolor=NO_PAIR, lw=0)
    )
    cells, items = [], []
    for k in known:
        i, j = data["pairs"][k]["residues"]
        cells += [Rectangle((j - 0.5, i - 0.5), 1, 1), Rectangle((i - 0.5, j - 0.5), 1, 1)]
        items += [k, k]
    colours = [cmap(norm(data["pairs"][k]["interaction"] * _kcal(data))) for k in items]
    drawn = PatchCollection(cells, facecolor=colours, edgecolor="white", linewidth=0.3)
    drawn.set_gid("mark-cell")
    ax.add_collection(drawn)
    ax.set_xlim(0.5, n + 0.5)
    ax.set_ylim(n + 0.5, 0.5)
    ax.set_aspect("equal")
    every = max(1, int(np.ceil(n / 40)))
    shown = list(range(1, n + 1, every))
    names = [text.simulation_label(data, i) for i in shown]
    ax.set_xticks(shown, names, rotation=90, fontsize=6 if n > 20 else 8)
    ax.set_yticks(shown, names, fontsize=6 if n > 20 else 8)
    for side in ("top", "right"):
        ax.spines[side].set_visible(True)
    bar = fig.colorbar(plt.cm.ScalarMappable(norm=norm, cmap=cmap), ax=ax, extend="both", shrink=0.85)
    bar.solids.set_rasterized(False)  # vector, as the rest: the page loads no image
    bar.set_label(f"ΔE₂ beyond the embedding / {UNIT}")
    ax.set_title("Pair map (hatched grey: not selected; dark: a residue with itself)")
    _caption(fig, data)
    fig.tight_layout()
    return fig, {"mark-cell": items}


def sorted_increments(plt: ModuleType, data: dict, what: str) -> tuple[Any, dict]:
    """The three- or four-body increments, sorted."""
    known = [k for k, x in enumerate(data[what]) if x["interaction"] is not None]
    order = sorted(known, key=lambda k: data[what][k]["interaction"])
    values = np.array([data[what][k]["interaction"] * _kcal(data) for k in order])
    body = "three" if what == "triples" else "four"
    fig, ax = plt.subplots(figsize=(6.0, 3.0))
    size = 6 if len(values) > 1000 else 14 if len(values) > 200 else 26
    points = ax.scatter(
        np.arange(1, len(values) + 1),
        values,
        s=size,
        c=np.where(values < 0, "#2166ac", "#b2182b") if len(values) else [],
        alpha=0.85,
        linewidths=0,
    )
    mark = "mark-triple" if what == "triples" else "mark-tetramer"
    points.set_gid(mark)
    ax.axhline(0, color="0.75", lw=0.8)
    ax.set_xlabel(f"{what}, sorted by their {body}-body increment")
    ax.set_ylabel(f"{body}-body increment / {UNIT}")
    ax.set_title(f"{body.capitalize()}-body increments ({text.count(len(values), what[:-1])})")
    _caption(fig, data)
    fig.tight_layout()
    return fig, {mark: order}


def three_body(plt: ModuleType, data: dict) -> tuple[Any, dict]:
    return sorted_increments(plt, data, "triples")


def four_body(plt: ModuleType, data: dict) -> tuple[Any, dict]:
    return sorted_increments(plt, data, "tetramers")


FIGURES = {
    "convergence": convergence,
    "pair_energy_vs_distance": pair_energy_vs_distance,
    "pair_map": pair_map,
    "three_body": three_body,
    "four_body": four_body,
}


def draw(data: dict, quiet: bool = False, png: bool = True) -> dict[str, svg.Drawn]:
    """Every figure of the report, by name (with its PNG if png)."""
    plt = svg.pyplot()
    drawn = {}
    with warnings.catch_warnings():
        if quiet:
            warnings.simplefilter("ignore")
        for name, figure in FIGURES.items():
            if name == "four_body" and "tetramers" not in data:
                continue
            fig, marks = figure(plt, data)
            drawn[name] = svg.render(plt, fig, name, marks, png)
    return drawn

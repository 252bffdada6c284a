"""figures/ of ionmbe-report: each plot of the page as SVG and as a 300 dpi
PNG, drawn with matplotlib for a paper (kcal/mol, ångström)."""
from __future__ import annotations

import io
import os
from types import ModuleType
from typing import TYPE_CHECKING

import numpy as np

from .. import console
from . import page

if TYPE_CHECKING:
    from matplotlib.figure import Figure

DPI = 300


def _pyplot() -> ModuleType:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams.update(
        {
            "font.size": 9,
            "axes.titlesize": 10,
            "axes.labelsize": 9,
            "legend.fontsize": 8,
            "axes.spines.top": False,
            "axes.spines.right": False,
            "svg.hashsalt": "ionmbe",
            "svg.fonttype": "none",
        }
    )
    return plt


def _kcal(data: dict) -> float:
    return data["units"]["kcal_per_mol_per_hartree"]


def _category(pair: dict) -> str:
    return "–".join(sorted(pair["names"]))


def convergence(plt: ModuleType, data: dict) -> Figure:
    shown = page.convergence(data, page.SHORT_LEVEL_NAMES)
    rows = shown["rows"]
    shift = rows[-1][1] if shown["relative"] else 0.0
    fig, ax = plt.subplots(figsize=(4.5, 3.0))
    points = [(n, (v - shift) * _kcal(data)) for n, (_, v) in enumerate(rows) if v is not None and shift is not None]
    ax.axhline(0, color="0.6", lw=0.8)
    ax.plot([p[0] for p in points], [p[1] for p in points], "o-", color=page.PALETTE[0])
    ax.set_xticks(range(len(rows)), [name for name, _ in rows])
    ax.set_xlim(-0.4, len(rows) - 0.6)
    note = {"fontsize": 7, "color": "0.35", "style": "italic"}
    known = dict(points)
    if 0 in known:
        ax.annotate(
            "the embedding counts every\npair's electrostatics twice",
            (0, known[0]),
            xytext=(8, 4),
            textcoords="offset points",
            va="bottom",
            **note,
        )
    names = [name for name, _ in rows]
    zone = names.index(shown["qm_zone"]) if shown["qm_zone"] in names else -1
    if zone > 0 and zone in known and zone - 1 in known:
        ax.annotate(
            "− double-counting\nterm",
            (zone - 0.5, max(known[zone], known[zone - 1])),
            xytext=(0, 6),
            textcoords="offset points",
            ha="center",
            va="bottom",
            **note,
        )
    if shown["relative"]:
        ax.set_ylabel(f"E − E({rows[-1][0]}) / kcal mol⁻¹")
    else:
        ax.set_ylabel("binding energy / kcal mol⁻¹")
    ax.set_title("Convergence of the many-body expansion")
    return fig


def pair_energy_vs_distance(plt: ModuleType, data: dict) -> Figure:
    fig, ax = plt.subplots(figsize=(6.0, 3.8))
    pairs = [p for p in data["pairs"] if p["interaction"] is not None and p["distance"] is not None]
    cats = sorted({_category(p) for p in data["pairs"]})
    size = 10 if len(pairs) > 1500 else 18 if len(pairs) > 300 else 30
    for n, cat in enumerate(cats):
        chosen = [p for p in pairs if _category(p) == cat]
        ax.scatter(
            [p["distance"] for p in chosen],
            [p["interaction"] * _kcal(data) for p in chosen],
            s=size,
            color=page.PALETTE[n % len(page.PALETTE)],
            alpha=0.75,
            linewidths=0.3,
            edgecolors="white",
            label=cat,
        )
    cutoff = data["selection"]["pair_cutoff"]
    ax.axvline(cutoff, color="0.35", ls="--", lw=0.9)
    ax.text(
        cutoff,
        1.0,
        f"{cutoff:g} Å selection radius ",
        transform=ax.get_xaxis_transform(),
        va="top",
        ha="right",
        fontsize=8,
        color="0.3",
    )
    ax.axhline(0, color="0.6", lw=0.8)
    ax.set_xlim(0, max([cutoff] + [p["distance"] for p in pairs]) * 1.04)
    ax.set_xlabel("distance of the closest atoms / Å")
    ax.set_ylabel("two-body increment beyond\nthe embedding / kcal mol⁻¹")
    if cats:
        ax.legend(frameon=False, loc="center left", bbox_to_anchor=(1.0, 0.5))
    ax.set_title("Two-body increments")
    return fig


def map_limit(values: np.ndarray) -> float:
    """Colours saturate at the 95th percentile of the magnitudes, so that a
    few ion pairs do not wash out the rest."""
    if not len(values):
        return 1.0
    a = np.sort(np.abs(values))
    q = float(a[min(len(a) - 1, int(np.floor(0.95 * (len(a) - 1) + 0.5)))])
    return q if q > 0 else 1.0


def pair_map(plt: ModuleType, data: dict) -> Figure:
    n = len(data["residues"])
    grid = np.full((n, n), np.nan)
    for p in data["pairs"]:
        if p["interaction"] is not None:
            i, j = p["residues"]
            grid[i - 1, j - 1] = grid[j - 1, i - 1] = p["interaction"] * _kcal(data)
    lim = map_limit(np.array([p["interaction"] * _kcal(data) for p in data["pairs"] if p["interaction"] is not None]))
    fig, ax = plt.subplots(figsize=(5.6, 4.8))
    cmap = plt.get_cmap("RdBu_r").copy()
    cmap.set_bad(page.NOT_SELECTED)  # dark enough not to read as an interaction near zero
    cells = {"interpolation": "nearest", "extent": (0.5, n + 0.5, n + 0.5, 0.5)}
    image = ax.imshow(np.ma.masked_invalid(grid), cmap=cmap, vmin=-lim, vmax=lim, **cells)
    # A residue with itself is no pair: the diagonal in the page's background colour.
    diagonal = plt.matplotlib.colors.ListedColormap([page.NO_PAIR])
    diagonal.set_bad((0, 0, 0, 0))
    ax.imshow(np.ma.masked_where(~np.eye(n, dtype=bool), np.zeros((n, n))), cmap=diagonal, **cells)
    every = max(1, int(np.ceil(n / 40)))
    shown = list(range(1, n + 1, every))
    ax.set_xticks(shown, [page.residue_label(data, i) for i in shown], rotation=90, fontsize=6 if n > 20 else 8)
    ax.set_yticks(shown, [page.residue_label(data, i) for i in shown], fontsize=6 if n > 20 else 8)
    for side in ("top", "right"):
        ax.spines[side].set_visible(True)
    bar = fig.colorbar(image, ax=ax, extend="both", shrink=0.85)
    bar.set_label("ΔE₂ beyond the embedding / kcal mol⁻¹")
    ax.set_title("Pair map (grey: not selected)")
    return fig


def three_body(plt: ModuleType, data: dict) -> Figure:
    values = np.sort([t["interaction"] * _kcal(data) for t in data["triples"] if t["interaction"] is not None])
    fig, ax = plt.subplots(figsize=(6.0, 3.0))
    rank = np.arange(1, len(values) + 1)
    size = 6 if len(values) > 1000 else 14 if len(values) > 200 else 26
    ax.scatter(rank, values, s=size, c=np.where(values < 0, "#2166ac", "#b2182b"), alpha=0.85, linewidths=0)
    ax.axhline(0, color="0.6", lw=0.8)
    ax.set_xlabel("triples, sorted by their three-body increment")
    ax.set_ylabel("three-body increment / kcal mol⁻¹")
    ax.set_title(f"Three-body increments ({len(values)} triples)")
    return fig


FIGURES = {
    "convergence": convergence,
    "pair_energy_vs_distance": pair_energy_vs_distance,
    "pair_map": pair_map,
    "three_body": three_body,
}


def write_figures(data: dict, directory: str) -> list[str]:
    """Writes NAME.svg and NAME.png of every figure; returns the paths."""
    plt = _pyplot()
    os.makedirs(directory, exist_ok=True)
    written = []
    for name, draw in FIGURES.items():
        fig = draw(plt, data)
        fig.tight_layout()
        for suffix, options in (("svg", {"metadata": {"Date": None}}), ("png", {"dpi": DPI})):
            image = io.BytesIO()
            # Cropped to what is drawn, so that no tick label at an edge is cut.
            fig.savefig(image, format=suffix, bbox_inches="tight", pad_inches=0.05, **options)
            path = os.path.join(directory, f"{name}.{suffix}")
            console.write_atomically(path, image.getvalue())
            written.append(path)
        plt.close(fig)
    return written

"""Which charges a cut holds for the residues whose charges the simulation
scaled (ionmbe-prepare --charge-scale): restored to whole (the default) or
kept scaled (--keep-scaled-charges), as selection.tsv's columns scale and
charges record them per residue, for the report to state."""
from __future__ import annotations

import os
from dataclasses import dataclass

from .publish import SELECTION


@dataclass(frozen=True)
class ChargesUsed:
    held: str  # "simulation" (none scaled), "restored" or "scaled" (kept)
    scale: float | None  # the simulation's scale of the scaled residues
    scaled: tuple[str, ...]  # the names of the scaled residues, in the simulation

    def text(self) -> str:
        """The charges in words, for a page."""
        if self.held == "simulation":
            return "as in the simulation"
        names = ", ".join(self.scaled)
        if self.held == "restored":
            return f"{names} scaled by {self.scale:g} in the simulation, restored to whole charges in the cut"
        return f"{names} scaled by {self.scale:g} in the simulation, kept scaled in the cut"


def charges_used(directory: str) -> ChargesUsed | None:
    """The charges the cut in directory holds; None without selection.tsv or
    without its columns (a cut of an earlier ionmbe-prepare, a cluster made
    by hand)."""
    try:
        with open(os.path.join(directory, SELECTION)) as f:
            header, *rows = [line.rstrip("\n").split("\t") for line in f]
    except (OSError, ValueError):
        return None
    if not {"original_name", "scale", "charges"} <= set(header):
        return None
    residues = [dict(zip(header, row)) for row in rows]
    scaled = [r for r in residues if r.get("charges") in ("restored", "scaled")]
    if not scaled:
        return ChargesUsed("simulation", None, ())
    try:
        scale = float(scaled[0]["scale"])
    except (KeyError, ValueError):
        return None
    held = "restored" if scaled[0]["charges"] == "restored" else "scaled"
    return ChargesUsed(held, scale, tuple(sorted({r["original_name"] for r in scaled})))

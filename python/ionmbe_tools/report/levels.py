"""What the page and the figures show of a report, computed once: the
levels of the expansion, the kinds of the increments in their one order,
and the composition of the cluster."""
from __future__ import annotations

# The levels of the expansion, as the page's table and the figures' axis name them.
LEVELS = (
    ("one-body (minus the double-counting term)", "1-body"),
    ("through two-body", "≤ 2-body"),
    ("through three-body", "≤ 3-body"),
    ("through four-body", "≤ 4-body"),
)
WHOLE_CLUSTER = ("whole cluster (supersystem)", "whole cluster")


def level_rows(data: dict, short: bool) -> list[tuple[str, float | None]]:
    """The energy through one, two and three bodies (QCManyBody's totals,
    which hold the double-counting term), and the whole cluster when computed."""
    t, column = data["totals"], 1 if short else 0
    top = 4 if "four_body" in t else 3
    rows = [(LEVELS[n - 1][column], t[f"nocp_corrected_total_energy_through_{n}_body"]) for n in range(1, top + 1)]
    if not short:
        rows[-1] = (f"{rows[-1][0]}: the QM zone", rows[-1][1])
    if data["supersystem"]:
        rows.append((WHOLE_CLUSTER[column], data["supersystem"]["energy"]))
    return rows


def convergence(data: dict, short: bool = True) -> dict:
    """The levels as the convergence plot shows them: with isolated energies
    the binding energy at each level (each level minus the residues alone),
    else each level's difference to the last."""
    rows = level_rows(data, short)
    isolated = data.get("isolated_energies")
    if data.get("binding_energy") is not None and isolated is not None:
        alone = float(sum(isolated))
        shifted = [(name, None if v is None else v - alone) for name, v in rows]
        return {"axis": "binding energy", "relative": False, "rows": shifted, "absolute": rows}
    last = rows[-1][1]
    shifted = [(name, None if v is None or last is None else v - last) for name, v in rows]
    return {"axis": f"E − E({rows[-1][0]})", "relative": True, "rows": shifted, "absolute": rows}


BODIES = {"pairs": "two_body", "triples": "three_body", "tetramers": "four_body"}


def kinds(data: dict, what: str) -> list[str]:
    """The kinds of the pairs, triples or tetramers in the splits' order (cations first)."""
    return list(data["splits"].get(BODIES[what], {}))


def composition(data: dict) -> list[tuple[str, int]]:
    """The residues by name (in the simulation when known), cations first,
    as the kinds order them."""
    return [(name, n) for name, n in data["composition"].items()]

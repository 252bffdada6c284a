"""How the pages and the figures write numbers and names: one minus sign
(U+2212), a plus on a difference, fixed decimals, kcal/mol, and the
residues' labels (their names in the simulation where selection.tsv gives
them, relabelled with --label)."""
from __future__ import annotations

MINUS = "\u2212"
DASH = "\u2013"  # between the residues of a pair or a kind
KCAL_UNIT = "kcal/mol"
# Decimals of an energy in hartree on the page (report.json keeps every digit).
HARTREE_DIGITS = 10
KCAL_DIGITS = 2


def number(value: float | None, digits: int, plus: bool = False) -> str:
    """Fixed decimals with U+2212 for minus, no negative zero; a plus before a
    positive difference when plus; an en dash for no value."""
    if value is None:
        return DASH
    text = f"{value:.{digits}f}"
    if text.startswith("-") and not text.strip("-0."):
        text = text[1:]
    if text.startswith("-"):
        return MINUS + text[1:]
    return "+" + text if plus and text.strip("0.") else text


def kcal(data: dict, hartree: float | None, plus: bool = False) -> str:
    return number(None if hartree is None else hartree * data["units"]["kcal_per_mol_per_hartree"], KCAL_DIGITS, plus)


def hartree(value: float | None, plus: bool = False) -> str:
    return number(value, HARTREE_DIGITS, plus)


def charge(value: float) -> str:
    return "0" if value == 0 else f"{value:+g}".replace("-", MINUS)


def relabel(name: str, labels: dict[str, str]) -> str:
    """A residue name as the pages print it: --label NAME=TEXT, else itself."""
    return labels.get(name, name)


def kind_label(kind: str, labels: dict[str, str]) -> str:
    return DASH.join(relabel(name, labels) for name in kind.split(DASH))


def residue_label(data: dict, index: int) -> str:
    """A residue as the tables name it: its number and name in the cluster."""
    r = data["residues"][index - 1]
    return f"{index} {relabel(r['name'], data.get('labels', {}))}"


def original_label(data: dict, index: int) -> str:
    """The residue's name and number in the simulation (NA 874); empty
    without selection.tsv."""
    r = data["residues"][index - 1]
    if r.get("original_residue") is None:
        return ""
    return f"{relabel(r['original_name'], data.get('labels', {}))} {r['original_residue']}"


def simulation_label(data: dict, index: int) -> str:
    """A residue as a figure names it: in the simulation when known, else in the cluster."""
    return original_label(data, index) or residue_label(data, index)


def count(n: int, thing: str) -> str:
    return f"{n} {thing}" + ("" if n == 1 else "s")

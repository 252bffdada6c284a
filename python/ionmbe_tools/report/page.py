"""report.html of ionmbe-report: one self-contained page (no network, no file
beside it), filled by Jinja2 with autoescape, so that no value of the
inputs (a residue name, a log's banner) can reach the markup or a slot
unescaped. The figures are the SVG of figures/, inlined; the page's script
only shows the tooltips of their marks, whose lines are written here."""
from __future__ import annotations

import functools
import importlib.resources

import jinja2
from markupsafe import Markup

from . import levels, svg, text
from .text import kcal

TABLE_ROWS = 10
# A residue's point charges sum to its net charge within this, unless scaled.
WHOLE_CHARGE_TOLERANCE = 0.05
# Nothing is loaded from anywhere: the style and the script are the page's own.
POLICY = "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'"
RULES = {
    "numbered": "the highest-numbered of the three within {triple} of both others",
    "any": "one of the three within {triple} of both others, those two a pair",
}


@functools.cache
def environment() -> jinja2.Environment:
    return jinja2.Environment(
        loader=jinja2.PackageLoader(__package__, "."),
        autoescape=True,
        undefined=jinja2.StrictUndefined,
        keep_trailing_newline=True,
    )


@functools.cache
def resource(name: str) -> str:
    """The text of the file name of this package (page.css, page.js)."""
    return importlib.resources.files(__package__).joinpath(name).read_text(encoding="utf-8")


def fill(template: str, **context: object) -> str:
    """The page of template; page.css and the policy are every page's."""
    style = Markup(resource("page.css"))  # the package's own file, not a value of the inputs
    return environment().get_template(template).render(policy=POLICY, style=style, **context)


# ---------------------------------------------------------------- what was computed


def method_text(data: dict) -> str:
    m = data.get("method")
    if not m:
        return "not known (no job file)"
    return f"{m['method'] or '?'}/{m['basis'] or '?'} (route {m['route']})"


def engine_text(data: dict) -> str:
    found = data.get("engines") or {}
    if not found:
        return "not known (no log names it)"
    return ", ".join(f"{e} ({text.count(n, 'log')})" for e, n in found.items())


def selection_text(data: dict) -> str:
    s = data["selection"]
    pair, triple = f"{s['pair_cutoff']:g} Å", f"{s['triple_cutoff']:g} Å"
    source = data["sources"]["settings"] or "ionmbe's defaults"
    rule = RULES.get(s["triple_rule"], "{triple}").format(triple=triple)
    four = (
        f"; tetramers of four residues in contact within {s['quad_cutoff']:g} Å (max_body 4)"
        if s.get("max_body") == 4
        else ""
    )
    return (
        f"pairs whose closest atoms lie within {pair}; triples by the {s['triple_rule']} rule, {rule}{four} "
        f"({source})"
    )


def scaled_residues(data: dict) -> list[str]:
    """The residues whose point charges do not sum to their net charge (an
    ECC force field's scaled ions): their jobs carry the whole charge, their
    point charges the scaled one."""
    return [
        text.residue_label(data, r["index"])
        for r in data["residues"]
        if abs(r["charge_sum"] - r["net_charge"]) > WHOLE_CHARGE_TOLERANCE
    ]


def charges_text(data: dict) -> str:
    rules: dict[str, int] = {}
    for r in data["residues"]:
        rules[r["net_charge_rule"]] = rules.get(r["net_charge_rule"], 0) + 1
    words = {"formal": "formal charges of the structure", "whole": "charges' sum", "scaled-ion": "scaled ion"}
    how = ", ".join(f"{words.get(rule, rule)}: {n}" for rule, n in rules.items())
    scaled = scaled_residues(data)
    kept = f"; scaled, as in the simulation, for {', '.join(scaled)}" if scaled else ", whole for every residue"
    return f"point charges of the topology{kept}; net charges by ionmbe's rule ({how})"


def cluster_text(data: dict) -> str:
    c, labels = data["counts"], data.get("labels", {})
    names = ", ".join(f"{n} {text.relabel(name, labels) or '(no name)'}" for name, n in levels.composition(data))
    extra = f" and {text.count(c['extra_points'], 'extra point')}" if c["extra_points"] else ""
    return (
        f"{text.count(c['residues'], 'residue')} ({names}) · {text.count(c['atoms'], 'atom')}{extra} · "
        f"net charge {text.charge(data['net_charge'])}"
    )


def fragments_text(data: dict) -> str:
    c = data["counts"]
    return (
        f"{text.count(c['fragments'], 'fragment')}: {text.count(c['residues'], 'monomer')}, "
        f"{text.count(c['pairs'], 'pair')}, {text.count(c['triples'], 'triple')}"
        + (f", {text.count(c['tetramers'], 'tetramer')}" if "tetramers" in c else "")
        + "; "
        f"{text.count(c['pairs_not_selected'], 'pair')} not selected (their Coulomb energy is the "
        "double-counting term)"
    )


def about(data: dict) -> list[tuple[str, str]]:
    return [
        ("cluster", cluster_text(data)),
        ("computed", fragments_text(data)),
        ("method and basis", method_text(data)),
        ("engine", engine_text(data)),
        ("selection", selection_text(data)),
        ("charges", charges_text(data)),
        ("program", f"ionmbe {data['sources']['ionmbe_version']}"),
    ]


# ---------------------------------------------------------------- tables


def row(label: str, *cells: str, bold: bool = False, key: str = "") -> dict:
    return {"label": label, "cells": list(cells), "bold": bold, "key": key}


def totals_rows(data: dict) -> list[dict]:
    t = data["totals"]
    values = [
        ("one-body energy Σ E₁", t["one_body"], False),
        ("two-body increments Σ ΔE₂", t["two_body"], False),
        ("three-body increments Σ ΔE₃", t["three_body"], False),
        *([("four-body increments Σ ΔE₄", t["four_body"], False)] if "four_body" in t else []),
        ("double-counting term (subtracted)", t["double_counting"], False),
        ("energy of the QM zone", t["qm_zone"], True),
    ]
    s = data["supersystem"]
    if s:
        values += [("whole cluster (supersystem, ionmbe-psi4)", s["energy"], False)]
    b = data.get("binding_energy")
    if b:
        values += [
            ("binding energy (QM zone − residues alone)", b["total"], True),
            ("monomers' embedding energy (Σ E₁ − Σ alone)", b["embedding"], False),
        ]
    rows = [row(label, text.hartree(v), kcal(data, v), bold=bold) for label, v, bold in values]
    if s:
        d = s["difference"]
        rows.insert(
            len(rows) - (2 if b else 0),
            row("QM zone − whole cluster", text.hartree(d, True), kcal(data, d, True), bold=True),
        )
    return rows


def convergence_rows(data: dict) -> tuple[list[str], list[dict]]:
    shown = levels.convergence(data, short=False)
    head = [
        "",
        "energy (hartree)",
        "binding energy (kcal/mol)" if not shown["relative"] else "minus the last (kcal/mol)",
    ]
    rows = [
        row(name, text.hartree(value), kcal(data, shifted, plus=shown["relative"]))
        for (name, value), (_, shifted) in zip(shown["absolute"], shown["rows"])
    ]
    return head, rows


def strongest(items: list[dict], negative: bool) -> list[dict]:
    """The ten most negative or most positive increments."""
    known = [x for x in items if x["interaction"] is not None and x["interaction"] != 0]
    return sorted(
        (x for x in known if (x["interaction"] < 0) == negative), key=lambda x: x["interaction"], reverse=not negative
    )[:TABLE_ROWS]


def has_originals(data: dict) -> bool:
    return any(r.get("original_residue") is not None for r in data["residues"])


ORDER_WORD = {"pairs": "two", "triples": "three", "tetramers": "four"}
DISTANCES_HEAD = {"pairs": "closest atoms (Å)", "triples": "3rd to 1st, 2nd (Å)"}


def increment_table(data: dict, kind: str, negative: bool) -> dict:
    pairs, originals = kind == "pairs", has_originals(data)
    head = [("#", False), ("residues", False)] + ([("in the simulation", False)] if originals else [])
    if kind in DISTANCES_HEAD:
        head.append((DISTANCES_HEAD[kind], True))
    head += [("increment (kcal/mol)", True), ("(hartree)", True)]
    if pairs:
        head += [("Coulomb (kcal/mol)", True), ("first-order estimate (kcal/mol)", True)]
    rows = []
    for n, x in enumerate(strongest(data[kind], negative), 1):
        cells = [(str(n), ""), (f" {text.DASH} ".join(text.residue_label(data, i) for i in x["residues"]), "")]
        if originals:
            cells.append((f" {text.DASH} ".join(text.original_label(data, i) for i in x["residues"]), "original"))
        if kind in DISTANCES_HEAD:
            d = [x["distance"]] if pairs else x["distances"]
            cells.append((", ".join(text.number(v, 2) for v in d), "num"))
        cells.append((kcal(data, x["interaction"]), "num kcal"))
        cells.append((text.hartree(x["interaction"]), "num hartree"))
        if pairs:
            cells += [(kcal(data, x["coulomb"]), "num coulomb"), (kcal(data, x["first_order_energy"]), "num estimate")]
        rows.append({"residues": "-".join(map(str, x["residues"])), "cells": [{"text": t, "cls": c} for t, c in cells]})
    sign = "negative" if negative else "positive"
    return {
        "title": f"most {sign} {ORDER_WORD[kind]}-body increments",
        "kind": kind,
        "sign": sign,
        "head": [{"text": t, "num": num} for t, num in head],
        "rows": rows,
    }


# ---------------------------------------------------------------- tooltips


def _with_unit(data: dict, hartree: float | None) -> str:
    return f"{kcal(data, hartree)} kcal/mol ({text.hartree(hartree)} Eh)"


def _residues(data: dict, x: dict) -> list[str]:
    lines = [f" {text.DASH} ".join(text.residue_label(data, i) for i in x["residues"])]
    originals = [text.original_label(data, i) for i in x["residues"]]
    if all(originals):
        lines.append(f"in the simulation: {f' {text.DASH} '.join(originals)}")
    return lines


def pair_tip(data: dict, p: dict) -> list[str]:
    return _residues(data, p) + [
        f"increment beyond the embedding ΔE₂ = {_with_unit(data, p['interaction'])}",
        f"Coulomb energy of their point charges {kcal(data, p['coulomb'])} kcal/mol",
        f"first-order estimate of the pair's energy (ΔE₂ + 2 Coulomb) {kcal(data, p['first_order_energy'])} kcal/mol",
        f"closest atoms {text.number(p['distance'], 2)} Å",
    ]


def triple_tip(data: dict, t: dict) -> list[str]:
    third = text.residue_label(data, t["residues"][2])
    return _residues(data, t) + [
        f"increment beyond the embedding ΔE₃ = {_with_unit(data, t['interaction'])}",
        f"closest atoms of {third} to the others: {', '.join(text.number(d, 2) for d in t['distances'])} Å",
    ]


def tips(data: dict) -> dict[str, dict[str, list[str]]]:
    """The lines of the tooltip of every mark, by its class and data-k."""
    shown = levels.convergence(data, short=False)
    level_tips = {
        str(n): [name, f"{text.hartree(v)} Eh", f"{shown['axis']}: {kcal(data, s, shown['relative'])} kcal/mol"]
        for n, ((name, v), (_, s)) in enumerate(zip(shown["absolute"], shown["rows"]))
    }
    pair_tips = {str(k): pair_tip(data, p) for k, p in enumerate(data["pairs"])}
    return {
        "mark-level": level_tips,
        "mark-pair": pair_tips,
        "mark-cell": pair_tips,
        "mark-triple": {str(k): triple_tip(data, t) for k, t in enumerate(data["triples"])},
        "mark-tetramer": {str(k): tetramer_tip(data, q) for k, q in enumerate(data.get("tetramers", []))},
    }


def tetramer_tip(data: dict, q: dict) -> list[str]:
    return _residues(data, q) + [f"increment beyond the embedding ΔE₄ = {_with_unit(data, q['interaction'])}"]


# ---------------------------------------------------------------- the page

INCREMENTS = (
    "In this expansion every monomer is computed in the point charges of all other residues, so its energy E₁ "
    "already holds its electrostatic interaction with each of them. A pair's increment beyond the embedding, "
    "ΔE₂ = E₂ − E₁(i) − E₁(j), is what the pair adds to that: it mostly takes back the Coulomb energy of the two "
    "residues that both embedded monomers counted, and is no interaction energy (an ion pair's is large and "
    "positive). Beside it: the Coulomb energy of the two residues' point charges, and, as a first-order estimate, "
    "the pair's energy in the expansion, ΔE₂ + 2 × Coulomb. The same holds for the three-body increments ΔE₃."
)


def convergence_note(data: dict) -> str:
    shown = levels.convergence(data)
    what = (
        "The binding energy (each level minus the energies of the residues alone)"
        if not shown["relative"]
        else "The energy, as its difference to the last level,"
    )
    orders = "one, two, three and four" if "four_body" in data["totals"] else "one, two and three"
    return " ".join(
        [
            f"{what} through {orders} bodies (kcal/mol); through the highest it is the energy of the QM zone.",
            "Each level holds the double-counting term, the Coulomb energy of the pairs not selected, which the",
            "monomers count twice and no increment takes back. The one-body level lies far below the rest because",
            "the monomers' embedding counts the electrostatics of every selected pair twice too; the two-body",
            "increments take one of them back. The right panel shows the levels from two bodies on, on an axis of",
            "their own.",
        ]
    )


def render(data: dict, drawn: dict[str, svg.Drawn]) -> str:
    head, convergence = convergence_rows(data)
    figures = {name: Markup(svg.inline(d.svg)) for name, d in drawn.items()}  # drawn here, names escaped
    return fill(
        "report.html",
        title="ionmbe report",
        subtitle="many-body expansion of the cluster, energies from out.data",
        warnings=data["warnings"],
        about=about(data),
        totals=totals_rows(data),
        convergence_note=convergence_note(data),
        convergence_head=head,
        convergence=convergence,
        increments_note=INCREMENTS,
        counts=data["counts"],
        pair_cutoff=f"{data['selection']['pair_cutoff']:g}",
        figures=figures,
        strongest=[
            increment_table(data, kind, sign)
            for kind in ("pairs", "triples", "tetramers")
            if kind in data
            for sign in (True, False)
        ],
        tips=tips(data),
        script=Markup(resource("page.js")),
        data_file="report.json",
        kcal=data["units"]["kcal_per_mol_per_hartree"],
        footer="The numbers are those of out.data.",
    )

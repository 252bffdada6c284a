"""report.html of ionmbe-report: one self-contained page (no network, no file
beside it). The tables are written here; the plots are drawn in the browser
as SVG from the report's data, which the page carries as JSON. The page's
frame, style and script are the files page.html, page.css and page.js of
this package, put together here."""
from __future__ import annotations

import functools
import html
import importlib.resources
import json

TABLE_ROWS = 10
# Decimals of an energy in hartree on the page (report.json keeps every digit).
HARTREE_DIGITS = 10
# The colours of the residue-name categories, on the page and in figures/.
# The pair map: a pair not selected (or too wide for its column), and a
# cell that is no pair (a residue with itself).
NOT_SELECTED, NO_PAIR = "#999999", "#e4e7eb"
PALETTE = ["#0072B2", "#E69F00", "#009E73", "#D55E00", "#CC79A7", "#7F7F7F", "#56B4E9", "#000000"]


def kcal(data: dict, hartree: float | None) -> str:
    if hartree is None:
        return "–"
    return f"{hartree * data['units']['kcal_per_mol_per_hartree']:.2f}"


def hartree(value: float | None, digits: int = HARTREE_DIGITS) -> str:
    """Fixed decimals, as out.data's pair and triple records print them."""
    if value is None:
        return "–"
    return f"{value:.{digits}f}"


def charge(value: float) -> str:
    return "0" if value == 0 else f"{value:+g}".replace("-", "−")


def residue_label(data: dict, index: int) -> str:
    return f"{index} {data['residues'][index - 1]['name']}"


def original_label(data: dict, index: int) -> str:
    """The residue's name and number in the simulation (NA 874); empty
    without selection.tsv."""
    r = data["residues"][index - 1]
    return "" if r.get("original_residue") is None else f"{r['original_name']} {r['original_residue']}"


def has_originals(data: dict) -> bool:
    return any(r.get("original_residue") is not None for r in data["residues"])


# The names of the levels of the expansion on the page.
LEVEL_NAMES = (
    "one-body",
    "through two-body",
    "through three-body",
    "QM zone (minus double counting)",
    "whole cluster (supersystem)",
)
# Their names on the axis of a plot.
SHORT_LEVEL_NAMES = ("1-body", "≤ 2-body", "≤ 3-body", "QM zone", "whole cluster")


def levels(data: dict, names: tuple[str, ...] = LEVEL_NAMES) -> list[tuple[str, float | None]]:
    """The energy through one, two and three bodies, the QM zone when the
    double-counting term moves it, and the whole cluster when computed."""
    t = data["totals"]
    rows = [
        (names[0], t["nocp_corrected_total_energy_through_1_body"]),
        (names[1], t["nocp_corrected_total_energy_through_2_body"]),
        (names[2], t["nocp_corrected_total_energy_through_3_body"]),
    ]
    if t["double_counting"]:
        rows.append((names[3], t["qm_zone"]))
    if data["supersystem"]:
        rows.append((names[4], data["supersystem"]["energy"]))
    return rows


def convergence(data: dict, names: tuple[str, ...] = LEVEL_NAMES) -> dict:
    """What the convergence plot and table show: with isolated energies the
    binding energy at each level (each level minus the residues alone),
    else the energy at each level, shown as its difference to the last."""
    rows = levels(data, names)
    isolated = data.get("isolated_energies")
    shown = {"quantity": "energy", "relative": True, "rows": rows, "qm_zone": names[3]}
    if data.get("binding_energy") is None or isolated is None:
        return shown
    alone = float(sum(isolated))
    rows = [(name, None if v is None else v - alone) for name, v in rows]
    return shown | {"quantity": "binding energy", "relative": False, "rows": rows}


# ---------------------------------------------------------------- sections


def count(n: int, thing: str) -> str:
    return f"{n} {thing}" + ("" if n == 1 else "s")


def computed_line(data: dict) -> str:
    """The method and basis of the job files' route, and the engines of the logs."""
    m = data.get("method")
    level = (
        f"<b>{html.escape(m['method'] or '?')}/{html.escape(m['basis'] or '?')}</b> "
        f"(route <code>{html.escape(m['route'])}</code>)"
        if m
        else "method not known (no job file)"
    )
    found = data.get("engines") or {}
    engine = (
        "computed by " + ", ".join(f"<b>{html.escape(e)}</b> ({count(n, 'log')})" for e, n in found.items())
        if found
        else "engine not known (no log names it)"
    )
    return f"<p class='computed'>{level} · {engine}</p>"


INCREMENTS = (
    "<p class='note increments'>In this expansion every monomer is computed in the point charges of all "
    "other residues, so its energy E₁ already holds its electrostatic interaction with each of them. A pair's "
    "<b>increment beyond the embedding</b>, ΔE₂ = E₂ − E₁(i) − E₁(j), is what the pair adds to that: it mostly "
    "takes back the Coulomb energy of the two residues that both embedded monomers counted, and is no "
    "interaction energy (an ion pair's is large and positive). Beside it: the Coulomb energy of the two "
    "residues' point charges, and, as a first-order estimate, the pair's energy in the expansion, "
    "ΔE₂ + 2 × Coulomb. The same holds for the three-body increments ΔE₃.</p>"
)


def cluster_line(data: dict) -> str:
    c = data["counts"]
    names = ", ".join(f"{n} {html.escape(name or '(no name)')}" for name, n in data["residue_names"].items())
    return (
        f"<p class='cluster'><b>{count(c['residues'], 'residue')}</b> ({names}) · {count(c['atoms'], 'atom')} · "
        f"net charge {charge(data['net_charge'])} · <b>{count(c['fragments'], 'fragment')} computed</b>: "
        f"{count(c['residues'], 'monomer')}, {count(c['pairs'], 'pair')}, {count(c['triples'], 'triple')} · "
        f"{count(c['pairs_not_selected'], 'pair')} not selected (their classical interaction is the "
        f"double-counting term)</p>"
    )


def selection_line(data: dict) -> str:
    """The settings the fragments were selected by, and where they come from."""
    s = data["selection"]
    pair, triple = f"{s['pair_cutoff']:g} Å", f"{s['triple_cutoff']:g} Å"
    rule = {
        "numbered": f"the highest-numbered of the three within {triple} of both others",
        "any": f"one of the three within {triple} of both others, those two a pair",
    }[s["triple_rule"]]
    source = html.escape(data["sources"]["settings"]) if data["sources"]["settings"] else "ionmbe's defaults"
    return (
        f"<p class='note selection'>Selection ({source}): pairs whose closest atoms lie within {pair}; "
        f"triples by the <b>{s['triple_rule']}</b> rule, {rule}.</p>"
    )


def totals_table(data: dict) -> str:
    t = data["totals"]
    rows = [
        ("one-body energy Σ E₁", t["one_body"]),
        ("two-body increments Σ ΔE₂", t["two_body"]),
        ("three-body increments Σ ΔE₃", t["three_body"]),
        ("double-counting term (subtracted)", t["double_counting"]),
        ("<b>energy of the QM zone</b>", t["qm_zone"]),
    ]
    s = data["supersystem"]
    if s:
        rows += [
            ("whole cluster (supersystem, ionmbe-psi4)", s["energy"]),
            ("<b>QM zone − whole cluster</b>", s["difference"]),
        ]
    b = data.get("binding_energy")
    if b:
        rows += [
            ("<b>binding energy</b> (QM zone − residues alone)", b["total"]),
            ("monomers' embedding energy (Σ E₁ − Σ alone)", b["embedding"]),
        ]
    body = "".join(
        f"<tr><th>{label}</th><td class='num'>{hartree(v)}</td><td class='num'>{kcal(data, v)}</td></tr>"
        for label, v in rows
    )
    return (
        "<table id='totals' class='numbers'><thead><tr><th></th>"
        "<th class='num'>hartree</th><th class='num'>kcal/mol</th></tr>"
        f"</thead><tbody>{body}</tbody></table>"
    )


def convergence_table(data: dict) -> str:
    shown = convergence(data)
    rows, last = shown["rows"], shown["rows"][-1][1]
    body = ""
    for label, value in rows:
        diff = None if value is None or last is None else value - last
        body += (
            f"<tr><th>{label}</th><td class='num'>{hartree(value)}</td>"
            f"<td class='num'>{kcal(data, value if not shown['relative'] else diff)}</td></tr>"
        )
    head = "binding energy (kcal/mol)" if not shown["relative"] else "minus the last (kcal/mol)"
    return (
        f"<table id='convergence' class='numbers'><thead><tr><th></th>"
        f"<th class='num'>{shown['quantity']} (hartree)</th><th class='num'>{head}</th></tr></thead>"
        f"<tbody>{body}</tbody></table>"
    )


def strongest(items: list[dict], negative: bool) -> list[dict]:
    """The ten most negative or most positive increments."""
    known = [
        x
        for x in items
        if x["interaction"] is not None and (x["interaction"] < 0) == negative and x["interaction"] != 0
    ]
    return sorted(known, key=lambda x: x["interaction"], reverse=not negative)[:TABLE_ROWS]


def increment_table(data: dict, kind: str, negative: bool) -> str:
    items = strongest(data[kind], negative)
    pairs = kind == "pairs"
    title = f"most {'negative' if negative else 'positive'} {'two' if pairs else 'three'}-body increments"
    originals = has_originals(data)
    head = (
        "<th>#</th><th>residues</th>"
        + ("<th>in the simulation</th>" if originals else "")
        + f"<th class='num'>{'closest atoms (Å)' if pairs else '3rd to 1st, 2nd (Å)'}</th>"
        + "<th class='num'>increment (kcal/mol)</th><th class='num'>(hartree)</th>"
        + (
            "<th class='num'>Coulomb (kcal/mol)</th><th class='num'>first-order estimate (kcal/mol)</th>"
            if pairs
            else ""
        )
    )
    rows = ""
    for n, x in enumerate(items, 1):
        residues = " – ".join(html.escape(residue_label(data, i)) for i in x["residues"])
        simulation = " – ".join(html.escape(original_label(data, i)) for i in x["residues"])
        d = [x["distance"]] if pairs else x["distances"]
        distance = ", ".join("–" if v is None else f"{v:.2f}" for v in d)
        rows += (
            f"<tr data-residues='{'-'.join(map(str, x['residues']))}'><td>{n}</td><td>{residues}</td>"
            + (f"<td class='original'>{simulation}</td>" if originals else "")
            + f"<td class='num'>{distance}</td><td class='num kcal'>{kcal(data, x['interaction'])}</td>"
            f"<td class='num hartree'>{hartree(x['interaction'])}</td>"
            + (
                f"<td class='num coulomb'>{kcal(data, x['coulomb'])}</td>"
                f"<td class='num estimate'>{kcal(data, x['first_order_energy'])}</td>"
                if pairs
                else ""
            )
            + "</tr>"
        )
    if not rows:
        rows = f"<tr><td colspan='{head.count('<th')}' class='none'>none</td></tr>"
    return (
        f"<div class='top'><h3>{title}</h3><table class='numbers strongest' "
        f"data-kind='{kind}' data-sign='{'negative' if negative else 'positive'}'><thead><tr>{head}</tr></thead>"
        f"<tbody>{rows}</tbody></table></div>"
    )


def data_script(data: dict) -> str:
    """The data for the plots: the report's, with the levels of the
    expansion; <, > and & escaped so that no text of the inputs (a residue
    name) can end the script element."""
    plotted = data | {"convergence": convergence(data, SHORT_LEVEL_NAMES)}
    text = json.dumps(plotted, separators=(",", ":"), allow_nan=False)
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return f"<script id='report-data' type='application/json'>{text}</script>"


def render(data: dict) -> str:
    c = data["counts"]
    shown = convergence(data)
    double_counting = data["totals"]["double_counting"]
    what = (
        "The binding energy (each level minus the energies of the residues alone)"
        if not shown["relative"]
        else "The energy, as its difference to the last row,"
    )
    sections = [
        (
            "cluster",
            "The cluster and its energy",
            cluster_line(data) + selection_line(data) + computed_line(data) + totals_table(data),
        ),
        (
            "convergence",
            "Convergence of the expansion",
            f"<p class='note'>{what} through one, two and three bodies (kcal/mol). The one-body level lies far "
            "below the rest because the monomers' embedding counts the electrostatics of every pair twice, "
            "once in each monomer; the two-body increments take one of them back. "
            + (
                "The step from three bodies to the QM zone is the double-counting term: the Coulomb energy of the "
                "pairs not selected, which the monomers count twice and no increment takes back."
                if double_counting
                else "Every pair is selected: there is no double-counting term."
            )
            + "</p>"
            "<div class='plot' id='plot-convergence'></div>" + convergence_table(data),
        ),
        (
            "pairs",
            "Two-body increments against distance",
            INCREMENTS + f"<p class='note'>Each of the {c['pairs']} selected pairs: its increment beyond the "
            f"embedding against the distance of its closest atoms, coloured by the names of its residues. Pairs "
            f"within {data['selection']['pair_cutoff']:g} Å are computed. Hover or click a point.</p>"
            "<div class='plot' id='plot-pairs'></div>",
        ),
        (
            "map",
            "Pair map",
            "<p class='note'>The increment beyond the embedding of every selected pair (blue negative, red "
            "positive); grey: not selected. Hover or click a cell.</p><div class='plot' id='plot-map'></div>",
        ),
        (
            "triples",
            "Three-body increments",
            f"<p class='note'>The {c['triples']} three-body increments beyond the embedding, sorted.</p>"
            "<div class='plot' id='plot-triples'></div>",
        ),
        (
            "strongest",
            "Largest increments",
            "<div class='tops'>"
            + "".join(increment_table(data, kind, sign) for kind in ("pairs", "triples") for sign in (True, False))
            + "</div>",
        ),
    ]
    body = "".join(f"<section id='{sid}'><h2>{title}</h2>{content}</section>" for sid, title, content in sections)
    return (
        # The style sheet ends its own last line.
        resource("page.html")
        .replace("__STYLE__\n", resource("page.css"))
        .replace("__BODY__", body)
        .replace("__KCAL__", str(data["units"]["kcal_per_mol_per_hartree"]))
        .replace("__DATA__", data_script(data))
        .replace("__SCRIPT__", script())
    )


def script() -> str:
    """The page's script, with the colours it shares with the figures."""
    shared = {"__PALETTE__": PALETTE, "__NOT_SELECTED__": NOT_SELECTED, "__NO_PAIR__": NO_PAIR}
    text = "\n" + resource("page.js")
    for name, value in shared.items():
        text = text.replace(name, json.dumps(value))
    return text


@functools.cache
def resource(name: str) -> str:
    """The text of the file name of this package (page.html, .css, .js)."""
    return importlib.resources.files(__package__).joinpath(name).read_text(encoding="utf-8")

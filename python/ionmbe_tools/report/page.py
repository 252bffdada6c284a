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
# The colours of the residue-name categories, on the page and in figures/.
# The pair map: a pair not selected (or too wide for its column), and a
# cell that is no pair (a residue with itself).
NOT_SELECTED, NO_PAIR = "#999999", "#e4e7eb"
PALETTE = ["#0072B2", "#E69F00", "#009E73", "#D55E00", "#CC79A7", "#7F7F7F", "#56B4E9", "#000000"]


def kcal(data: dict, hartree: float | None) -> str:
    if hartree is None:
        return "–"
    return f"{hartree * data['units']['kcal_per_mol_per_hartree']:.2f}"


def hartree(value: float | None, digits: int | None = None) -> str:
    """As out.data prints it: fixed digits for the records, the shortest
    text that reads back as the same number for the totals."""
    if value is None:
        return "–"
    return f"{value:.{digits}f}" if digits is not None else repr(value)


def charge(value: float) -> str:
    return "0" if value == 0 else f"{value:+g}".replace("-", "−")


def residue_label(data: dict, index: int) -> str:
    return f"{index} {data['residues'][index - 1]['name']}"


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


# ---------------------------------------------------------------- sections


def count(n: int, thing: str) -> str:
    return f"{n} {thing}" + ("" if n == 1 else "s")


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
        ("two-body interaction Σ ΔE₂", t["two_body"]),
        ("three-body interaction Σ ΔE₃", t["three_body"]),
        ("double-counting term (subtracted)", t["double_counting"]),
        ("<b>energy of the QM zone</b>", t["qm_zone"]),
    ]
    s = data["supersystem"]
    if s:
        rows += [
            ("whole cluster (supersystem, ionmbe-psi4)", s["energy"]),
            ("<b>QM zone − whole cluster</b>", s["difference"]),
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
    rows = levels(data)
    last = rows[-1][1]
    body = ""
    for label, value in rows:
        diff = None if value is None or last is None else value - last
        body += f"<tr><th>{label}</th><td class='num'>{hartree(value)}</td><td class='num'>{kcal(data, diff)}</td></tr>"
    return (
        f"<table id='convergence' class='numbers'><thead><tr><th></th><th class='num'>energy (hartree)</th>"
        f"<th class='num'>minus the last (kcal/mol)</th></tr></thead><tbody>{body}</tbody></table>"
    )


def strongest(items: list[dict], attractive: bool) -> list[dict]:
    """The ten most negative (attractive) or most positive interactions."""
    known = [
        x
        for x in items
        if x["interaction"] is not None and (x["interaction"] < 0) == attractive and x["interaction"] != 0
    ]
    return sorted(known, key=lambda x: x["interaction"], reverse=not attractive)[:TABLE_ROWS]


def interaction_table(data: dict, kind: str, attractive: bool) -> str:
    items = strongest(data[kind], attractive)
    title = ("attractive" if attractive else "repulsive") + (" pairs" if kind == "pairs" else " triples")
    head = "closest atoms (Å)" if kind == "pairs" else "3rd to 1st, 2nd (Å)"
    rows = ""
    for n, x in enumerate(items, 1):
        residues = " – ".join(html.escape(residue_label(data, i)) for i in x["residues"])
        d = [x["distance"]] if kind == "pairs" else x["distances"]
        distance = ", ".join("–" if v is None else f"{v:.2f}" for v in d)
        rows += (
            f"<tr data-residues='{'-'.join(map(str, x['residues']))}'><td>{n}</td><td>{residues}</td>"
            f"<td class='num'>{distance}</td><td class='num kcal'>{kcal(data, x['interaction'])}</td>"
            f"<td class='num hartree'>{hartree(x['interaction'], 10)}</td></tr>"
        )
    if not rows:
        rows = "<tr><td colspan='5' class='none'>none</td></tr>"
    return (
        f"<div class='top'><h3>{title}</h3><table class='numbers strongest' data-kind='{kind}' "
        f"data-sign='{'attractive' if attractive else 'repulsive'}'><thead><tr><th>#</th><th>residues</th>"
        f"<th class='num'>{head}</th><th class='num'>kcal/mol</th><th class='num'>hartree</th></tr></thead>"
        f"<tbody>{rows}</tbody></table></div>"
    )


def data_script(data: dict) -> str:
    """The data for the plots: the report's, with the levels of the
    expansion; <, > and & escaped so that no text of the inputs (a residue
    name) can end the script element."""
    plotted = data | {"levels": levels(data, SHORT_LEVEL_NAMES)}
    text = json.dumps(plotted, separators=(",", ":"), allow_nan=False)
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    return f"<script id='report-data' type='application/json'>{text}</script>"


def render(data: dict) -> str:
    c = data["counts"]
    sections = [
        ("cluster", "The cluster and its energy", cluster_line(data) + selection_line(data) + totals_table(data)),
        (
            "convergence",
            "Convergence of the expansion",
            "<p class='note'>Energy through one, two and three bodies, each as its difference to the last "
            "row (kcal/mol).</p><div class='plot' id='plot-convergence'></div>" + convergence_table(data),
        ),
        (
            "pairs",
            "Two-body interactions against distance",
            f"<p class='note'>Each of the {c['pairs']} selected pairs: its two-body interaction against the "
            f"distance of its closest atoms, coloured by the names of its residues. Pairs within "
            f"{data['selection']['pair_cutoff']:g} Å are computed. Hover or click a point.</p>"
            "<div class='plot' id='plot-pairs'></div>",
        ),
        (
            "map",
            "Pair map",
            "<p class='note'>Two-body interaction of every selected pair (blue attractive, red repulsive); "
            "grey: not selected. Hover or click a cell.</p><div class='plot' id='plot-map'></div>",
        ),
        (
            "triples",
            "Three-body interactions",
            f"<p class='note'>The {c['triples']} three-body interactions, sorted.</p>"
            "<div class='plot' id='plot-triples'></div>",
        ),
        (
            "strongest",
            "Strongest interactions",
            "<div class='tops'>"
            + "".join(interaction_table(data, kind, sign) for kind in ("pairs", "triples") for sign in (True, False))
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

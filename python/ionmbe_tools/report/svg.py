"""One drawing of each figure, for a paper and for the page: matplotlib
draws it once; the figure is saved as SVG and as 300 dpi PNG, and the page
inlines the same SVG. So that the page can name what a mark shows, every
mark of a collection drawn with a gid (mark-pair, ...) gets that class and
data-k, the index of its item; and every id of the SVG takes the figure's
name before it, so that several figures stand in one page without their
ids colliding."""
from __future__ import annotations

import io
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from types import ModuleType
from typing import Any

DPI = 300
SVG_NS, XLINK_NS = "http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"
ET.register_namespace("", SVG_NS)
ET.register_namespace("xlink", XLINK_NS)
_HREF = f"{{{XLINK_NS}}}href"
_URL = re.compile(r"url\(#([^)]+)\)")
XML_HEAD = '<?xml version="1.0" encoding="utf-8" standalone="no"?>\n'


@dataclass
class Drawn:
    """A figure as drawn: its SVG (marked) and its PNG (None when no file
    is written, since the page needs the SVG alone)."""

    svg: str
    png: bytes | None


def pyplot() -> ModuleType:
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
            "axes.unicode_minus": True,
            "svg.hashsalt": "ionmbe",
            "svg.fonttype": "none",
        }
    )
    return plt


def _marks(group: ET.Element) -> list[ET.Element]:
    """The marks of a collection's group, in the order of its items: the
    uses of its one marker, else its paths (defs aside)."""
    uses = list(group.iter(f"{{{SVG_NS}}}use"))
    if uses:
        return uses
    defs = {id(p) for d in group.iter(f"{{{SVG_NS}}}defs") for p in d.iter()}
    return [p for p in group.iter(f"{{{SVG_NS}}}path") if id(p) not in defs]


def mark(svg: str, name: str, marks: dict[str, list[int]]) -> str:
    """The SVG with each mark of the group of id G in marks given class G and
    data-k, and every id prefixed by name."""
    root = ET.fromstring(svg)
    for group in root.iter(f"{{{SVG_NS}}}g"):
        items = marks.get(group.get("id", ""))
        if items is None:
            continue
        found = _marks(group)
        if len(found) != len(items):
            raise AssertionError(f"{name}: {len(found)} marks drawn for {len(items)} items of {group.get('id')}")
        kind = re.sub(r"-[0-9]+$", "", group.get("id", ""))  # mark-pair-2: a pair of the third kind
        for element, k in zip(found, items):
            element.set("class", kind)
            element.set("data-k", str(k))
    for element in root.iter():
        if "id" in element.attrib:
            element.set("id", f"{name}-{element.get('id')}")
        href = element.get(_HREF)
        if href and href.startswith("#"):
            element.set(_HREF, f"#{name}-{href[1:]}")
        for attribute in ("clip-path", "style", "mask", "fill"):
            value = element.get(attribute)
            if value and "url(#" in value:
                element.set(attribute, _URL.sub(lambda m: f"url(#{name}-{m.group(1)})", value))
    return XML_HEAD + ET.tostring(root, encoding="unicode") + "\n"


def render(plt: ModuleType, fig: Any, name: str, marks: dict[str, list[int]], png: bool) -> Drawn:
    """The figure as marked SVG, and as PNG if png; the figure is closed.
    Matplotlib's warnings are the caller's to silence (--quiet)."""
    images = {}
    formats = (("svg", {"metadata": {"Date": None}}),) + ((("png", {"dpi": DPI}),) if png else ())
    for suffix, options in formats:
        image = io.BytesIO()
        # Cropped to what is drawn, so that no label at an edge is cut.
        fig.savefig(image, format=suffix, bbox_inches="tight", pad_inches=0.06, **options)
        images[suffix] = image.getvalue()
    plt.close(fig)
    return Drawn(mark(images["svg"].decode("utf-8"), name, marks), images.get("png"))


def inline(svg: str) -> str:
    """The SVG element alone, for a page."""
    return svg[svg.index("<svg") :]

"""The Markdown of README.md and docs/*.md as the tests read it: the pages,
their fenced blocks (CommonMark's rules for fences of backticks or tildes)
and their links, without a renderer."""
from __future__ import annotations

import os
import re
from dataclasses import dataclass

from ionmbe_testkit import ROOT

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})(.*)$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def pages() -> list[str]:
    """The pages, as paths relative to the tree: README.md and docs/*.md."""
    docs = sorted(f"docs/{n}" for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
    return ["README.md", *docs]


def read(page: str) -> list[str]:
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        return f.read().splitlines()


@dataclass
class Block:
    """A fenced block: its page, the line of its opening fence (from 1), its
    info string (sh, python, or empty) and its lines."""

    page: str
    line: int
    info: str
    lines: list[str]


@dataclass
class Fences:
    """The blocks of a page, and the line of a fence left open at its end
    (0 when every fence is closed)."""

    blocks: list[Block]
    unclosed: int


def fences(page: str, lines: list[str] | None = None) -> Fences:
    """The fences of page (or of lines given for it)."""
    lines, blocks, i = read(page) if lines is None else lines, [], 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        fence, info = opening.group(1), opening.group(2).strip()
        body, j = [], i + 1
        # A block ends at a fence of the same character, at least as long,
        # with nothing after it; else at the end of the page.
        while j < len(lines):
            closing = FENCE.match(lines[j])
            if closing and closing.group(1)[0] == fence[0] and len(closing.group(1)) >= len(fence):
                if not closing.group(2).strip():
                    break
            body.append(lines[j])
            j += 1
        if j == len(lines):
            return Fences(blocks, i + 1)
        blocks.append(Block(page, i + 1, info.split()[0] if info else "", body))
        i = j + 1
    return Fences(blocks, 0)


def lost_fences(page: str, lines: list[str] | None = None) -> list[tuple[str, int]]:
    """(page, line) of each fence that does not pair up: one left open at
    the end of the page, and each fence line inside a block."""
    found = fences(page, lines)
    lost = [(page, b.line + 1 + k) for b in found.blocks for k, text in enumerate(b.lines) if FENCE.match(text)]
    return lost + ([(page, found.unclosed)] if found.unclosed else [])


def prose(page: str) -> list[tuple[int, str]]:
    """The lines of page outside its fenced blocks, with their numbers."""
    inside = {b.line + k for b in fences(page).blocks for k in range(len(b.lines) + 2)}
    return [(n, text) for n, text in enumerate(read(page), 1) if n not in inside]


def anchor(heading: str) -> str:
    """The anchor that GitHub gives a heading: lower case, punctuation
    dropped but for - and _, each space a -."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(page: str) -> set[str]:
    return {anchor(text.lstrip("#")) for _, text in prose(page) if re.match(r"^#{1,6} ", text)}


def links(page: str) -> list[tuple[int, str]]:
    """The link targets of page's prose (line, target), but for addresses
    of the web."""
    found = []
    for n, text in prose(page):
        for target in LINK.findall(re.sub(r"`[^`]*`", "", text)):
            if not re.match(r"^[a-z]+:", target):
                found.append((n, target))
    return found

"""ionmbe.cfg, the selection settings of a job directory, as the tools
write it: the settings named, each as its text, on a line of its own;
ionmbe gives those not named their defaults and judges the file (a setting
it refuses is refused with its message, read from `ionmbe --plan`).

    pair_cutoff = X        pairs within X angstrom
    triple_cutoff = Y      the distance of the triple rule
    triple_rule = R        numbered or any
    max_body = N           3, or 4 for the tetramers too
    quad_cutoff = Z        the contact distance of the tetramers

LADDER is the selections that ionmbe-prepare --estimate prices and
bench/accuracy measures; FOUR_BODIES and EVERY_NMER the four-body ones that
bench/accuracy adds.
"""
from __future__ import annotations

import os
import re
from dataclasses import dataclass
from decimal import Decimal

from . import program
from .console import Refused

NAMES = ("pair_cutoff", "triple_cutoff", "triple_rule", "max_body", "quad_cutoff")


@dataclass(frozen=True)
class Given:
    """Selection settings as an ionmbe.cfg states them: those given, as
    their text; None leaves a setting to ionmbe's default."""

    pair_cutoff: str | None = None
    triple_cutoff: str | None = None
    triple_rule: str | None = None
    max_body: str | None = None
    quad_cutoff: str | None = None

    def lines(self) -> list[tuple[str, str]]:
        """(name, text) of each setting given, in the order of the file."""
        return [(name, getattr(self, name)) for name in NAMES if getattr(self, name) is not None]

    def file_text(self, why: str) -> bytes | None:
        """ionmbe.cfg of these settings under a comment saying why; None when
        none is given (no file: ionmbe's defaults)."""
        given = self.lines()
        if not given:
            return None
        return "".join([f"# {why}\n"] + [f"{name} = {text}\n" for name, text in given]).encode()

    def label(self) -> str:
        """The settings given, as the tools name them ('8 / 5 any'); 'the defaults' for none."""
        if not self.lines():
            return "the defaults"
        return " ".join(
            t for t in (" / ".join(filter(None, (self.pair_cutoff, self.triple_cutoff))), self.triple_rule) if t
        )


# The selections of the ladder: ionmbe's defaults; the any rule at the same
# distances; wider distances, with the any rule so that the numbering plays
# no part; and, in a cluster narrower than 99 angstrom (the widest that
# ionmbe takes), every pair and triple.
EVERYTHING = Given("99", "99", "any")
LADDER = (Given(), Given(triple_rule="any"), Given("8", "5", "any"), Given("10", "6", "any"), EVERYTHING)
# The four-body rungs that bench/accuracy measures beside them: the tetramers
# within ionmbe's contact distance and within 4 angstrom, and on a small
# cluster every n-mer through four bodies (which the estimate leaves out: of
# 200 residues, ionmbe's plan would list 64 million tetramers).
FOUR_BODIES = (Given(max_body="4"), Given(max_body="4", quad_cutoff="4"))
EVERY_NMER = Given("99", "99", "any", "4", "99")


# ---------------------------------------------------------------- the report's reader
#
# What follows reads ionmbe.cfg for report/data.py, which takes the settings
# from plan.json instead once it reads it; then it goes.

PAIR, TRIPLE, RULE = "pair_cutoff", "triple_cutoff", "triple_rule"
# The defaults as the file writes them, for the messages.
DEFAULT_TEXT = {PAIR: f"{program.PAIR_CUTOFF:.1f}", TRIPLE: f"{program.TRIPLE_CUTOFF:.1f}"}
_DECIMAL = re.compile(r"[0-9]+(?:\.[0-9]+)?")
LONGEST = 99.0  # angstrom
_BLANKS = " \t"


@dataclass(frozen=True)
class Settings:
    pair_cutoff: float = program.PAIR_CUTOFF
    triple_cutoff: float = program.TRIPLE_CUTOFF
    triple_rule: str = program.TRIPLE_RULE

    def describe(self) -> str:
        """The settings in words, as the tools print them."""
        return (
            f"pairs within {decimal(self.pair_cutoff)} angstrom, triples within {decimal(self.triple_cutoff)} "
            f"by the {self.triple_rule} rule"
        )

    def file_text(self, why: str) -> str:
        """ionmbe.cfg of these settings, under a comment that says why."""
        return (
            f"# {why}\n{PAIR} = {decimal(self.pair_cutoff)}\n{TRIPLE} = {decimal(self.triple_cutoff)}\n"
            f"{RULE} = {self.triple_rule}\n"
        )


DEFAULTS = Settings()


def decimal(value: float) -> str:
    """The shortest decimal that reads back as value, as the file writes it:
    digits and a point, never an exponent (8.0, 0.00001)."""
    return format(Decimal(repr(value)), "f")


def printable(text: str) -> str:
    """Control characters, DEL and every byte from 0x80 up (text decoded as
    latin-1: one character a byte) as \\xNN, as ionmbe shows the bytes it quotes."""
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) >= 0x7F else c for c in text)


def distance(name: str, text: str) -> float:
    """The value of a distance setting; ValueError with what was expected
    and found otherwise."""
    value = float(text) if _DECIMAL.fullmatch(text) else None
    if value is None or not 0.0 < value <= LONGEST:
        raise ValueError(
            expected_found(f"a decimal number of angstrom above 0 and at most 99, such as {DEFAULT_TEXT[name]}", text)
        )
    return value


def rule(text: str) -> str:
    if text not in program.TRIPLE_RULES:
        raise ValueError(expected_found(" or ".join(program.TRIPLE_RULES), text))
    return text


def expected_found(expected: str, found: str) -> str:
    comment = " (a comment takes a line of its own)" if "#" in found else ""
    return f"expected {expected}, found '{found}'{comment}"


@dataclass
class _Given:
    """A setting as the file gives it: its text and its line (0: the default)."""

    text: str
    line: int = 0

    def origin(self) -> str:
        return f"line {self.line}" if self.line else "the default"


def _lines(data: str) -> list[str]:
    """The lines as ionmbe splits them: at each line feed, a carriage return
    before it dropped, no line after a last line feed."""
    lines = data.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def parse(name: str, data: bytes) -> Settings:
    """The settings that the bytes of the file name give; Refused naming the
    file and line as ionmbe does."""
    given = {PAIR: _Given(DEFAULT_TEXT[PAIR]), TRIPLE: _Given(DEFAULT_TEXT[TRIPLE]), RULE: _Given(program.TRIPLE_RULE)}

    def fail(number: int, message: str) -> Refused:
        return Refused(printable(f"{name}, line {number}: {message}"))

    for number, line in enumerate(_lines(data.decode("latin-1")), start=1):
        text = line.strip(_BLANKS)
        if not text or text.startswith("#"):
            continue
        if "=" not in text:
            raise fail(
                number,
                expected_found(
                    "a setting such as 'pair_cutoff = 6.0', a comment line starting with # or a blank line", text
                ),
            )
        key, value = (part.strip(_BLANKS) for part in text.split("=", 1))
        if key not in given:
            raise fail(number, expected_found("the name pair_cutoff, triple_cutoff or triple_rule before the =", key))
        if given[key].line:
            raise fail(number, f"{key}: expected each setting once, found it again (first on line {given[key].line})")
        try:
            if key == RULE:
                rule(value)
            else:
                distance(key, value)
        except ValueError as e:
            raise fail(number, f"{key}: {e}") from None
        given[key] = _Given(value, number)
    # Only once every line is read: either distance may come first, and a
    # default takes part too. The later of the two lines is named.
    pair, triple = given[PAIR], given[TRIPLE]
    if float(triple.text) > float(pair.text):
        if triple.line >= pair.line:
            raise fail(
                triple.line,
                f"{TRIPLE}: " + expected_found(f"at most {PAIR}, {pair.text} ({pair.origin()})", triple.text),
            )
        raise fail(
            pair.line, f"{PAIR}: " + expected_found(f"at least {TRIPLE}, {triple.text} ({triple.origin()})", pair.text)
        )
    return Settings(float(pair.text), float(triple.text), given[RULE].text)


def read(directory: str) -> Settings | None:
    """The settings of ionmbe.cfg in the directory; None without the file."""
    path = os.path.join(directory, program.SETTINGS)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Refused(f"{path}: cannot read the settings ({e.strerror})") from None
    return parse(path, data)

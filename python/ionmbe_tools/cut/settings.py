"""The selection settings of a cut: those of the options (--pair-cutoff,
--triple-cutoff, --triple-rule, --max-body, --quad-cutoff), written as ionmbe.cfg into the output;
else an ionmbe.cfg that the output directory holds already, left as it is;
else none, ionmbe's defaults. The tools never judge a setting: ionmbe does,
on the cut, and its refusal is told against the option or the file that
gave the setting."""
from __future__ import annotations

import argparse
import os
import re
from dataclasses import dataclass, field
from typing import Optional

from .. import program
from ..console import Refused
from ..settings import NAMES, Given

WHY = "the selection settings, written by ionmbe-prepare"
# ionmbe's refusal of a line of ionmbe.cfg, as its first line says it.
SETTINGS_LINE = re.compile(rf"^(?:ionmbe: )?{re.escape(program.SETTINGS)}, line ([0-9]+): ")


@dataclass
class CutSettings:
    """The selection settings of the cut and where they come from."""

    source: str  # for the summary
    text: Optional[bytes] = None  # ionmbe.cfg of the cut; None: none
    write: bool = False  # whether prepare writes it into the output
    origin: str = ""  # the file that gave the settings, for ionmbe's refusal of a line
    options: dict[int, str] = field(default_factory=dict)  # its lines that options gave: '--pair-cutoff 8'

    def told(self, message: str) -> Optional[str]:
        """ionmbe's refusal of a line of the cut's ionmbe.cfg, against the
        option or the file that gave it; None for any other message."""
        found = SETTINGS_LINE.match(message)
        if not found or self.text is None:
            return None
        rest = message[found.end() :]
        line = int(found[1])
        if line in self.options:
            return f"{self.options[line]}: {rest}"
        return f"{self.origin}, line {line}: {rest}"


def given_of_options(options: argparse.Namespace) -> Optional[Given]:
    """The settings the options give, each as its text; None when none is."""
    texts = {name: getattr(options, name) for name in NAMES}
    if all(text is None for text in texts.values()):
        return None
    return Given(**texts)


def option_problem(options: argparse.Namespace) -> Optional[str]:
    """A setting's text that would not stay one line of the file (a line
    break would add a setting of its own)."""
    for name in NAMES:
        text = getattr(options, name)
        if text is not None and any(not " " <= c <= "~" for c in text):
            return f"--{name.replace('_', '-')}: expected one line of printable text, found {text!r}"
    return None


def cut_settings(options: argparse.Namespace) -> CutSettings:
    """The options' settings, written into the output; else those of an
    ionmbe.cfg that the output directory holds already; else none."""
    given = given_of_options(options)
    if given is not None:
        text = given.file_text(WHY)
        lines = {n: f"--{name.replace('_', '-')} {value}" for n, (name, value) in enumerate(given.lines(), start=2)}
        return CutSettings(f"the options, written as {program.SETTINGS}", text, True, program.SETTINGS, lines)
    existing = os.path.join(options.output, program.SETTINGS)
    if os.path.isdir(options.output) and os.path.lexists(existing):
        try:
            with open(existing, "rb") as f:
                text = f.read()
        except OSError as e:
            raise Refused(f"{existing}: cannot read the settings ({e.strerror})") from None
        return CutSettings(f"{existing}, already there", text, origin=existing)
    return CutSettings("the defaults")

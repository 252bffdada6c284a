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

from dataclasses import dataclass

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

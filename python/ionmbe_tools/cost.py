"""What a job costs, before it runs: the model that orders the work largest
first (ionmbe-psi4's pool, ionmbe-submit's chunks) and estimates the
core-hours of a selection (ionmbe-prepare --estimate).

A HF/6-31G* job of n basis functions embedded in m point charges costs
about a * n**3 (the SCF, whose integrals grow faster but are screened) plus
b * n**2 * m (the integrals of the charges), in seconds of one core.
The constants are fitted (bench/pool --calibrate) to the times of Psi4 1.3.2
jobs of K+/F-/water clusters of 20, 60 and 200 residues, run by 15 workers
on a 15-core AMD EPYC machine; the order of the work depends only on their
ratio.
"""
from __future__ import annotations

from collections.abc import Iterable

from .program import ELEMENTS

# Basis functions of 6-31G* (Cartesian d) per element, by period: H and He
# have 2; Li to Ne 15 (3s 2p 1d); Na to Ar 19 (4s 3p 1d); K to Kr 23 or more.
_FUNCTIONS_BY_PERIOD = {1: 2, 2: 15, 3: 19}
_FUNCTIONS_LATER = 23
_PERIOD_ENDS = (2, 10, 18)  # the last atomic number of periods 1, 2, 3

SCF_SECONDS = 4.4e-6  # a, per cubed basis function
CHARGE_SECONDS = 4.1e-7  # b, per squared basis function and point charge


def basis_functions(atomic_numbers: Iterable[int]) -> int:
    """The basis functions of a fragment of these atoms (0: an extra point)."""
    total = 0
    for z in atomic_numbers:
        if z <= 0:
            continue
        period = next((p for p, end in enumerate(_PERIOD_ENDS, start=1) if z <= end), None)
        total += _FUNCTIONS_BY_PERIOD[period] if period else _FUNCTIONS_LATER
    return total


def job_seconds(functions: int, charges: int) -> float:
    """The estimated time of one job on one core."""
    return SCF_SECONDS * functions**3 + CHARGE_SECONDS * functions**2 * charges


def atomic_number(symbol: str) -> int:
    """The atomic number of an element symbol (any case); 0 for none."""
    name = symbol.strip().capitalize()
    return ELEMENTS.index(name) + 1 if name in ELEMENTS else 0


def job_file_seconds(path: str) -> float:
    """The estimated time of the job in a job file as ionmbe writes it
    (Link 0 lines, route, blank, title, blank, charge and multiplicity, the
    atoms, a blank line, the point charges), read fast and without checks;
    0 for a file it cannot read, whose job fails at once."""
    try:
        with open(path) as f:
            lines = [line.strip() for line in f]
    except (OSError, UnicodeDecodeError):
        return 0.0
    at = 0
    while at < len(lines) and lines[at].startswith("%"):
        at += 1
    at += 5  # the route, a blank line, the title, a blank line, the charge and multiplicity
    symbols = []
    while at < len(lines) and lines[at]:
        symbols.append(lines[at].split()[0])
        at += 1
    charges = 0
    at += 1
    while at < len(lines) and lines[at]:
        charges += 1
        at += 1
    return job_seconds(basis_functions(atomic_number(s) for s in symbols), charges)

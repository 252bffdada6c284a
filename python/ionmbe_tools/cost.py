"""What a job costs, before it runs: the model that orders the work largest
first (ionmbe-psi4's pool, ionmbe-submit's chunks) and estimates the
core-hours of a selection (ionmbe-prepare --estimate).

A HF/6-31G* job of n basis functions embedded in m point charges costs
about a * n**3 (the SCF, whose integrals grow faster but are screened) plus
b * n**2 * m (the integrals of the charges), in seconds of one core.
The constants are fitted to measured times of Psi4 on this kind of machine;
the order of the work depends only on their ratio.
"""
from __future__ import annotations

from collections.abc import Iterable

# Basis functions of 6-31G* (Cartesian d) per element, by period: H and He
# have 2; Li to Ne 15 (3s 2p 1d); Na to Ar 19 (4s 3p 1d); K to Kr 23 or more.
_FUNCTIONS_BY_PERIOD = {1: 2, 2: 15, 3: 19}
_FUNCTIONS_LATER = 23
_PERIOD_ENDS = (2, 10, 18)  # the last atomic number of periods 1, 2, 3

SCF_SECONDS = 2.0e-6  # a, per cubed basis function
CHARGE_SECONDS = 5.0e-9  # b, per squared basis function and point charge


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

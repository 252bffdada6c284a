"""What the report takes from the runner's modules, in one place: the
energy of a log as ionmbe reads it, the line of a log of a fragment without
atoms, and the bohr with which ionmbe-psi4 turns point charges into
energies."""
from __future__ import annotations

from ..logs import NOTHING_TO_COMPUTE, read_scf_energy
from ..selfenergy import BOHR_IN_ANGSTROM

__all__ = ["BOHR_IN_ANGSTROM", "NOTHING_TO_COMPUTE", "scf_energy"]


def scf_energy(path: str) -> float | None:
    """The last SCF energy of a log; None without the log or a finished energy."""
    try:
        return read_scf_energy(path)
    except (OSError, ValueError, IndexError):
        return None

"""CHARMM and NAMD systems: a PSF, which holds the charges, masses, names
and bonds (no parameter file is needed for a cut), read by ParmEd."""
from ..console import Refused
from ..cut.inputs import read_quietly
from ..cut.libraries import parmed
from . import structures


def read_psf(path: str) -> "parmed.amber.AmberParm":
    psf, problem = read_quietly(lambda: parmed.charmm.CharmmPsfFile(path))
    if problem:
        raise Refused(f"{path}: expected a CHARMM/NAMD PSF; ParmEd cannot read it ({problem})")
    # A PSF names no elements: they come from the masses.
    for atom in psf.atoms:
        atom.atomic_number = 0
    return structures.amber_of(psf, path)

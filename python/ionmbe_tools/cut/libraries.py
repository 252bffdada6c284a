"""The libraries of the cut, loaded once and quietly; a missing one is a
refusal naming the Debian packages."""
from __future__ import annotations

from ..console import Refused, quietly

try:
    # MDAnalysis turns its own deprecation notices on while it loads, so the
    # module it would warn about (xdrlib) is loaded first.
    with quietly():
        import xdrlib  # noqa: F401
        import MDAnalysis
        import numpy as np
        import parmed
        import MDAnalysis.converters.ParmEd  # noqa: F401 (a Universe of a ParmEd structure)
        from MDAnalysis.coordinates.memory import MemoryReader
        from MDAnalysis.lib.distances import minimize_vectors
        from MDAnalysis.lib.mdamath import triclinic_vectors
        from scipy.spatial import cKDTree
except ImportError as missing:
    raise Refused(
        f"the Python module {missing.name} is not installed (Debian: "
        "apt-get install python3-parmed python3-mdanalysis python3-scipy)"
    ) from None

__all__ = ["MDAnalysis", "np", "parmed", "MemoryReader", "minimize_vectors", "triclinic_vectors", "cKDTree"]

"""What a file of an MD engine is, told by its content: users name their
files as they like (a .pdb from CHARMM-GUI, a .coor or a .crd from NAMD,
a trajectory renamed .dat), so the extension is not relied on.
"""
import os
import re
import struct
from typing import Optional

# The engines of a topology.
AMBER = "AMBER topology"
GROMACS_RUN_INPUT = "GROMACS run input"
GROMACS_TOPOLOGY = "GROMACS topology"
PSF = "CHARMM/NAMD PSF"
OPENMM = "OpenMM system"

# The coordinates, by the names of MDAnalysis's readers (PDBX is read with
# OpenMM, which MDAnalysis lacks a reader of).
TRAJECTORIES = {"DCD": "DCD", "XTC": "XTC", "TRR": "TRR", "NCDF": "NetCDF"}
SINGLE_FRAMES = {
    "GRO": "GRO",
    "PDB": "PDB",
    "PDBX": "PDBx/mmCIF",
    "CRD": "CHARMM card",
    "NAMDBIN": "NAMD binary",
    "RESTRT": "AMBER restart",
}
COORDINATE_NAMES = {**TRAJECTORIES, **SINGLE_FRAMES}
COORDINATES_EXPECTED = (
    "coordinates of a known format (GROMACS .xtc, .trr or .gro; DCD; CHARMM .crd; NAMD binary .coor; "
    "PDB or PDBx; AMBER restart or NetCDF)"
)

# Lines that only a GROMACS topology (or one of its .itp files) has.
GROMACS_DIRECTIVE = re.compile(
    r"^\s*(?:\[\s*(?:defaults|moleculetype|atoms|system|molecules|atomtypes)\s*\]|#include\s)", re.MULTILINE
)
# XDR magic numbers of GROMACS trajectories, big-endian.
XTC_MAGIC, TRR_MAGIC = 1995, 1993
HEAD = 65536


def head_of(path: str, size: int = HEAD) -> bytes:
    with open(path, "rb") as f:
        return f.read(size)


def topology_engine(path: str) -> str:
    """The engine whose topology path is; AMBER when it is none of the
    others, so that ParmEd's reading of it says what is wrong."""
    head = head_of(path)
    # A run input opens with its version string in XDR: two lengths, then "VERSION".
    if head[8:16] == b"VERSION ":
        return GROMACS_RUN_INPUT
    text = head.decode("latin-1")
    first = text.lstrip()
    if first.startswith("PSF"):
        return PSF
    if first.startswith("<") and re.search(r"<System\b", text[:4096]):
        return OPENMM
    if first.startswith(("%VERSION", "%FLAG")):
        return AMBER
    if GROMACS_DIRECTIVE.search(text):
        return GROMACS_TOPOLOGY
    return AMBER


def coordinates_format(path: str) -> Optional[str]:
    """The reader of the coordinates in path, or None."""
    head = head_of(path, 4096)
    if len(head) >= 12 and b"CORD" in (head[4:8], head[8:12]):
        return "DCD"
    if head[:4] in (b"CDF\x01", b"CDF\x02", b"\x89HDF"):
        return "NCDF"
    if len(head) >= 4:
        magic = struct.unpack(">i", head[:4])[0]
        if magic in (XTC_MAGIC, TRR_MAGIC):
            return "XTC" if magic == XTC_MAGIC else "TRR"
        count = struct.unpack("<i", head[:4])[0]
        if count > 0 and os.path.getsize(path) == 4 + 24 * count:
            return "NAMDBIN"
    return text_format(head.decode("latin-1").splitlines())


def text_format(lines: list[str]) -> Optional[str]:
    if not lines:
        return None
    if lines[0].startswith("*"):
        return "CRD"
    if lines[0].startswith("data_"):
        return "PDBX"
    if any(line.startswith(("ATOM  ", "HETATM", "CRYST1")) for line in lines[:200]):
        return "PDB"
    if len(lines) > 2 and lines[1].strip().isdigit():
        # A GRO atom line names its residue and atom in columns 6-15, a
        # restart holds only numbers.
        return "GRO" if re.search(r"[A-Za-z]", lines[2][5:15]) else "RESTRT"
    if len(lines) > 1 and re.fullmatch(r"\s*\d+(\s+\S+)?\s*", lines[1]):
        return "RESTRT"
    return None

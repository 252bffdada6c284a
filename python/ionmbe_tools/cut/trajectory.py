"""Trajectories (NetCDF, DCD) and their frames, as MDAnalysis reads them,
and what a file cut short or of another kind is refused for: MDAnalysis
reads a DCD cut short as a shorter one, which is checked here."""
from __future__ import annotations

import argparse
import os
import struct
from typing import Optional

from .. import console
from ..console import Refused
from .inputs import Frame, check_frame, periodic_box, read_quietly, read_restart, reason, universe_of
from .libraries import MDAnalysis, np, parmed

# Coordinates read as a trajectory (one frame chosen with --frame); any
# other file is read as an AMBER restart.
TRAJECTORY_FORMATS = {".nc": "NCDF", ".ncdf": "NCDF", ".netcdf": "NCDF", ".dcd": "DCD"}
# The first bytes of each trajectory format (a DCD's after its record
# length), and its name.
MAGIC = {"NCDF": (0, (b"CDF\x01", b"CDF\x02")), "DCD": (4, (b"CORD",))}
FORMAT_NAMES = {"NCDF": "NetCDF", "DCD": "DCD"}


def trajectory_problem(path: str, fmt: str, problem: str) -> str:
    offset, magic = MAGIC[fmt]
    with open(path, "rb") as f:
        head = f.read(offset + 4)[offset:]
    if head not in magic:
        return f"found no {FORMAT_NAMES[fmt]} header"
    return f"cannot read it, it is cut short or damaged ({problem})"


def dcd_cut_short(path: str, trajectory: "MDAnalysis.coordinates.base.ReaderBase") -> Optional[str]:
    """What is missing from a DCD: MDAnalysis counts its frames from the size
    of the file and drops a frame cut short, and the header counts them."""
    frames = len(trajectory)
    with open(path, "rb") as f:
        head = f.read(12)
    order = "<" if struct.unpack("<i", head[:4])[0] == 84 else ">"
    counted = struct.unpack(order + "i", head[8:12])[0]
    if counted > frames:
        return f"the header counts {counted} frames, the file holds {frames}"
    dcd = getattr(trajectory, "_file", None)
    sizes = [getattr(dcd, n, None) for n in ("_header_size", "_firstframesize", "_framesize")]
    if frames and None not in sizes and os.path.getsize(path) > sizes[0] + sizes[1] + (frames - 1) * sizes[2]:
        return f"the file ends inside frame {frames + 1}"
    return None


def open_trajectory(parm: parmed.amber.AmberParm, topology: str, path: str) -> "MDAnalysis.Universe":
    """The topology's universe with the trajectory's frames, all of them there."""
    fmt = TRAJECTORY_FORMATS[os.path.splitext(path)[1].lower()]
    universe, problem = universe_of(parm), None
    with console.quietly():
        try:
            universe.load_new(path, format=fmt)
        except Exception as e:
            problem = reason(e)
    if problem:
        raise Refused(
            f"{path}: expected a {FORMAT_NAMES[fmt]} trajectory of {topology}; {trajectory_problem(path, fmt, problem)}"
        )
    short = dcd_cut_short(path, universe.trajectory) if fmt == "DCD" else None
    if short:
        raise Refused(f"{path}: a DCD trajectory cut short: {short}")
    return universe


def read_trajectory_frame(parm: parmed.amber.AmberParm, topology: str, path: str, frame: Optional[int]) -> Frame:
    universe = open_trajectory(parm, topology, path)
    trajectory = universe.trajectory
    frames = len(trajectory)
    if frame is None:
        raise Refused(f"{path}: a trajectory of {frames} frames; choose one with --frame K")
    if not 1 <= frame <= frames:
        raise Refused(f"{path}: --frame {frame}: expected a frame from 1 to {frames}")
    return read_step(trajectory, frame, universe, path)


def read_step(
    trajectory: "MDAnalysis.coordinates.base.ReaderBase", number: int, universe: "MDAnalysis.Universe", path: str
) -> Frame:
    """Frame number (from 1) of the trajectory; one that cannot be read is refused."""
    frame, problem = read_quietly(lambda: frame_at(trajectory[number - 1], universe))
    if problem:
        raise Refused(f"{path}: frame {number} cannot be read, the file is cut short or damaged ({problem})")
    if not np.all(np.isfinite(frame.positions)):
        raise Refused(f"{path}: frame {number} holds coordinates that are not numbers")
    return frame


def frame_at(step: "MDAnalysis.coordinates.base.Timestep", universe: "MDAnalysis.Universe") -> Frame:
    """The trajectory's frame that universe is at."""
    return Frame(step.positions.astype(np.float64), periodic_box(step.dimensions), universe)


def read_frame(options: argparse.Namespace, parm: parmed.amber.AmberParm) -> Frame:
    path = options.coordinates
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    if os.path.splitext(path)[1].lower() in TRAJECTORY_FORMATS:
        frame = read_trajectory_frame(parm, options.topology, path, options.frame)
    elif options.frame is not None:
        raise Refused(f"{path}: a restart holds one frame; --frame is for a trajectory (.nc, .dcd)")
    else:
        frame = read_restart(path)
    check_frame(options, parm, frame)
    return frame

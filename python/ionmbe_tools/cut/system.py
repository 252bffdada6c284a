"""The system a cut reads, of any engine: an AMBER topology with its
restart or trajectory, read by inputs.py and trajectory.py; another
engine's system, read by systems/ into the same AmberParm and frames."""
from __future__ import annotations

import argparse

from .. import systems
from ..console import Refused
from .inputs import Frame, check_frame, read_topology
from .libraries import MDAnalysis, parmed
from .trajectory import dcd_cut_short, open_trajectory, read_frame, read_step


def is_amber(options: argparse.Namespace) -> bool:
    return systems.engine_of(options.topology) == systems.AMBER


def read_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, Frame]:
    """The topology and the frame to cut."""
    if is_amber(options):
        systems.check_amber_options(options)
        parm = read_topology(options.topology)
        return parm, read_frame(options, parm)
    parm, universe = engine_system(options)
    frame = read_step(universe.trajectory, systems.frame_number(options, universe), universe, options.coordinates)
    check_frame(options, parm, frame)
    systems.check_whole(parm, frame.positions, frame.box, options.coordinates)
    return parm, frame


def open_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, "MDAnalysis.Universe"]:
    """The topology and the universe of its trajectory, for --frames."""
    if is_amber(options):
        systems.check_amber_options(options)
        parm = read_topology(options.topology)
        return parm, open_trajectory(parm, options.topology, options.coordinates)
    return engine_system(options)


def engine_system(options: argparse.Namespace) -> tuple[parmed.amber.AmberParm, "MDAnalysis.Universe"]:
    """Another engine's system and its frames, a DCD of them whole."""
    parm, universe = systems.load(options)
    if systems.formats.coordinates_format(options.coordinates) == "DCD":
        short = dcd_cut_short(options.coordinates, universe.trajectory)
        if short:
            raise Refused(f"{options.coordinates}: a DCD trajectory cut short: {short}")
    return parm, universe

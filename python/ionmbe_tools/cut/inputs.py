"""The system a cluster is cut from: the topology (ParmEd), a restart's
coordinates, and the system at a frame as MDAnalysis's selections take it."""
from __future__ import annotations

import argparse
import os
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Optional, TypeVar

from .. import console
from ..console import Refused
from .libraries import MDAnalysis, MemoryReader, np, parmed


def reason(error: Exception) -> str:
    """The first line of a library's error, for a one-line refusal."""
    return console.first_line_of(str(error)) or type(error).__name__


T = TypeVar("T")


def read_quietly(read: Callable[[], T]) -> tuple[Optional[T], Optional[str]]:
    """What read returns, with the library's chatter silenced, or the first
    line of its error when it fails: the caller refuses it in its own words."""
    with console.quietly():
        try:
            return read(), None
        except Exception as e:
            return None, reason(e)


@dataclass
class Frame:
    positions: np.ndarray  # (atoms, 3), angstrom
    box: Optional[np.ndarray]  # a, b, c, alpha, beta, gamma; None if not periodic
    # The system at this frame for MDAnalysis's selections: a trajectory's
    # own, else made when a selection needs it (universe_at).
    universe: Optional["MDAnalysis.Universe"] = None


def read_topology(path: str) -> "parmed.amber.AmberParm":
    if not os.path.isfile(path):
        raise Refused(f"{path}: no such file")
    with console.quietly():
        try:
            parm = parmed.amber.LoadParm(path)
        except Exception as e:
            raise Refused(f"{path}: expected an AMBER topology; {topology_problem(e)}") from None
    if not parm.atoms:
        raise Refused(f"{path}: the topology has no atoms")
    return parm


def topology_problem(error: Exception) -> str:
    """What ParmEd's error says of the file."""
    if isinstance(error, KeyError):
        return f"the section %FLAG {error.args[0]} is missing (a file cut short?)"
    if isinstance(error, IndexError):
        return "a section holds fewer values than its POINTERS give (a file cut short?)"
    if isinstance(error, UnicodeDecodeError):
        return "found bytes that are not text"
    return f"found what ParmEd cannot read ({reason(error)})"


def periodic_box(box: Optional[Sequence[float]]) -> Optional[np.ndarray]:
    if box is None:
        return None
    box = np.asarray(box, dtype=np.float64)
    return box if np.all(box[:3] > 0) else None


def read_restart(path: str) -> Frame:
    try:
        restart = parmed.amber.Rst7.open(path)
        positions = np.asarray(restart.coordinates, dtype=np.float64).reshape(-1, 3)
    except Exception as e:
        raise Refused(f"{path}: expected AMBER coordinates ({reason(e)})")
    return Frame(positions, periodic_box(restart.box if restart.hasbox else None))


def check_frame(options: argparse.Namespace, parm: parmed.amber.AmberParm, frame: Frame) -> None:
    """The frame holds the topology's atoms and, for a periodic system, its box."""
    path = options.coordinates
    if len(frame.positions) != len(parm.atoms):
        raise Refused(
            f"{path}: holds {len(frame.positions)} atoms, expected the {len(parm.atoms)} of {options.topology}"
        )
    if frame.box is None and parm.ptr("ifbox") > 0 and not options.all:
        raise Refused(f"{path}: expected the periodic box of {options.topology}, found none")


def universe_of(parm: parmed.amber.AmberParm) -> "MDAnalysis.Universe":
    """The topology as MDAnalysis's selections take it, made from what ParmEd
    read (MDAnalysis reads no CHARMM topology saved as a prmtop), with the
    residues numbered from 1 in topology order."""
    with console.quietly():
        universe = MDAnalysis.Universe(parm)
    numbers = np.arange(1, len(universe.residues) + 1)
    universe.residues.resids = numbers
    universe.residues.resnums = numbers
    return universe


def universe_at(parm: parmed.amber.AmberParm, frame: Frame) -> "MDAnalysis.Universe":
    """The frame's universe; for a restart the topology's, made once, with
    the frame's positions."""
    if frame.universe is None:
        frame.universe = universe_of(parm)
        with console.quietly():
            frame.universe.load_new(frame.positions[None], format=MemoryReader, dimensions=frame.box)
    return frame.universe


def selected_atoms(universe: "MDAnalysis.Universe", selection: str, topology: str, option: str) -> np.ndarray:
    """The indices of the atoms the selection of the option picks."""
    try:
        atoms = universe.select_atoms(selection)
    except Exception as e:
        raise Refused(f"{option} '{selection}': {reason(e)}")
    if not len(atoms):
        raise Refused(f"{option} '{selection}': selects no atom of {topology}")
    return atoms.indices

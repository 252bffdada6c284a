"""The isolated jobs: each residue alone, without point charges, for the
binding energy of ionmbe-report. The isolated job of the monomer ionNNN is
isolated_ionNNN: its job file isolated_ionNNN.gjf is the monomer's with
the checkpoint renamed and no point charge records (the route and the
rest stay as ionmbe wrote them, so that Gaussian and ionmbe-psi4 both run
it), and its log isolated_ionNNN.log. ionmbe never reads them and
filename.dat never lists them.

ionmbe-psi4 writes into each log the energy of the residue's highest
occupied orbital: above zero, the residue alone (an anion: a sulfate at
HF/6-31G*) does not bind its last electron in the basis, and a binding
energy measured from its energy alone is not that of a bound ion."""
from __future__ import annotations

import os
from dataclasses import replace

from . import console, jobfile, joblist, logs
from .console import Failed
from .jobfile import Job

PREFIX = "isolated_"
TAG = joblist.ISOLATED_TAG


def isolated_tag(tag: str) -> str:
    return PREFIX + tag


def isolated_job(monomer: Job) -> Job:
    """The monomer's residue alone: its atoms and net charge, no point charges."""
    return replace(monomer, tag=isolated_tag(monomer.tag), charges=[])


def monomer_of(tag: str) -> str | None:
    """The monomer tag of an isolated tag, else None."""
    return tag[len(PREFIX) :] if TAG.fullmatch(tag) else None


def isolated_text(path: str) -> str:
    """The text of the isolated job of the monomer job file path, read as
    it stands (jobfile.read_job refuses one that is not in ionmbe's layout)."""
    monomer = jobfile.read_job(path)
    with open(path) as f:
        lines = f.read().splitlines()
    route = next(n for n, line in enumerate(lines) if line.lstrip().startswith("#"))
    atoms_end = route + 5 + len(monomer.atoms)  # the blank line after the atoms
    charges_end = atoms_end + 1 + len(monomer.charges)  # the blank line after the charges
    chk = f"%chk={monomer.tag}.chk"
    head = [line.replace(chk, f"%chk={isolated_tag(monomer.tag)}.chk") for line in lines[: atoms_end + 1]]
    return "\n".join(head + lines[charges_end:]) + "\n"


def write_isolated_jobs(directory: str, tags: list[str]) -> list[str]:
    """Writes isolated_ionNNN.gjf of every monomer of tags (the tags of
    filename.dat) where it is missing or differs; returns the isolated tags,
    in residue order."""
    written = []
    for tag in (t for t in tags if "-" not in t):
        text = isolated_text(os.path.join(directory, tag + ".gjf"))
        path = os.path.join(directory, isolated_tag(tag) + ".gjf")
        try:
            with open(path) as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            try:
                console.write_atomically(path, text)
            except OSError as e:
                raise Failed(f"{path}: cannot write the isolated job ({e.strerror or e})")
        written.append(isolated_tag(tag))
    return written


def monomer_tag(index: int) -> str:
    """The monomer tag of residue index (1-based): ion001."""
    return f"ion{index:03d}"


def homo_energies(directory: str, residues: list[dict]) -> list[float | None]:
    """The highest occupied orbital energy of each residue alone, in hartree,
    in the order of residues (each a dict with its "index", as report.json's
    residues): None where its isolated log is missing or holds no record."""
    energies: list[float | None] = []
    for residue in residues:
        path = os.path.join(directory, isolated_tag(monomer_tag(residue["index"])) + ".log")
        try:
            energies.append(logs.read_homo_energy(path))
        except OSError:
            energies.append(None)
    return energies


def unbound_warnings(directory: str, residues: list[dict]) -> list[str]:
    """One line for each residue (a dict with its "index" and "name") whose
    highest occupied orbital lies above zero when it is computed alone."""
    return [
        f"residue {residue['index']} ({residue['name']}) alone has its highest occupied orbital at "
        f"{homo:+.4f} Eh, above zero: its last electron is not bound in the basis, and a binding energy "
        "measured from its energy alone is not that of a bound ion"
        for residue, homo in zip(residues, homo_energies(directory, residues))
        if homo is not None and homo > 0
    ]

"""Psi4 as the engine of the energy jobs, and the whole cluster as a job.

Each job is computed at the level its route asks for, HF/6-31G* (Cartesian
d functions, as in Gaussian), in the job's point charges, without
reorientation or centre-of-mass shift, in c1 symmetry, with tight SCF
convergence; its output closes with the energy of its highest occupied
orbital (logs.HOMO_RECORD), which tells an unbound anion. The fragments'
integrals are computed once and kept (PK). The whole cluster (the
supersystem) runs on every core with the memory given, PK when its
integrals fit into that memory and integral-direct otherwise, so that it
never writes them to disk.

Debian's psi4 package is built for /usr/bin/python3 and installed outside
its module path: Psi4Engine.start adds the path, as Debian's own
/usr/bin/psi4 does.
"""
from __future__ import annotations

import os
import re
import sys
from typing import Any

from .. import cost, logs, program
from ..console import Refused
from ..jobfile import Job

PSI4_PATH = "/usr/lib/x86_64-linux-gnu"  # holds Debian's psi4 package
PSI4_BASIS = "/usr/share/psi4/basis/6-31gs.gbs"  # Psi4's 6-31G*
MIN_MEMORY = 250 * 1024**2  # the least Psi4 takes
# The share of its memory that Psi4 gives the integrals (75%), less a margin.
PK_SHARE = 0.6


def pk_bytes(functions: int) -> int:
    """The memory of the integrals that PK keeps, the J and K supermatrices
    over the pairs of basis functions, as Psi4 1.3 counts them."""
    pairs = functions * (functions + 1) // 2
    return 2 * 8 * (pairs * (pairs + 1) // 2)


def supersystem_job(monomers_and_more: list[Job]) -> Job:
    """The whole cluster: the atoms of every monomer job, no point charges
    (its log marked with their fingerprint)."""
    monomers = [j for j in monomers_and_more if "-" not in j.tag]
    atoms = [a for j in monomers for a in j.atoms]
    problems = [p for j in monomers for p in j.problems]
    fingerprint = next((j.fingerprint for j in monomers), None)
    return Job(
        program.SUPERSYSTEM, sum(j.charge for j in monomers), 1, atoms, problems=problems, fingerprint=fingerprint
    )


def basis_elements(path: str) -> set[str]:
    """The element symbols of a basis set file of Psi4's library: each
    element's block opens with a line "SYMBOL 0"."""
    with open(path) as f:
        return {m.group(1).capitalize() for m in re.finditer(r"^([A-Za-z]{1,2})\s+0\s*$", f.read(), re.MULTILINE)}


def highest_occupied(wavefunction: Any) -> float | None:
    """The energy of the highest occupied orbital of a converged SCF, in
    hartree (None without electrons). Above zero, the job's last electron is
    not bound in its basis, as a sulfate's is not in 6-31G*."""
    occupied = [
        float(energies.to_array()[count - 1])
        for energies, count in (
            (wavefunction.epsilon_a(), wavefunction.nalpha()),
            (wavefunction.epsilon_b(), wavefunction.nbeta()),
        )
        if count > 0
    ]
    return max(occupied) if occupied else None


class Psi4Engine:
    """Runs one job with Psi4 in the worker's process."""

    def __init__(self) -> None:
        self.name = "Psi4"
        self._psi4: Any = None
        self._scratch = ""
        self._elements: set[str] | None = None

    def check(self) -> None:
        """Refuses to start when Psi4 cannot be found, before any job runs."""
        import importlib.machinery

        if importlib.machinery.PathFinder.find_spec("psi4", [PSI4_PATH]) is None:
            raise Refused(
                f"Psi4 is not installed in {PSI4_PATH} (apt-get install psi4); "
                "run ionmbe-psi4 with Debian's /usr/bin/python3"
            )
        try:
            self._elements = basis_elements(PSI4_BASIS)
        except OSError as e:
            raise Refused(f"{PSI4_BASIS}: cannot read Psi4's basis set 6-31G* ({e.strerror})")

    def problems(self, job: Job) -> list[str]:
        """The elements of job that the basis set lacks, one message each."""
        if self._elements is None:
            return []
        lacking = sorted({a.symbol.capitalize() for a in job.atoms} - self._elements - {""})
        return [
            f"{job.tag}.gjf: the basis set 6-31G* has no functions for the element {e} "
            f"(it has {', '.join(e for e in program.ELEMENTS if e in self._elements)})"
            for e in lacking
        ]

    def start(self, scratch: str, threads: int = 1, memory: int | None = None) -> None:
        """Loads Psi4 into this process, to run with threads threads and
        memory bytes (None: Psi4's default, 500 MiB), its files in scratch."""
        n = str(threads)
        os.environ.update(OMP_NUM_THREADS=n, MKL_NUM_THREADS=n, OPENBLAS_NUM_THREADS=n)
        # Debian installs Psi4 outside Python's module path; its own
        # /usr/bin/psi4 adds the directory the same way.
        if PSI4_PATH not in sys.path:
            sys.path.insert(0, PSI4_PATH)
        import psi4

        self._psi4 = psi4
        self.name = f"Psi4 {psi4.__version__}"
        self._scratch = scratch
        psi4.core.set_output_file(os.path.join(scratch, "start.out"), False)  # not stdout
        psi4.core.set_num_threads(threads)
        if memory is not None:
            psi4.core.set_memory_bytes(memory)
        psi4.core.IOManager.shared_object().set_default_path(scratch)

    def _molecule(self, job: Job) -> Any:
        atoms = "\n".join(f"{a.symbol} {a.x:.8f} {a.y:.8f} {a.z:.8f}" for a in job.atoms)
        return self._psi4.geometry(
            f"{job.charge} {job.multiplicity}\n{atoms}\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n",
            name="job",
        )

    def _embed(self, job: Job) -> None:
        """Puts the job's point charges in place, or clears the last job's."""
        psi4 = self._psi4
        if job.charges:
            ext = psi4.core.ExternalPotential()
            for c in job.charges:
                ext.addCharge(c.q, c.x, c.y, c.z)
            psi4.core.set_global_option_python("EXTERN", ext)
        elif hasattr(psi4.core, "EXTERN"):
            del psi4.core.EXTERN

    def scf_type(self, job: Job) -> str:
        """How the SCF gets its two-electron integrals, both ways exact: PK
        computes them once and keeps them, the fastest way and that of every
        fragment; integral-direct computes them anew in each cycle. The whole
        cluster is PK only when its integrals fit into the memory given:
        else PK would write them to disk, growing with the fourth power of
        the basis (36 GB for 366 basis functions), and it runs direct."""
        if job.tag != program.SUPERSYSTEM:
            return "pk"
        functions = cost.basis_functions(cost.atomic_number(a.symbol) for a in job.atoms)
        return "pk" if pk_bytes(functions) <= PK_SHARE * self._psi4.core.get_memory() else "direct"

    def run(self, job: Job) -> tuple[float, int]:
        """(Psi4's total energy, SCF cycles); raises on failure."""
        psi4 = self._psi4
        psi4.core.set_output_file(os.path.join(self._scratch, job.tag + ".out"), False)
        scf_type = self.scf_type(job)
        try:
            psi4.core.clean_options()
            psi4.set_options(
                {
                    "basis": "6-31G*",
                    "reference": "rhf",
                    "scf_type": scf_type,
                    "e_convergence": 1e-10,
                    "d_convergence": 1e-8,
                    # Psi4 converges a direct SCF with density fitting first:
                    # that took longer than it saved, 22 to 53 atoms.
                    "df_scf_guess": scf_type != "direct",
                }
            )
            molecule = self._molecule(job)
            self._embed(job)
            energy, wavefunction = psi4.energy("scf", molecule=molecule, return_wfn=True)
            homo = highest_occupied(wavefunction)
            if homo is not None:
                psi4.core.print_out(f"\n{logs.homo_record(homo)}\n")
            return energy, int(psi4.core.variable("SCF ITERATIONS"))
        finally:
            if hasattr(psi4.core, "EXTERN"):
                del psi4.core.EXTERN
            psi4.core.clean()
            psi4.core.clean_variables()
            psi4.core.close_outfile()

    def output(self, job: Job) -> str:
        try:
            with open(os.path.join(self._scratch, job.tag + ".out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

"""Psi4's own many-body driver on the cluster of a job directory, as an
assembly independent of ionmbe's: energy('hf/6-31g*', bsse_type='nocp',
max_nbody=N, embedding_charges=...), one fragment per residue with the
atoms and net charge of its monomer job, every n-mer embedded in the point
charges of every other fragment, the charges those of ionmbe's jobs (so
that the driver's n-mers are ionmbe's jobs, to the rounding of the logs).

Psi4 1.3.2's driver takes embedding_charges as {fragment (1-based): [the
charge of each of its atoms, in order]} and puts the charges of the
fragments outside an n-mer at their atoms; it refuses them unless
return_total_data=True. Its energies, like ionmbe-psi4's, hold no Coulomb
energy of the point charges among themselves, and ionmbe takes that self
energy off each job's energy, so the two sums compare as they are.

Run in a process of its own (Psi4 loads once into a process):
    python3 -m ionmbe_testkit.nbody_driver DIRECTORY --max-nbody 4 --threads N
It prints one JSON object, on its last line: the total, the psi4 version
and the n-mers computed."""
from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile

from ionmbe_tools import jobfile, joblist
from ionmbe_tools.engines.psi4 import PSI4_PATH

# ionmbe-psi4's SCF (engines/psi4.py): PK integrals, its convergence.
SCF_OPTIONS = {"reference": "rhf", "scf_type": "pk", "e_convergence": 1e-10, "d_convergence": 1e-8}


def fragments(directory: str) -> list[tuple[jobfile.Job, list[float]]]:
    """Each residue's monomer job and the charges of its atoms, as the jobs
    of the other residues carry them (a job's point charges are every atom
    outside its fragment; an extra point has no atom, and its charge no
    place here: a cluster with extra points is not what this compares)."""
    monomers = [t for t in joblist.read_job_list(directory) if "-" not in t]
    jobs = [jobfile.read_job(os.path.join(directory, t + ".gjf")) for t in monomers]
    at = {}
    for job in jobs[:2]:  # each holds the atoms of the other as charges
        at.update({(c.x, c.y, c.z): c.q for c in job.charges})
    result = [(job, [at[(a.x, a.y, a.z)] for a in job.atoms]) for job in jobs]
    if sum(len(job.atoms) for job in jobs) != len(at):
        raise ValueError(f"{directory}: the point charges are not the cluster's atoms (extra points?)")
    return result


def molecule_text(frags: list[tuple[jobfile.Job, list[float]]]) -> str:
    """Psi4's molecule of the fragments, in place and in c1, the atoms as
    ionmbe-psi4 writes them."""
    blocks = [
        f"{job.charge} {job.multiplicity}\n" + "\n".join(f"{a.symbol} {a.x:.8f} {a.y:.8f} {a.z:.8f}" for a in job.atoms)
        for job, _ in frags
    ]
    return "\n--\n".join(blocks) + "\nunits angstrom\nno_reorient\nno_com\nsymmetry c1\n"


def run(directory: str, max_nbody: int, threads: int) -> dict:
    """The driver's total through max_nbody bodies, its scratch (and
    timer.dat) in a new directory below directory."""
    if PSI4_PATH not in sys.path:
        sys.path.insert(0, PSI4_PATH)
    import psi4

    scratch = tempfile.mkdtemp(prefix="nbody-driver-", dir=directory)
    os.chdir(scratch)  # Psi4 writes timer.dat into its working directory
    psi4.core.set_num_threads(threads)
    psi4.core.IOManager.shared_object().set_default_path(scratch)
    psi4.core.set_output_file(os.path.join(scratch, "driver.out"), False)
    psi4.set_options(SCF_OPTIONS)
    frags = fragments(directory)
    molecule = psi4.geometry(molecule_text(frags), name="cluster")
    total = psi4.energy(
        "hf/6-31g*",
        molecule=molecule,
        bsse_type="nocp",
        max_nbody=max_nbody,
        return_total_data=True,
        embedding_charges={n: charges for n, (_, charges) in enumerate(frags, 1)},
    )
    return {"total": total, "psi4": psi4.__version__, "nmers": sum(1 for k in psi4.core.variables() if "@" in k)}


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("directory")
    p.add_argument("--max-nbody", type=int, default=3)
    p.add_argument("--threads", type=int, default=1)
    args = p.parse_args()
    print(json.dumps(run(os.path.abspath(args.directory), args.max_nbody, args.threads)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

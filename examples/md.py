"""md.py: the NaCl box of the README (1 M NaCl in a 3 nm box of TIP3P
water), saved as box.prmtop and box.rst7, then 10 ps of MD at 300 K that
writes a frame every picosecond to md.dcd (20 frames): the trajectory of
the study in the README and in docs/report.md. Everything it draws at
random is seeded (SEED): the waters Modeller replaces by ions, the
velocities, the thermostat and the barostat, so that a rerun makes the
same box and frames on the same platform.

Run it with Debian's /usr/bin/python3 (OpenMM, ParmEd):
    /usr/bin/python3 md.py [--frames 20]

OpenMM takes its fastest platform; with Debian's OpenMM alone (the
Reference platform) the run takes about a quarter of an hour.
"""
import argparse
import random
import sys

import openmm
import openmm.app as app
import openmm.unit as unit
import parmed

SEED = 2024


def box(ff: app.ForceField) -> app.Modeller:
    random.seed(SEED)  # Modeller picks the waters it replaces by ions at random
    solution = app.Modeller(app.Topology(), [])
    solution.addSolvent(
        ff,
        boxSize=openmm.Vec3(3, 3, 3) * unit.nanometer,
        ionicStrength=1.0 * unit.molar,
        positiveIon="Na+",
        negativeIon="Cl-",
    )
    return solution


def main() -> int:
    p = argparse.ArgumentParser(description="The NaCl box and a short MD run of it (md.dcd).")
    p.add_argument("--frames", type=int, default=20, help="frames to write, one per 0.5 ps (default 20)")
    args = p.parse_args()
    ff = app.ForceField("amber14-all.xml", "amber14/tip3p.xml")
    solution = box(ff)
    # The dynamics: rigid water and 2 fs steps.
    system = ff.createSystem(
        solution.topology, nonbondedMethod=app.PME, nonbondedCutoff=0.9 * unit.nanometer, constraints=app.HBonds
    )
    barostat = openmm.MonteCarloBarostat(1 * unit.bar, 300 * unit.kelvin)
    barostat.setRandomNumberSeed(SEED)
    system.addForce(barostat)
    integrator = openmm.LangevinMiddleIntegrator(300 * unit.kelvin, 1 / unit.picosecond, 2 * unit.femtoseconds)
    integrator.setRandomNumberSeed(SEED)
    simulation = app.Simulation(solution.topology, system, integrator)
    simulation.context.setPositions(solution.positions)
    simulation.minimizeEnergy()
    # The topology ionmbe-prepare reads, at the minimised positions: flexible
    # water, so that ParmEd keeps every bond's parameters; the same charges.
    minimised = simulation.context.getState(getPositions=True).getPositions()
    flexible = ff.createSystem(solution.topology, nonbondedMethod=app.PME, rigidWater=False)
    structure = parmed.openmm.load_topology(solution.topology, flexible, xyz=minimised)
    structure.save("box.prmtop", overwrite=True)
    structure.save("box.rst7", overwrite=True)
    simulation.context.setVelocitiesToTemperature(300 * unit.kelvin, SEED)
    simulation.step(1000)  # 2 ps of equilibration, not written
    simulation.reporters.append(app.DCDReporter("md.dcd", 250))  # every 0.5 ps
    simulation.step(250 * args.frames)
    print(f"box.prmtop, box.rst7 and md.dcd ({args.frames} frames) written", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

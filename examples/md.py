"""md.py: the NaCl box of the README (1 M NaCl in a 3 nm box of TIP3P
water), saved as box.prmtop and box.rst7, then 2 ps of equilibration and
10 ps of MD at 300 K that writes a frame every 0.5 ps (250 steps of 2 fs)
to md.dcd (20 frames): the trajectory of the study in the README and in
docs/report.md. Everything it draws at random is seeded (SEED): the waters
Modeller replaces by ions, the velocities, the thermostat and the
barostat, so that a rerun makes the same box and frames on the same
platform.

Run it with Debian's /usr/bin/python3 (OpenMM, ParmEd):
    /usr/bin/python3 md.py [--frames 20] [--platform CPU]

OpenMM takes its fastest platform: with Debian's libopenmm-plugins (the
CPU platform) the run takes about half a minute; with python3-simtk
alone (the Reference platform) many minutes. It says on standard error
what it is doing: a line rewritten in place on a terminal, a line per
stage otherwise.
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


class Progress:
    """What the run is doing, on standard error: one line rewritten in place
    on a terminal, a line per stage otherwise (a log, a batch job)."""

    def __init__(self) -> None:
        self.tty = sys.stderr.isatty()

    def stage(self, text: str) -> None:
        self._write(f"md.py: {text}", always=True)

    def frame(self, done: int, frames: int) -> None:
        """The frames written so far: on a terminal only."""
        if self.tty:
            self._write(f"md.py: frame {done} of {frames} ({done * FRAME_PS:g} of {frames * FRAME_PS:g} ps)")

    def end(self, text: str) -> None:
        """The last line, which stays."""
        sys.stderr.write(("\r\033[K" if self.tty else "") + f"md.py: {text}\n")

    def _write(self, line: str, always: bool = False) -> None:
        if self.tty:
            sys.stderr.write("\r\033[K" + line)
        elif always:
            sys.stderr.write(line + "\n")
        sys.stderr.flush()


FRAME_STEPS, FRAME_PS = 250, 0.5  # 250 steps of 2 fs
EQUILIBRATION_STEPS = 1000  # 2 ps, not written


def main() -> int:
    p = argparse.ArgumentParser(description="The NaCl box and a short MD run of it (md.dcd).")
    p.add_argument("--frames", type=int, default=20, help="frames to write, one per 0.5 ps (default 20)")
    p.add_argument("--platform", help="OpenMM's platform, such as CPU or Reference (default: its fastest)")
    args = p.parse_args()
    progress = Progress()
    progress.stage("the box: 1 M NaCl in 3 nm of TIP3P water")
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
    platform = [openmm.Platform.getPlatformByName(args.platform)] if args.platform else []
    simulation = app.Simulation(solution.topology, system, integrator, *platform)
    simulation.context.setPositions(solution.positions)
    progress.stage(f"minimising on OpenMM's {simulation.context.getPlatform().getName()} platform")
    simulation.minimizeEnergy()
    # The topology ionmbe-prepare reads, at the minimised positions: flexible
    # water, so that ParmEd keeps every bond's parameters; the same charges.
    minimised = simulation.context.getState(getPositions=True).getPositions()
    flexible = ff.createSystem(solution.topology, nonbondedMethod=app.PME, rigidWater=False)
    structure = parmed.openmm.load_topology(solution.topology, flexible, xyz=minimised)
    structure.save("box.prmtop", overwrite=True)
    structure.save("box.rst7", overwrite=True)
    progress.stage("box.prmtop and box.rst7 written; 2 ps of equilibration")
    simulation.context.setVelocitiesToTemperature(300 * unit.kelvin, SEED)
    simulation.step(EQUILIBRATION_STEPS)
    progress.stage(f"{args.frames * FRAME_PS:g} ps of MD, a frame every {FRAME_PS:g} ps into md.dcd")
    simulation.reporters.append(app.DCDReporter("md.dcd", FRAME_STEPS))
    for done in range(1, args.frames + 1):
        simulation.step(FRAME_STEPS)
        progress.frame(done, args.frames)
    progress.end(f"box.prmtop, box.rst7 and md.dcd ({args.frames} frame{'s' * (args.frames != 1)}) written")
    return 0


if __name__ == "__main__":
    sys.exit(main())

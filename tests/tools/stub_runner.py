"""ionmbe-psi4 with a stub engine in place of Psi4, as a command of its own
for the fault tests: `stub_runner.py [ionmbe-psi4 arguments]`. The stub is
set by $STUB_ENGINE, a JSON object (all keys optional):

    notes    a file where each job's tag and worker's process id are noted
             as the job starts ("TAG PID" a line)
    kill     tags whose worker kills itself with SIGKILL (as the kernel's
             out-of-memory killer does), before the engine starts
    block    tags at which the engine stops for good (until a signal ends it)
    hold     {tag: path}: the engine waits at the tag until the file path exists
    reject   {tag: message}: the engine prints a dump on standard output and
             raises ValidationError(message), as Psi4 does for a molecule it
             rejects
    check    a signal that the engine's check (while the jobs are read) sends
             this process

Energy: -(number of atoms) - 0.001 * (number of point charges) plus the
sum of the atoms' x coordinates times 0.001, so that moving an atom
changes it."""
import json
import os
import signal
import sys
import time

from ionmbe_tools.commands import psi4 as psi4_command


class ValidationError(Exception):
    pass


class StubEngine:
    def __init__(self, notes=None, kill=(), block=(), reject=None, check=None, hold=None):
        self.name = "Stub 0.2"
        self.notes, self.kill, self.block, self.hold = notes, set(kill), set(block), hold or {}
        self.reject, self.check_signal = reject or {}, check

    def check(self):
        if self.check_signal:
            os.kill(os.getpid(), getattr(signal, self.check_signal))
            time.sleep(5)  # the signal arrives meanwhile

    def start(self, scratch, threads=1, memory=None):
        pass

    def run(self, job):
        if self.notes:
            with open(self.notes, "a") as f:
                f.write(f"{job.tag} {os.getpid()}\n")
        if job.tag in self.kill:
            os.kill(os.getpid(), signal.SIGKILL)
        while job.tag in self.block:
            time.sleep(1)
        while job.tag in self.hold and not os.path.exists(self.hold[job.tag]):
            time.sleep(0.05)
        if job.tag in self.reject:
            print("\n\nc: [0]\nfc: [0.0]\nm: [1]\nfm: [1]")
            raise ValidationError(self.reject[job.tag])
        energy = -float(len(job.atoms)) - 0.001 * len(job.charges) + 0.001 * sum(a.x for a in job.atoms)
        return energy, 7

    def output(self, job):
        return f"stub output of {job.tag}\n"


if __name__ == "__main__":
    engine = StubEngine(**json.loads(os.environ.get("STUB_ENGINE", "{}")))
    sys.exit(psi4_command.main(sys.argv[1:], engine=engine))

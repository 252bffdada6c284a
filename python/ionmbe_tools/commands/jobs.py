"""ionmbe-jobs: answers the one question a batch script asks, which energy
jobs of filename.dat are done, as every tool of ionmbe decides it
(ionmbe_tools.joblist):

    ionmbe-jobs not-done [DIRECTORY]   # the tags of the jobs not done
    ionmbe-jobs done TAG [DIRECTORY]   # exit status 0 when TAG is done, 1 when not
    ionmbe-jobs not-done-among TAG...  # those of the TAGs (here) not done
    ionmbe-jobs fingerprint [DIRECTORY]  # the input fingerprint to mark a log with

`not-done` first writes the log of every job without atoms that has none.
"""
from __future__ import annotations

import sys

from .. import console, joblist
from ..program import FINGERPRINT, JOB_LIST

PROG = "ionmbe-jobs"
USAGE = f"usage: {PROG} not-done [DIRECTORY] | done TAG [DIRECTORY] | not-done-among TAG... | fingerprint [DIRECTORY]"
HELP = f"""{USAGE}

Which energy jobs of {JOB_LIST} are done, as every tool of ionmbe decides it:
  not-done [DIRECTORY]   print the tags of the jobs not done (after writing the
                         log of every job without atoms that has none)
  done TAG [DIRECTORY]   exit status 0 when the job TAG is done, 1 when not
  not-done-among TAG...  print those of the TAGs (in this directory) not done
  fingerprint [DIRECTORY]
                         print the input fingerprint of {FINGERPRINT}, the value of
                         the record " Input fingerprint: HEX" that ends a log (exit
                         status 2 when there is none: ionmbe has not sealed a job set)
  --help, --version      print this help or the version

{console.docs_line("docs/running-jobs.md")}"""


def answer(argv: list[str]) -> int:
    """The answer to the question of argv, or the usage and REFUSED."""
    where = argv[-1] if len(argv) == 2 else "."
    if argv[:1] == ["not-done"] and len(argv) <= 2:
        for tag in joblist.not_done(where, PROG):
            print(tag)
        return console.DONE
    if argv[:1] == ["done"] and len(argv) in (2, 3) and joblist.is_job_tag(argv[1]):
        return console.DONE if joblist.is_done(argv[2] if len(argv) == 3 else ".", argv[1]) else console.FAILED
    if argv[:1] == ["not-done-among"] and all(joblist.is_job_tag(t) for t in argv[1:]):
        fingerprint = joblist.read_fingerprint(".")
        for tag in argv[1:]:  # one process for a task's chunk
            if not joblist.is_done(".", tag, fingerprint):
                print(tag)
        return console.DONE
    if argv[:1] == ["fingerprint"] and len(argv) <= 2:
        print(joblist.sealed(where))
        return console.DONE
    print(USAGE, file=sys.stderr)
    return console.REFUSED


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv in (["--help"], ["-h"]):
        print(HELP)
        return console.DONE
    if argv == ["--version"]:
        print(f"{PROG} {console.VERSION}")
        return console.DONE
    return console.run_main(PROG, lambda: answer(argv))

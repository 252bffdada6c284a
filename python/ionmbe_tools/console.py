"""What every command of ionmbe's tools shares about talking to its user:
the refusal of an input, the one meaning of an exit status, one-line
messages, a status line, quiet imports of the field's libraries, and
writing a file atomically.

Exit status, the same for ionmbe and for every tool:

    0    everything asked for is done (also --help and --version)
    1    the work failed or is not done: a job or a run failed, a file could
         not be written, a job is not done (ionmbe-jobs done TAG)
    2    the command line is wrong, or an input was refused before any work
         started; the message names the option or the file and line
    130  interrupted (Ctrl-C, or SIGTERM as a batch system sends it); what
         was finished is kept
"""
from __future__ import annotations

import argparse
import contextlib
import importlib
import io
import logging
import os
import secrets
import shutil
import signal
import sys
import tempfile
import warnings
from collections.abc import Callable, Iterator
from typing import NoReturn, TextIO

from .version import VERSION

# The exit statuses (see above).
DONE, FAILED, REFUSED, INTERRUPTED = 0, 1, 2, 130


class Refused(Exception):
    """Input a tool does not understand; the message names file and line.
    A command ends on it with exit status REFUSED."""


class Failed(Exception):
    """Work that could not be done once begun (a file that cannot be
    written); the message names the file. A command ends on it with exit
    status FAILED."""


def find_ionmbe(command: str) -> str:
    """$IONMBE, else the ionmbe installed beside the command run (in bin/),
    else on PATH; Refused when there is none. command names the tool in
    the message."""
    setting = os.environ.get("IONMBE")
    if setting:
        if os.path.isfile(setting) and os.access(setting, os.X_OK):
            return os.path.abspath(setting)
        raise Refused(f"IONMBE={setting}: not an executable file")
    beside = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "ionmbe")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which("ionmbe")
    if found:
        return os.path.abspath(found)
    raise Refused(f"ionmbe is not installed beside {command} nor on PATH; set IONMBE")


def first_line_of(text: str) -> str:
    """The first line of a program's or a library's message, for a one-line
    diagnostic; empty when there is none."""
    return (text.strip().splitlines() or [""])[0]


def printable(text: str) -> str:
    """text as one line of plain ASCII: every byte of its UTF-8 (a byte of a
    file name that is not UTF-8 as it was) that is not a printable ASCII
    character, a control byte, a CR, a byte of a BOM or of any character
    beyond ASCII, written as \\xNN, so that no name from outside can move
    the cursor, end the line or pass for another text on a terminal."""
    data = text.encode("utf-8", errors="surrogateescape")
    return "".join(chr(b) if 0x20 <= b < 0x7F else f"\\x{b:02x}" for b in data)


def say(prog: str, message: str) -> None:
    """A one-line message of the command prog on stderr, its bytes made
    printable (see printable); dropped when stderr cannot take it (a full
    disk): the exit status still tells."""
    with contextlib.suppress(OSError):
        print(f"{prog}: {printable(message)}", file=sys.stderr, flush=True)


def interrupt_on_term() -> None:
    """Makes SIGTERM (kill, a batch system's scancel) end the command as
    Ctrl-C does: its cleanup runs and it exits with INTERRUPTED."""

    def interrupt(signum: int, frame: object) -> None:
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, interrupt)


def check_writable(directory: str, what: str) -> None:
    """Refuses a directory that does not take a new file (read-only, not
    ours), before any work starts: what says what would be written there."""
    try:
        fd, path = tempfile.mkstemp(dir=directory, prefix=".ionmbe-write-test-")
        os.close(fd)
        os.remove(path)
    except OSError as e:
        raise Refused(f"{directory}: cannot write {what} there ({e.strerror or e})")


class StatusLine:
    """A status line on a stream (stderr): rewritten in place on a terminal,
    a line of its own each time otherwise."""

    def __init__(self, stream: TextIO | None = None) -> None:
        self.stream = stream or sys.stderr
        self.tty, self.last = self.stream.isatty(), ""

    def _write(self, text: str) -> None:
        """A line that the stream cannot take (a full disk) is dropped: the
        work goes on."""
        with contextlib.suppress(OSError):
            self.stream.write(text)
            self.stream.flush()

    def show(self, line: str) -> None:
        line = printable(line)
        self._write(("\r\033[K" + line) if self.tty else line + "\n")
        self.last = line

    def note(self, message: str) -> None:
        """A line of its own, above the status line on a terminal."""
        self._write(("\r\033[K" if self.tty else "") + printable(message) + "\n" + self.tty * self.last)

    def finish(self) -> None:
        """Ends the status line on a terminal, so that what follows starts a line."""
        if self.tty and self.last:
            self._write("\n")


@contextlib.contextmanager
def quietly() -> Iterator[None]:
    """Imports and calls of the field's libraries (ParmEd, MDAnalysis) log
    and warn of their own dependencies and packaging, which is no concern of
    the user: both are silenced while it lasts."""
    logging.disable(logging.WARNING)
    # A reader that fails while it opens a file is cleaned up half-made, and
    # its clean-up fails again: the "Exception ignored in" tracebacks Python
    # prints of such errors, and the lines compiled readers print of them on
    # stderr, are silenced too. The errors that count are raised.
    unraisable, sys.unraisablehook = sys.unraisablehook, lambda _: None
    try:
        with warnings.catch_warnings(), contextlib.redirect_stderr(io.StringIO()):
            warnings.simplefilter("ignore")
            yield
    finally:
        sys.unraisablehook = unraisable
        logging.disable(logging.NOTSET)


def write_atomically(path: str, text: str | bytes) -> None:
    """Writes text (or bytes) to path through a new temporary file in the
    same directory, so that path holds either its old or its new text. The
    temporary file is created exclusively: a file or link planted under its
    name is never written through. An error names path, not the temporary
    file."""
    directory, name = os.path.split(path)
    while True:
        tmp = os.path.join(directory or ".", f".{name}.{secrets.token_hex(6)}.part")
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
        except OSError as e:
            raise OSError(e.errno, e.strerror, path) from None
    try:
        with open(fd, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException as e:  # also an interrupt: no temporary file is left
        with contextlib.suppress(OSError):
            os.remove(tmp)
        if isinstance(e, OSError):
            raise OSError(e.errno, e.strerror, path) from None
        raise


def docs_page(page: str) -> str | None:
    """The path of page (as the source tree names it: docs/prepare.md) where
    the tools run from: an installation's copy (CMake installs the docs into
    share/doc/ionmbe/ of the prefix, the tools into lib/ionmbe/python/), else
    the source tree's; None when neither holds it."""
    python = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    installed = os.path.join(python, os.pardir, os.pardir, os.pardir, "share", "doc", "ionmbe", page)
    tree = os.path.join(python, os.pardir, page)
    return next((os.path.normpath(p) for p in (installed, tree) if os.path.isfile(p)), None)


def docs_line(page: str) -> str:
    """The line of a command's --help that names its page of the docs
    (docs/prepare.md) where the reader has it."""
    found = docs_page(page)
    if found:
        return f"Documentation: {found}"
    return f"Documentation: {page} in share/doc/ionmbe/ where ionmbe is installed, or of its source tree."


def add_version(parser: argparse.ArgumentParser) -> None:
    """--version: the command's name and the version of the whole project."""
    parser.add_argument("--version", action="version", version=f"%(prog)s {VERSION}")


def command_path(name: str) -> str:
    """The path of the tools' command name: the command files lie beside
    this package, in the source tree (python/) as where CMake installs them
    (lib/ionmbe/python/ of the prefix, linked from bin/); else the command
    of that name on PATH."""
    beside = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), name)
    return beside if os.path.isfile(beside) else shutil.which(name) or beside


def run_command(prog: str, module: str) -> NoReturn:
    """Runs main() of the command prog from its module, which the command
    file names, and exits with its status. Ctrl-C is one line and exit
    status INTERRUPTED wherever it comes, also while the module imports the
    field's libraries, which takes seconds."""
    try:
        status = importlib.import_module(module).main()
    except KeyboardInterrupt:
        say(prog, "interrupted")
        status = INTERRUPTED
    sys.exit(status)


def run_main(prog: str, body: Callable[[], int], interrupted: str = "interrupted") -> int:
    """Runs body, the work of the command prog, and returns its exit
    status. The one ladder of every command: a refusal is one line and
    REFUSED, a failure one line and FAILED, Ctrl-C or SIGTERM the line
    interrupted and INTERRUPTED; a reader of standard output that went away
    (`| head`) ends the command quietly."""
    interrupt_on_term()
    try:
        return body()
    except Refused as e:
        say(prog, str(e))
        return REFUSED
    except Failed as e:
        say(prog, str(e))
        return FAILED
    except KeyboardInterrupt:
        say(prog, interrupted)
        return INTERRUPTED
    except BrokenPipeError:
        # Python would complain again when it flushes stdout at exit.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return DONE

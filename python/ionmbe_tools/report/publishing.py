"""Publishing the outputs of a report together or not at all: every file is
written into a hidden directory beside them first, and only when all are
written are they renamed into place, one after the other. A failure while
writing (a full disk) leaves the former outputs as they were and no
temporary file behind; an error names the file as asked for."""
from __future__ import annotations

import os
import shutil
import tempfile


def publish(out: str, files: dict[str, str | bytes]) -> list[str]:
    """Writes files (paths relative to out: report.json, figures/x.svg) into
    out; returns their paths in the order given."""
    os.makedirs(out, exist_ok=True)
    try:
        stage = tempfile.mkdtemp(dir=out, prefix=".ionmbe-report-")
    except OSError as e:
        raise OSError(e.errno, e.strerror, out) from None
    try:
        for name, content in files.items():
            staged = os.path.join(stage, name)
            try:
                os.makedirs(os.path.dirname(staged), exist_ok=True)
                with open(
                    staged,
                    "wb" if isinstance(content, bytes) else "w",
                    encoding=None if isinstance(content, bytes) else "utf-8",
                ) as f:
                    f.write(content)
            except OSError as e:
                raise OSError(e.errno, e.strerror, os.path.join(out, name)) from None
        written = []
        for name in files:
            target = os.path.join(out, name)
            try:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.replace(os.path.join(stage, name), target)
            except OSError as e:
                raise OSError(e.errno, e.strerror, target) from None
            written.append(target)
        return written
    finally:
        shutil.rmtree(stage, ignore_errors=True)

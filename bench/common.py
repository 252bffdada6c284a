"""What the benchmarks share: their common options (--seed, --dir, --keep,
--ionmbe), the ionmbe they run (a Release build in build-bench unless one
is given), and the working directory each makes and removes after, unless
--keep."""
from __future__ import annotations

import argparse
import contextlib
import os
import shutil
import subprocess
import tempfile
from collections.abc import Iterator

from ionmbe_testkit import ROOT


def add_options(p: argparse.ArgumentParser, what: str, seed: bool = True, keep: bool = True) -> None:
    """--seed S, --dir ROOT, --keep and --ionmbe PATH; what names what the
    benchmark makes in ROOT ("the cluster")."""
    if seed:
        p.add_argument("--seed", type=int, default=1, help="of what is placed at random (default 1)")
    p.add_argument("--dir", help=f"where {what} is made (default: a temporary directory)")
    if keep:
        p.add_argument("--keep", action="store_true", help=f"leave {what} there")
    p.add_argument("--ionmbe", help="the ionmbe to run (default: $IONMBE, else a Release build in build-bench)")


def build_ionmbe() -> str:
    """ionmbe built for the benchmarks: Release, without the tests."""
    build = os.environ.get("IONMBE_BENCH_BUILD", os.path.join(ROOT, "build-bench"))
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DIONMBE_TESTS=OFF"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "ionmbe"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "ionmbe")


def ionmbe_of(options: argparse.Namespace) -> str:
    """--ionmbe, else $IONMBE, else the benchmarks' own build."""
    return os.path.abspath(options.ionmbe or os.environ.get("IONMBE") or build_ionmbe())


@contextlib.contextmanager
def work_root(name: str, options: argparse.Namespace) -> Iterator[str]:
    """A new directory in --dir (or $TMPDIR) for the benchmark name, removed
    after, whatever ends it, unless --keep. A --dir that does not exist yet
    is made; one that cannot be is one line, not a traceback."""
    where = getattr(options, "dir", None)
    try:
        if where:
            os.makedirs(where, exist_ok=True)
        root = tempfile.mkdtemp(prefix=f"ionmbe-{name}-bench-", dir=where)
    except OSError as e:
        raise SystemExit(f"bench/{name}: --dir {where}: cannot make a directory there ({e.strerror or e})")
    try:
        yield root
    finally:
        if getattr(options, "keep", False):
            print(f"kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)

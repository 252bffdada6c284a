"""The engines that compute a job, and what the runner needs of one."""
from __future__ import annotations

from typing import Protocol

from ..jobfile import Job


class Engine(Protocol):
    """What the runner needs of an engine (engines.psi4.Psi4Engine; the
    tests' stubs). check() (optional) refuses before any job runs, and
    problems(job) (optional) names why a job cannot be computed."""

    name: str

    def start(self, scratch: str, threads: int = 1, memory: int | None = None) -> None:
        ...

    def run(self, job: Job) -> tuple[float, int]:
        ...

    def output(self, job: Job) -> str:
        ...

"""The statistics of a study over frames: the mean, the spread and an error
bar that holds for correlated frames. Frames of a trajectory a fraction of
a picosecond apart are not independent: the standard error of the mean is
std/√n only for independent samples, and √g times that for a series of
statistical inefficiency g (the number of frames per independent sample).
g is estimated with pymbar's statisticalInefficiency, the field's estimator
(Chodera et al., JCTC 3, 26 (2007))."""
from __future__ import annotations

import math
import statistics

# Below this many independent samples the error bar means little.
FEW_INDEPENDENT = 5


def inefficiency(values: list[float]) -> float | None:
    """The statistical inefficiency g ≥ 1 of the series; 1 for a series
    without spread; None for fewer than two values."""
    if len(values) < 2:
        return None
    if len(set(values)) == 1:
        return 1.0
    from pymbar import timeseries

    return max(1.0, float(timeseries.statisticalInefficiency(values)))


def describe(values: list[float], g: float | None = None) -> dict:
    """mean, std (n − 1), n, g, n_effective (n/g), sem (std √(g/n)) and
    sem_independent (std/√n), taken exactly (statistics), so that identical
    values have no spread. g: the series' inefficiency, else estimated."""
    n = len(values)
    mean = statistics.fmean(values) if len(set(values)) > 1 else values[0]
    std = statistics.stdev(values) if n > 1 else None
    g = inefficiency(values) if g is None and n > 1 else g
    independent = None if std is None else std / math.sqrt(n)
    return {
        "mean": mean,
        "std": std,
        "n": n,
        "g": g,
        "n_effective": None if g is None else n / g,
        "sem": None if independent is None or g is None else independent * math.sqrt(g),
        "sem_independent": independent,
    }


def running_mean(values: list[float]) -> list[dict]:
    """After each frame: the statistics of the frames so far, their error
    bar with the inefficiency of the whole series (a prefix of a few frames
    cannot estimate its own)."""
    g = inefficiency(values)
    return [describe(values[: n + 1], g if n else None) for n in range(len(values))]


def block_averages(values: list[float], fewest_blocks: int = 4) -> dict:
    """The standard error of the mean from block averages: the frames cut
    into blocks of b consecutive frames (b = 1 to 10, then longer by half each time; the frames beyond
    the last whole block left out), the spread of the block means over
    √(blocks). Once blocks are longer than the series' correlation, it
    levels off at the error bar of correlated frames."""
    longest = len(values) // fewest_blocks
    lengths = sorted(
        set(range(1, min(longest, 10) + 1)) | {int(10 * 1.5**k) for k in range(40) if 10 * 1.5**k <= longest}
    )
    sizes, sems = [], []
    for b in lengths:
        count = len(values) // b
        means = [statistics.fmean(values[k * b : (k + 1) * b]) for k in range(count)]
        sizes.append(b)
        sems.append(statistics.stdev(means) / math.sqrt(count) if len(set(means)) > 1 else 0.0)
    return {"block_frames": sizes, "sem": sems}

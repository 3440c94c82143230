"""Runs one fixed set of calls of all eight functions with two builds of the
module, under every vector path this CPU runs, and compares the results bit
for bit (make wheel-check: the development build against the installed wheel).

    python tools/compare_builds.py OUT NAME=PYTHON NAME=PYTHON

Each interpreter imports the module installed beside it, runs the calls once
per KELVOR_NATIVE_ISA value and saves every returned array (np.save) and the
repr of every other value under OUT/<build>/<path>/. Two results agree when
their shapes, dtypes and bytes are equal, except that a NaN matches any NaN
(where NaN appears is part of a result, its sign and payload are not). Exits
non-zero if any build, path or call differs.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
DATA = HERE.parent / "examples" / "data"


def _co2() -> np.ndarray:
    column = np.genfromtxt(DATA / "mauna_loa_co2_weekly.csv", delimiter=",", names=True)["co2"]
    missing = np.isnan(column)
    column[missing] = np.interp(np.flatnonzero(missing), np.flatnonzero(~missing),
                                column[~missing])
    return column


def _weather() -> np.ndarray:
    table = np.genfromtxt(DATA / "seattle_weather_daily.csv", delimiter=",", names=True,
                          dtype=None, encoding="utf-8")
    channels = np.column_stack([table[name].astype(float)
                                for name in ("temp_max", "temp_min", "precipitation", "wind")])
    return channels / channels.std(axis=0)


def calls() -> dict[str, object]:
    """The fixed calls, by name: the real series of the demo and seeded
    synthetic ones, sized so that each vector kernel runs (fast SSA and MSSA,
    diagonal averaging, the radix-2 and the direct transform) and NaN enters
    where a function lets it through."""
    import _kelvor_native as kn

    co2 = _co2()
    weather = _weather()
    rng = np.random.default_rng(20261215)
    t = np.arange(6000)
    noisy = np.sin(2 * np.pi * t / 37.0) + 0.01 * t + rng.standard_normal(t.size)
    with_nan = noisy.copy()
    with_nan[[10, 999, 4321]] = np.nan
    hann = np.hanning(262)[1:-1]
    odd_window = np.hanning(192)[1:-1]
    Z = kn.gabor_stft_rfft(noisy, 260, 32, 512, hann)
    Z_direct = kn.gabor_stft_rfft(noisy, 190, 25, 300, odd_window)
    log_amp = np.log1p(np.abs(Z).astype(np.float32))
    mu = np.float32([0.0, 0.0, log_amp.mean()])
    sigma = np.float32([1.0, 1.0 / (Z.shape[1] - 1), log_amp.std()])
    centroids = np.float32([[0.5, 0.0, 0.0], [0.5, 14.0, 1.0], [0.5, 100.0, 0.0]])
    return {
        "ma_co2": kn.ma_baseline_decompose(co2, 52, season_period=52),
        "ma_nan": kn.ma_baseline_decompose(with_nan, 25, season_period=37),
        "std_detect": kn.std_decompose(np.diff(co2)),
        "std_co2": kn.std_decompose(co2, period=52),
        "stdr_co2": kn.std_decompose(co2, period=52, variant="STDR"),
        "ssa_exact": kn.ssa_decompose(co2, 104, 6, primary_period=52),
        "ssa_fast": kn.ssa_decompose(noisy, 400, 6, speed_mode="fast", primary_period=37.0),
        "ssa_fast_threshold": kn.ssa_decompose(co2, 157, 5, speed_mode="fast",
                                               trend_freq_threshold=0.005, seed=7),
        "mssa_exact": kn.mssa_decompose(weather, 365, 5, primary_period=365.25),
        "mssa_fast": kn.mssa_decompose(weather, 365, 5, speed_mode="fast",
                                       primary_period=365.25),
        "vmd_co2": kn.vmd_decompose(co2[:1000], 2000.0, 0.0, 4, 1, 1, 1e-7),
        "vmd_random_init": kn.vmd_decompose(noisy[:2001], 500.0, 0.1, 3, 0, 2, 1e-6, seed=3),
        "stft_radix2": Z,
        "stft_direct": Z_direct,
        "stft_nan": kn.gabor_stft_rfft(with_nan, 260, 32, 512, hann),
        "istft_radix2": kn.gabor_istft_rfft(Z, 260, 32, 512, hann, noisy.size),
        "istft_direct": kn.gabor_istft_rfft(Z_direct, 190, 25, 300, odd_window, noisy.size),
        "cluster": kn.gabor_cluster_decompose(noisy, centroids, mu, sigma, 260, 32, 512, hann,
                                              use_log_amp=True, max_clusters=2,
                                              trend_freq_thr=-1.0),
    }


def _flatten(prefix: str, value: object, arrays: dict[str, np.ndarray],
             others: list[str]) -> None:
    if isinstance(value, dict):
        for key, item in value.items():
            _flatten(f"{prefix}.{key}", item, arrays, others)
    elif isinstance(value, np.ndarray):
        arrays[prefix] = value
    else:
        # repr of a float round-trips its bits; lists of floats likewise.
        others.append(f"{prefix} = {value!r}")


def write(out: Path) -> None:
    import _kelvor_native as kn

    out.mkdir(parents=True, exist_ok=True)
    arrays: dict[str, np.ndarray] = {}
    others: list[str] = []
    results = calls()
    for name, result in results.items():
        _flatten(name, result, arrays, others)
    (out / "calls.txt").write_text("\n".join(results) + "\n")
    for key, array in arrays.items():
        np.save(out / f"{key}.npy", array)
    (out / "values.txt").write_text("\n".join(others) + "\n")
    (out / "module.txt").write_text(f"{kn.__file__}\nnumpy {np.__version__}\n")


def _same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    if a.dtype.kind in "fc":
        # Compare the real and imaginary parts as floats' bytes, NaN matching NaN.
        a_parts = a.view(a.real.dtype).reshape(-1) if a.dtype.kind == "c" else a.reshape(-1)
        b_parts = b.view(b.real.dtype).reshape(-1) if b.dtype.kind == "c" else b.reshape(-1)
        a_nan, b_nan = np.isnan(a_parts), np.isnan(b_parts)
        if not np.array_equal(a_nan, b_nan):
            return False
        return a_parts[~a_nan].tobytes() == b_parts[~b_nan].tobytes()
    return a.tobytes() == b.tobytes()


def compare(first: Path, second: Path) -> tuple[list[str], int, int]:
    """The keys that differ, the number of arrays and of bytes compared."""
    differ = []
    names = sorted(path.name for path in first.glob("*.npy"))
    if names != sorted(path.name for path in second.glob("*.npy")):
        differ.append("the set of returned arrays")
    size = 0
    for name in names:
        a = np.load(first / name)
        b = np.load(second / name) if (second / name).exists() else None
        size += a.nbytes
        if b is None or not _same_bits(a, b):
            differ.append(name.removesuffix(".npy"))
    a_values = (first / "values.txt").read_text().splitlines()
    b_values = (second / "values.txt").read_text().splitlines()
    differ += [line for line, other in zip(a_values, b_values) if line != other]
    if len(a_values) != len(b_values):
        differ.append("the set of returned values")
    return differ, len(names), size


def main(out: Path, builds: dict[str, str]) -> int:
    sys.path.insert(0, str(HERE))
    import numerics_programs

    listed = numerics_programs.vector_paths()
    paths = [name for name, _, runs in listed if runs]
    for build, python in builds.items():
        for path in paths:
            # One BLAS thread: NumPy's SVD may split its sums differently
            # with another thread count, and the load would only slow it.
            env = dict(os.environ, KELVOR_NATIVE_ISA=path, OPENBLAS_NUM_THREADS="1",
                       OMP_NUM_THREADS="1")
            subprocess.run([python, __file__, "--write", str(out / build / path)],
                           check=True, env=env)
        module, numpy_version = (out / build / paths[0] / "module.txt").read_text().splitlines()
        print(f"{build}: {module} ({numpy_version})")
    names = list(builds)
    n_calls = len((out / names[0] / paths[0] / "calls.txt").read_text().split())
    pairs = [(f"KELVOR_NATIVE_ISA={path}: {names[0]} and {other}",
              out / names[0] / path, out / other / path)
             for path in paths for other in names[1:]]
    pairs += [(f"{names[0]}: KELVOR_NATIVE_ISA={paths[0]} and {path}",
               out / names[0] / paths[0], out / names[0] / path) for path in paths[1:]]
    failed = False
    for label, first, second in pairs:
        differ, arrays, size = compare(first, second)
        verdict = "identical" if not differ else "DIFFER: " + ", ".join(differ)
        print(f"{label}, {n_calls} calls, {arrays} arrays, {size:,} bytes: {verdict}")
        failed |= bool(differ)
    skipped = [name for name, _, runs in listed if not runs]
    if skipped:
        print(f"not run, this CPU lacks them: {', '.join(skipped)}")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--write"]:
        write(Path(sys.argv[2]))
    else:
        sys.exit(main(Path(sys.argv[1]), dict(arg.split("=", 1) for arg in sys.argv[2:])))

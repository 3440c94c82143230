"""The screened dominant-frequency search against the direct sum at every bin,
compared bit for bit (frequency and power), and the screening transform's
moduli against NumPy within their stated bound, through a small C++ program
(tests/cpp/spectrum_probe.cpp) that runs the numerics on the same series."""

from __future__ import annotations

import struct
import subprocess

import numpy as np
import pytest

from references import bits


def _series() -> dict[str, tuple[np.ndarray, float]]:
    rng = np.random.default_rng(20261216)
    cases: dict[str, tuple[np.ndarray, float]] = {}
    for n in (4, 5, 7, 8, 31, 64, 97, 127, 128, 1000, 1009, 1024, 4096, 4099, 10007, 16384, 100_000):
        cases[f"random-{n}"] = (rng.standard_normal(n), 1.0)
    t = np.arange(64)
    cases["tone-on-bin"] = (np.cos(2 * np.pi * 5 * t / 64), 1.0)
    t = np.arange(1001)
    cases["tone-between-bins"] = (np.sin(2 * np.pi * 37.5 * t / 1001) + 0.01 * rng.standard_normal(1001), 1.0)
    t = np.arange(2000)
    # Equal amplitudes: the powers agree in exact arithmetic and differ, if at
    # all, in the last bits of the direct sums.
    cases["two-tones-tied"] = (np.cos(2 * np.pi * 100 * t / 2000) + np.cos(2 * np.pi * 300 * t / 2000), 1.0)
    cases["two-tones-near-tie"] = (np.cos(2 * np.pi * 100 * t / 2000)
                                   + (1 + 2.0 ** -45) * np.cos(2 * np.pi * 300 * t / 2000), 1.0)
    cases["sine-pair-tied"] = (np.sin(2 * np.pi * 7 * t / 2000) - np.sin(2 * np.pi * 9 * t / 2000), 1.0)
    t = np.arange(3000)
    cases["large-mean-small-tone"] = (1e6 + 1e-3 * np.sin(2 * np.pi * t / 25), 1.0)
    cases["constant"] = (np.full(300, 3.3), 1.0)
    cases["all-zero"] = (np.zeros(50), 2.0)
    cases["signed-zeros"] = (np.array([0.0, -0.0] * 40), 1.0)
    cases["impulse"] = (np.r_[1.0, np.zeros(299)], 1.0)
    cases["alternating"] = (np.array([1.0, -1.0, 1.0, -1.0]), 1.0)
    cases["subnormal"] = (5e-324 * rng.integers(-3, 4, 200).astype(float), 1.0)
    cases["huge"] = (1e300 * rng.standard_normal(200), 1.0)
    cases["some-subnormal"] = (np.where(rng.random(500) < 0.5, 1e-310, rng.standard_normal(500)), 1.0)
    cases["nan"] = (np.r_[rng.standard_normal(100), np.nan, rng.standard_normal(50)], 1.0)
    cases["inf"] = (np.r_[rng.standard_normal(100), np.inf, rng.standard_normal(50)], 1.0)
    cases["minus-inf-first"] = (np.r_[-np.inf, rng.standard_normal(150)], 1.0)
    cases["inf-and-nan"] = (np.r_[np.inf, rng.standard_normal(20), np.nan], 1.0)
    noise = rng.standard_normal(300)
    for label, fs in (("zero", 0.0), ("negative", -1.0), ("nan", np.nan), ("inf", np.inf), ("scaled", 2.5)):
        cases[f"fs-{label}"] = (noise, fs)
    for n in (0, 1, 2, 3):
        cases[f"short-{n}"] = (np.ones(n), 1.0)
    return cases


CASES = _series()


def probe(program, mode: str, series: list[tuple[np.ndarray, float]]) -> list[list[float]]:
    stream = b"".join(struct.pack("=Qd", len(x), fs) + np.ascontiguousarray(x, np.float64).tobytes()
                      for x, fs in series)
    done = subprocess.run([str(program), mode], input=stream, capture_output=True, check=True)
    lines = done.stdout.decode().splitlines()
    assert len(lines) == len(series)
    return [[float.fromhex(v) for v in line.split()] for line in lines]


@pytest.fixture(scope="module")
def program(cpp_target):
    return cpp_target("spectrum_probe")


@pytest.fixture(scope="module")
def results(program) -> dict[str, list[float]]:
    return dict(zip(CASES, probe(program, "pair", list(CASES.values()))))


@pytest.mark.parametrize("name", list(CASES))
def test_screened_search_matches_direct_sum_bit_for_bit(results, name):
    screened, direct = results[name][:2], results[name][2:]
    assert [bits(v) for v in screened] == [bits(v) for v in direct], (screened, direct)


@pytest.mark.parametrize("name, expected", [
    ("short-3", [0.0, 0.0]),
    ("fs-zero", [0.0, 0.0]),
    ("fs-negative", [0.0, 0.0]),
    ("nan", [0.0, -1.0]),
    ("inf-and-nan", [0.0, -1.0]),
    ("all-zero", [2.0 / 50, 0.0]),
    ("alternating", [0.5, 16.0]),
])
def test_fixed_answers(results, name, expected):
    assert [bits(v) for v in results[name][:2]] == [bits(v) for v in expected]


def test_tone_is_found_at_its_bin(results):
    frequency, power = results["tone-on-bin"][:2]
    assert frequency == 5 / 64
    assert power == pytest.approx(1024.0)


@pytest.mark.parametrize("n", [4, 5, 6, 7, 8, 9, 100, 101, 1024, 3000, 4099, 65536, 100_001])
def test_screening_moduli_lie_within_their_bound(program, n):
    """A wrong sign or index in the transform would move moduli by far more
    than the bound; NumPy's own error is orders of magnitude below it."""
    rng = np.random.default_rng(n)
    t = np.arange(n)
    x = rng.standard_normal(n) + 3.0 * np.cos(2 * np.pi * 0.1 * t) + 2.0
    error, *moduli = probe(program, "moduli", [(x, 1.0)])[0]
    reference = np.abs(np.fft.rfft(x))
    assert len(moduli) == n // 2 + 1
    slack = error + 2.0 ** -51 * np.asarray(moduli)
    assert np.all(np.abs(np.asarray(moduli) - reference) <= slack)
    # and the bound is not vacuous: far below the spectrum's scale
    assert error < 1e-9 * np.linalg.norm(x) * np.sqrt(n)

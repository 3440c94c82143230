"""Slow, obviously correct references that several test files share, and the
helpers of the tests that run the module in child processes."""

from __future__ import annotations

import math
import os
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np


class MT19937:
    """Reference Mersenne Twister: init_genrand seeding, 32-bit outputs."""

    def __init__(self, seed: int):
        self.state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            prev = self.state[-1]
            self.state.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def __call__(self) -> int:
        if self.index == 624:
            mt = self.state
            for i in range(624):
                y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return y ^ (y >> 18)


class NormalSource:
    """Uniforms from two outputs, normals by the polar method with one cached value."""

    def __init__(self, seed: int):
        self.engine = MT19937(seed)
        self.cached = None

    def uniform(self) -> float:
        a, b = float(self.engine()), float(self.engine())
        return min((a + b * 4294967296.0) / 18446744073709551616.0, 0.9999999999999999)

    def normal(self) -> float:
        if self.cached is not None:
            value, self.cached = self.cached, None
            return value
        while True:
            g = 2.0 * self.uniform() - 1.0
            h = 2.0 * self.uniform() - 1.0
            s = g * g + h * h
            if s <= 1.0 and s != 0.0:
                break
        f = math.sqrt((math.log(s) * -2.0) / s)
        self.cached = g * f
        return h * f


def mt19937_uniforms(seed: int, count: int) -> np.ndarray:
    """`count` uniform draws of NormalSource(seed), in order."""
    source = NormalSource(seed)
    return np.array([source.uniform() for _ in range(count)])


# --- comparing bits ---------------------------------------------------------


def bits(obj):
    """A value that compares equal exactly when two results have the same bits:
    arrays by dtype, shape and bytes, floats by their 8 bytes (so -0.0 differs
    from 0.0 and NaN payloads count), containers element by element."""
    if isinstance(obj, np.ndarray):
        return ("array", obj.dtype.str, obj.shape, obj.tobytes())
    if isinstance(obj, dict):
        return ("dict", [(k, bits(v)) for k, v in obj.items()])
    if isinstance(obj, (list, tuple)):
        return (type(obj).__name__, [bits(v) for v in obj])
    if isinstance(obj, float):
        return ("float", struct.pack("=d", obj))
    return (type(obj).__name__, repr(obj))


# --- sums in the order the kernels add ----------------------------------------


def prefix_sums(values) -> np.ndarray:
    """0.0, v[0], v[0] + v[1], ...: every running sum in index order, started
    from 0.0 as the kernels start theirs. cumsum adds strictly left to right;
    the leading 0.0 turns a first -0.0 into +0.0, as 0.0 + -0.0 does."""
    values = values if isinstance(values, np.ndarray) else np.fromiter(values, dtype=float)
    return np.cumsum(np.concatenate([[0.0], values]))


def sequential_sum(values) -> float:
    """((0.0 + v[0]) + v[1]) + ... in index order: the last running sum."""
    return float(prefix_sums(values)[-1])


# --- input layouts --------------------------------------------------------------


def unaligned(a: np.ndarray) -> np.ndarray:
    """The same values in a C-contiguous view at an odd byte offset into a
    buffer, so that no element is aligned for its type."""
    buf = bytearray(a.nbytes + 1)
    view = np.frombuffer(buf, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape)
    view[...] = a
    assert view.flags.c_contiguous and (a.size == 0 or not view.flags.aligned)
    return view


# --- synthetic series -------------------------------------------------------------


def seasonal_series(n: int, period: float = 12, slope: float = 0.05, amplitude: float = 2.0,
                    noise: float = 0.0, seed: int = 0, second_period: float | None = None) -> np.ndarray:
    """slope * t + amplitude * sin(2 pi t / period) [+ sin(2 pi t / second_period)]
    + noise * N(0, 1) drawn from default_rng(seed), added in that order."""
    t = np.arange(n, dtype=float)
    y = slope * t + amplitude * np.sin(2 * np.pi * t / period)
    if second_period is not None:
        y = y + np.sin(2 * np.pi * t / second_period)
    return y + noise * np.random.default_rng(seed).standard_normal(n)


def seasonal_channels(n: int = 120, period: int = 12, channels: int = 3, seed: int = 0) -> np.ndarray:
    """A shared trend and a seasonal cycle with per-channel scale and phase, plus noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    columns = [(1 + ch) * 0.05 * t + (3 - ch) * np.sin(2 * np.pi * t / period + ch)
               + 0.1 * rng.standard_normal(n) for ch in range(channels)]
    return np.column_stack(columns)


# --- singular spectrum analysis in plain NumPy --------------------------------------


def hankel(y: np.ndarray, window: int) -> np.ndarray:
    """The window x (n - window + 1) trajectory matrix: element (i, j) = y[i + j]."""
    k = len(y) - window + 1
    return np.array([y[i:i + k] for i in range(window)])


def anti_diagonal_means(matrix: np.ndarray) -> np.ndarray:
    """Mean of each anti-diagonal i + j = t, for t = 0 .. rows + cols - 2."""
    flipped = matrix[::-1]
    return np.array([flipped.diagonal(t).mean()
                     for t in range(-matrix.shape[0] + 1, matrix.shape[1])])


# --- child processes ------------------------------------------------------------


def under_address_sanitizer() -> bool:
    """ASan reserves terabytes of shadow address space and adds shadow memory,
    redzones and quarantine to RSS: address-space limits and RSS measurements
    mean nothing under it."""
    return "libasan" in Path("/proc/self/maps").read_text()


def run_child(script: str, timeout: float = 300) -> subprocess.CompletedProcess:
    """Runs the script in a fresh interpreter with a single BLAS thread: its
    thread stacks would eat into an address-space limit, and its per-thread
    buffers would add to every peak."""
    env = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, timeout=timeout, env={**os.environ, **env})

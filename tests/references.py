"""Slow, obviously correct references that several test files share."""

from __future__ import annotations

import math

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


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    """Equal dtype, shape and bit patterns: NaN equals NaN, 0.0 differs from -0.0."""
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()

"""The screened dominant-frequency search against the direct sum at every bin,
compared bit for bit (frequency and power), and the screening transform's
moduli against NumPy within their stated bound, through a small C++ program
(tests/cpp/spectrum_probe.cpp) that runs the numerics on the same series.
Series too long for the direct sum at every bin (n^2/2 sine-cosine pairs)
are checked against the direct sums of the bins that could hold the maximum."""

from __future__ import annotations

import math
import struct
import subprocess

import numpy as np
import pytest

from references import bits

# One test process for the module, so that the direct sums are computed once.
pytestmark = pytest.mark.xdist_group("dominant-frequency")

# The doubles nearest 2 pi and pi, as the numerics write them.
TWO_PI = 6.283185307179586
PI = 3.141592653589793


def _series() -> dict[str, tuple[np.ndarray, float]]:
    rng = np.random.default_rng(20261216)
    cases: dict[str, tuple[np.ndarray, float]] = {}
    for n in (4, 5, 7, 8, 14, 31, 64, 97, 127, 128, 1000, 1009, 1024, 2310, 3782, 4096, 4099, 4402, 10007, 16384,
              34_034, 100_000):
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
    # Mostly zeros: the direct sums run over the nonzero samples alone.
    cases["impulse-late"] = (np.r_[np.zeros(1234), -2.5, np.zeros(765)], 1.0)
    cases["two-impulses"] = (np.r_[np.zeros(100), 1.0, np.zeros(899), 1.0, np.zeros(1000)], 1.0)
    events = np.where(rng.random(4000) < 0.05, rng.exponential(3.0, 4000), 0.0)
    events[rng.random(4000) < 0.5] *= -0.0
    cases["sparse-events-signed-zeros"] = (events, 1.0)
    cases["alternating"] = (np.array([1.0, -1.0, 1.0, -1.0]), 1.0)
    cases["subnormal"] = (5e-324 * rng.integers(-3, 4, 200).astype(float), 1.0)
    cases["huge"] = (1e300 * rng.standard_normal(200), 1.0)
    cases["some-subnormal"] = (np.where(rng.random(500) < 0.5, 1e-310, rng.standard_normal(500)), 1.0)
    cases["nan"] = (np.r_[rng.standard_normal(100), np.nan, rng.standard_normal(50)], 1.0)
    cases["inf"] = (np.r_[rng.standard_normal(100), np.inf, rng.standard_normal(50)], 1.0)
    cases["minus-inf-first"] = (np.r_[-np.inf, rng.standard_normal(150)], 1.0)
    cases["inf-and-nan"] = (np.r_[np.inf, rng.standard_normal(20), np.nan], 1.0)
    # Infinite samples: the answer follows from their terms' signs alone,
    # unless the finite samples before the first one overflow on their own.
    for label, spots in (("one-late", {400: np.inf}), ("second", {1: -np.inf}),
                         ("pair-same-sign", {10: np.inf, 250: np.inf}),
                         ("pair-opposite", {10: np.inf, 11: -np.inf}),
                         ("quarter-apart", {100: np.inf, 225: np.inf}),
                         ("many-random", {int(t): float(np.sign(rng.standard_normal())) * np.inf
                                          for t in rng.integers(1, 500, 12)})):
        x = rng.standard_normal(500)
        for t, v in spots.items():
            x[t] = v
        cases[f"inf-{label}"] = (x, 1.0)
    cases["inf-all-but-first"] = (np.r_[1.0, np.full(99, np.inf)], 1.0)
    cases["inf-after-overflowing-prefix"] = (np.r_[1.7e308 * np.cos(np.arange(60)), np.inf,
                                                   rng.standard_normal(40)], 1.0)
    # Extreme magnitudes, screened scaled by a power of two.
    t = np.arange(1200)
    sine = np.sin(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(1200)
    for scale in (1e-125, 2.0 ** -530, 2.0 ** -560, 2.0 ** -1000, 1e150, 1e300):
        cases[f"sine-times-{scale:.0e}"] = (sine * scale, 1.0)
    # Peak powers on both sides of the overflow threshold: X[k] ~ 600 a.
    amplitude = 2.0 ** 512 / 600
    cases["tones-straddling-overflow"] = (amplitude * (np.cos(2 * np.pi * 100 * t / 1200) * 0.999999
                                                      + np.cos(2 * np.pi * 300 * t / 1200) * 1.000001
                                                      + np.cos(2 * np.pi * 50 * t / 1200)), 1.0)
    cases["tones-straddling-underflow"] = (2.0 ** -530 / 600 * (np.cos(2 * np.pi * 100 * t / 1200)
                                                                + 2.0 ** -4 * np.cos(2 * np.pi * 7 * t / 1200)), 1.0)
    cases["sum-above-largest-double"] = (1e307 * rng.standard_normal(400), 1.0)
    cases["huge-and-tiny-samples"] = (np.where(rng.random(500) < 0.5, 1e-300, 1e300 * rng.standard_normal(500)), 1.0)
    noise = rng.standard_normal(300)
    for label, fs in (("zero", 0.0), ("negative", -1.0), ("nan", np.nan), ("inf", np.inf), ("scaled", 2.5)):
        cases[f"fs-{label}"] = (noise, fs)
    for n in (0, 1, 2, 3):
        cases[f"short-{n}"] = (np.ones(n), 1.0)
    t = np.arange(1_000_003)
    cases["tone-in-noise-1000003"] = (np.cos(2 * np.pi * 0.1234567 * t)
                                      + 0.5 * np.random.default_rng(3).standard_normal(t.size), 1.0)
    return cases


# Up to this length every bin is summed directly (n^2/2 sine-cosine pairs:
# seconds at 10^4, minutes at 10^5). Longer series are checked against the
# direct sums of every bin that could hold the maximum, which settles the
# same answer bit for bit.
DIRECT_LIMIT = 5_000
ALL_CASES = _series()
CASES = {name: case for name, case in ALL_CASES.items() if len(case[0]) <= DIRECT_LIMIT}
LONG_CASES = {name: case for name, case in ALL_CASES.items() if len(case[0]) > DIRECT_LIMIT}


def probe(program, mode: str, series: list[tuple[np.ndarray, float]],
          bins: list[list[int]] | None = None) -> list[list[float]]:
    """One line of values per series; with `bins`, the bins whose direct power
    the probe prints after each series' screened answer."""
    def record(i: int, x: np.ndarray, fs: float) -> bytes:
        listed = b"" if bins is None else struct.pack(f"=Q{len(bins[i])}Q", len(bins[i]), *bins[i])
        return struct.pack("=Qd", len(x), fs) + np.ascontiguousarray(x, np.float64).tobytes() + listed

    stream = b"".join(record(i, x, fs) for i, (x, fs) in enumerate(series))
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


# NumPy's rfft gives each |X[k]|^2 to a relative 1e-13 or so, and the direct
# sum's own error bound (dominant_frequency.cpp) comes to a relative 1e-7 at
# most on these series' peaks: a bin whose rfft power is below (1 - 1e-6)
# times the largest one can neither reach nor tie the largest direct power.
rival_margin = 1e-6


@pytest.mark.parametrize("name", list(LONG_CASES))
def test_long_series_answer_is_the_first_direct_maximum_among_rivals(program, name):
    x, fs = LONG_CASES[name]
    n = len(x)
    power = np.abs(np.fft.rfft(x)[1:n // 2 + 1]) ** 2
    rivals = [int(k) + 1 for k in np.flatnonzero(power >= power.max() * (1 - rival_margin))]
    screened_frequency, screened_power, *direct = probe(program, "bins", [(x, fs)], [rivals])[0]
    # Ascending bins and a strict comparison: the first maximum wins.
    best = max(range(len(rivals)), key=lambda i: (direct[i], -i))
    expected = [(rivals[best] * fs) / n, direct[best]]
    assert bits([screened_frequency, screened_power]) == bits(expected)


def _infinite_patterns(rng, n: int) -> np.ndarray:
    """One to four infinite samples of random signs among finite ones, the
    finite ones ordinary or large enough to overflow their own partial sums."""
    x = np.clip(rng.standard_normal(n), -1.0, 1.0) * rng.choice([1.0, 1e300, 1.7e308])
    count = int(rng.integers(1, min(n, 5)))
    x[rng.choice(n, count, replace=False)] = rng.choice([np.inf, -np.inf], count)
    return x


def _extreme_magnitudes(rng, n: int) -> np.ndarray:
    """A tone in noise at a random power-of-two scale from the subnormal
    range to the largest doubles, now and then beside samples of another scale."""
    t = np.arange(n)
    x = np.cos(2 * np.pi * rng.integers(1, n // 2 + 1) * t / n) + rng.standard_normal(n) * rng.choice([0.0, 0.1, 1.0])
    x = np.ldexp(x / 2, int(rng.integers(-1070, 1024)))
    if rng.random() < 0.3:
        mixed = rng.random(n) < 0.2
        x[mixed] = np.ldexp(rng.standard_normal(mixed.sum()), int(rng.integers(-1070, 1000)))
    return x


@pytest.mark.parametrize("kind", [_infinite_patterns, _extreme_magnitudes])
@pytest.mark.parametrize("n", [4, 5, 8, 13, 24, 64, 101, 256])
def test_random_extreme_series_match_direct_sum_bit_for_bit(program, kind, n):
    rng = np.random.default_rng([n, len(kind.__name__)])
    series = [(kind(rng, n), 1.0) for _ in range(150)]
    for x, line in zip(series, probe(program, "pair", series)):
        assert bits(line[:2]) == bits(line[2:]), (x[0], line)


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


@pytest.mark.parametrize("n", [4, 5, 6, 7, 8, 9, 100, 101, 1024, 3000, 3782, 4099, 16_875, 34_034, 65536, 100_001,
                               10**6])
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


# --- the screening transform, operation for operation -------------------------------


def sincos(theta: float) -> tuple[float, float]:
    """The system library's sine and cosine, as the numerics' sincos gives them."""
    return math.sin(theta), math.cos(theta)


def twiddle_tables(m: int) -> np.ndarray:
    """w[j] = e^(-2 pi i j / m): sincos for j <= m/8, the rest by exact swaps and
    signs; then the stage of half-size h reads w[j * m / (2h)] at offset h - 1."""
    half, quarter, eighth = m // 2, m // 4, m // 8
    re, im = np.zeros(half), np.zeros(half)
    for j in range(eighth + 1):
        s, c = sincos((TWO_PI * j) / m)
        re[j], im[j] = c, -s
    for j in range(eighth + 1, quarter + 1):
        re[j], im[j] = -im[quarter - j], -re[quarter - j]
    for j in range(quarter + 1, half):
        re[j], im[j] = im[j - quarter], -re[j - quarter]
    tables = {}
    h = 1
    while h <= half:
        tables[h] = (re[::half // h][:h].copy(), im[::half // h][:h].copy())
        h *= 2
    return tables


def chirp(n: int) -> tuple[np.ndarray, np.ndarray]:
    """c[j] = e^(-i pi j^2 / n), the angle from j^2 mod 2n in exact integers."""
    re, im = np.zeros(n), np.zeros(n)
    sign = 1.0 if n % 2 == 0 else -1.0
    for j in range(n // 2 + 1):
        r = (j * j) % (2 * n)
        s, c = sincos((PI * (r - 2 * n if r > n else r)) / n)
        re[j], im[j] = c, -s
        if j > 0:
            re[n - j], im[n - j] = sign * c, -(sign * s)
    return re, im


def forward_bit_reversed(re, im, tables):
    m = len(re)
    h = m // 2
    while h >= 1:
        ar, ai = re.reshape(-1, 2, h)[:, 0], im.reshape(-1, 2, h)[:, 0]
        br, bi = re.reshape(-1, 2, h)[:, 1], im.reshape(-1, 2, h)[:, 1]
        wr, wi = tables[h]
        dr, di = ar - br, ai - bi
        ar += br
        ai += bi
        br[...] = dr * wr - di * wi
        bi[...] = dr * wi + di * wr
        h //= 2


def inverse_from_bit_reversed(re, im, tables):
    m = len(re)
    h = 1
    while h < m:
        ar, ai = re.reshape(-1, 2, h)[:, 0], im.reshape(-1, 2, h)[:, 0]
        br, bi = re.reshape(-1, 2, h)[:, 1], im.reshape(-1, 2, h)[:, 1]
        wr, wi = tables[h]
        tr, ti = br * wr + bi * wi, bi * wr - br * wi
        br[...] = ar - tr
        bi[...] = ai - ti
        ar += tr
        ai += ti
        h *= 2


def chirp_transform(zr: np.ndarray, zi: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """DFT of z by Bluestein's convolution over power-of-two transforms."""
    n = len(zr)
    m = 8
    while m < 2 * n - 1:
        m *= 2
    tables = twiddle_tables(m)
    cr, ci = chirp(n)
    ar, ai, br, bi = np.zeros(m), np.zeros(m), np.zeros(m), np.zeros(m)
    ar[:n], ai[:n] = zr * cr - zi * ci, zr * ci + zi * cr
    br[:n], bi[:n] = cr, -ci
    br[m - n + 1:], bi[m - n + 1:] = cr[1:][::-1], -ci[1:][::-1]
    forward_bit_reversed(ar, ai, tables)
    forward_bit_reversed(br, bi, tables)
    ar, ai = ar * br - ai * bi, ar * bi + ai * br
    inverse_from_bit_reversed(ar, ai, tables)
    re, im = ar[:n] * (1.0 / m), ai[:n] * (1.0 / m)
    return re * cr - im * ci, re * ci + im * cr


def radix_plan(n: int) -> list[int]:
    """Radix 4 while it divides, then 2 and the odd primes in ascending order;
    empty when the radices sum to more than 30 m log2(m) / n, m the
    convolution's length."""
    length, plan = n, []
    while n % 4 == 0:
        plan.append(4)
        n //= 4
    while n % 2 == 0:
        plan.append(2)
        n //= 2
    r = 3
    while r * r <= n:
        while n % r == 0:
            plan.append(r)
            n //= r
        r += 2
    if n > 1:
        plan.append(n)
    m = 8
    while m < 2 * length - 1:
        m *= 2
    return plan if sum(plan) * length <= 30 * m * (m.bit_length() - 1) else []


def unit_roots(n: int) -> tuple[np.ndarray, np.ndarray]:
    """w[j] = e^(-2 pi i j / n) for j <= n/2: sincos for j <= n/8 and exact
    swaps and signs when 8 divides n, else sincos for every j <= n/2."""
    half = n // 2
    re, im = np.zeros(half + 1), np.zeros(half + 1)
    if n % 8 == 0:
        quarter = n // 4
        for j in range(n // 8 + 1):
            s, c = sincos((TWO_PI * j) / n)
            re[j], im[j] = c, -s
        for j in range(n // 8 + 1, quarter + 1):
            re[j], im[j] = -im[quarter - j], -re[quarter - j]
        for j in range(quarter + 1, half + 1):
            re[j], im[j] = im[j - quarter], -re[j - quarter]
    else:
        for j in range(half + 1):
            s, c = sincos((TWO_PI * j) / n)
            re[j], im[j] = c, -s
    return re, im


def root(roots, order: int, j: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """e^(-2 pi i j / order) from the half table: conj(w[order - j]) past the half."""
    low = j <= order // 2
    mirrored = np.where(low, j, order - j)
    return roots[0][mirrored], np.where(low, roots[1][mirrored], -roots[1][mirrored])


def radix_transform(zr: np.ndarray, zi: np.ndarray, plan: list[int], roots, step: int) -> tuple[np.ndarray, np.ndarray]:
    """Mixed-radix Stockham stages: a_j = v[q + s (p + j l/r)] in, b_k w[p k n/l]
    out at q + s (r p + k), w[j] = roots[j * step]."""
    n = len(zr)
    vr, vi = zr.copy(), zi.copy()
    length = n
    for r in plan:
        s, m = n // length, length // r
        ar, ai = vr.reshape(r, m, s), vi.reshape(r, m, s)
        br, bi = [None] * r, [None] * r
        if r == 4:
            t0r, t0i = ar[0] + ar[2], ai[0] + ai[2]
            t1r, t1i = ar[0] - ar[2], ai[0] - ai[2]
            t2r, t2i = ar[1] + ar[3], ai[1] + ai[3]
            t3r, t3i = ar[1] - ar[3], ai[1] - ai[3]
            br[0], bi[0], br[2], bi[2] = t0r + t2r, t0i + t2i, t0r - t2r, t0i - t2i
            br[1], bi[1], br[3], bi[3] = t1r + t3i, t1i - t3r, t1r - t3i, t1i + t3r
        elif r == 2:
            br[0], bi[0], br[1], bi[1] = ar[0] + ar[1], ai[0] + ai[1], ar[0] - ar[1], ai[0] - ai[1]
        else:
            h = r // 2
            cr, sr = np.zeros(r), np.zeros(r)
            for j in range(1, h + 1):
                sn, cs = sincos((TWO_PI * j) / r)
                cr[j], sr[j], cr[r - j], sr[r - j] = cs, sn, cs, -sn
            pr = {j: ar[j] + ar[r - j] for j in range(1, h + 1)}
            pi_ = {j: ai[j] + ai[r - j] for j in range(1, h + 1)}
            dr = {j: ar[j] - ar[r - j] for j in range(1, h + 1)}
            di = {j: ai[j] - ai[r - j] for j in range(1, h + 1)}
            br[0], bi[0] = ar[0].copy(), ai[0].copy()
            for j in range(1, h + 1):
                br[0], bi[0] = br[0] + pr[j], bi[0] + pi_[j]
            for k in range(1, h + 1):
                tr, ti = ar[0].copy(), ai[0].copy()
                ur, ui = np.zeros_like(tr), np.zeros_like(ti)
                for j in range(1, h + 1):
                    jk = (j * k) % r
                    tr, ti = tr + pr[j] * cr[jk], ti + pi_[j] * cr[jk]
                    ur, ui = ur + di[j] * sr[jk], ui + dr[j] * sr[jk]
                br[k], bi[k], br[r - k], bi[r - k] = tr + ur, ti - ui, tr - ur, ti + ui
        outr, outi = np.zeros((m, r, s)), np.zeros((m, r, s))
        outr[:, 0], outi[:, 0] = br[0], bi[0]
        p = np.arange(m)
        for k in range(1, r):
            wr, wi = root(roots, n * step, p * k * (n // length) * step)
            wr, wi = wr[:, None], wi[:, None]
            outr[:, k], outi[:, k] = br[k] * wr - bi[k] * wi, br[k] * wi + bi[k] * wr
        vr, vi = outr.reshape(n), outi.reshape(n)
        length = m
    return vr, vi




def screening_moduli(x: np.ndarray) -> np.ndarray:
    """|X[k]|, k = 0 .. n/2, as the screening transform forms them: odd n
    transforms x itself; even n the half-length z[t] = x[2t] + i x[2t+1], then
    X[k] = E + w[k] O and X[N-k] from the same pair with w[N-k] = -conj(w[k]).
    Lengths of prime factors 2, 3 and 5 go through the mixed-radix stages on
    one table of the roots of order n (which also gives w[k]), others through
    the convolution (w[k] by sincos)."""
    n = len(x)
    if n % 2:
        plan = radix_plan(n)
        zr, zi = radix_transform(x.copy(), np.zeros(n), plan, unit_roots(n), 1) if plan else chirp_transform(x, np.zeros(n))
        return np.sqrt(zr[:n // 2 + 1] ** 2 + zi[:n // 2 + 1] ** 2)
    half = n // 2
    k = np.arange(half // 2 + 1)
    plan = radix_plan(half)
    if plan:
        roots = unit_roots(n)
        zr, zi = radix_transform(x[0::2].copy(), x[1::2].copy(), plan, roots, 2)
        wr, wi = roots[0][k], roots[1][k]
    else:
        zr, zi = chirp_transform(x[0::2].copy(), x[1::2].copy())
        s, c = np.array([sincos((TWO_PI * j) / n) for j in k]).T
        wr, wi = c, -s
    p, q = k % half, (half - k) % half
    er, ei = (zr[p] + zr[q]) * 0.5, (zi[p] - zi[q]) * 0.5
    or_, oi = (zi[p] + zi[q]) * 0.5, (zr[q] - zr[p]) * 0.5
    xr, xi = er + (wr * or_ - wi * oi), ei + (wr * oi + wi * or_)
    yr, yi = er + (-wr * or_ - wi * -oi), -ei + (-wr * -oi + wi * or_)
    moduli = np.zeros(half + 1)
    moduli[k] = np.sqrt(xr * xr + xi * xi)
    moduli[half - k] = np.sqrt(yr * yr + yi * yi)
    return moduli


@pytest.mark.parametrize("n", [4, 5, 6, 9, 14, 30, 45, 64, 250, 1000, 1001, 3782, 4402, 8168, 16_875, 40_000,
                               33_333, 34_034, 67_500])
def test_screening_moduli_are_the_stated_operations_bit_for_bit(program, n):
    """Every butterfly, chirp and twiddle in its stated order and grouping
    (the mixed-radix stages for lengths with no large prime factor, the
    convolution for the others), so no change to how the stages are
    scheduled can change a bit."""
    x = np.random.default_rng(n).standard_normal(n) + 1.5
    error, *moduli = probe(program, "moduli", [(x, 1.0)])[0]
    assert bits(moduli) == bits(screening_moduli(x).tolist())

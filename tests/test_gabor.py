"""Gabor kernels: FFT (through the public transforms), STFT and its inverse,
and the cluster decomposition."""

from __future__ import annotations

import functools
import math
import os
import re
import subprocess

import numpy as np
import pytest

import _kelvor_native as kn
import numerics_programs
from references import seasonal_series

# The spectrogram is stored in single precision: one rounding of each part,
# relative to the largest bin of the frame.
rtol_single = 1e-6
# The direct transforms in the tests are double precision like ours, but sum
# with NumPy's sin/cos and in another order.
atol_double = 1e-12

STFT_ARGS = "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."
ISTFT_ARGS = "Gabor ISTFT requires valid win_len, hop, n_fft, and length."
WINDOW_DIMS = "Gabor window must be 1D."
WINDOW_LEN = "Gabor window length must match win_len."
SERIES_DIMS = "Input series must be a 1D float64 array."


def hann(n: int) -> np.ndarray:
    """Periodic Hann window: sums of w^2 at hop n/4 are constant."""
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def textbook_dft(a: np.ndarray, inverse: bool = False) -> np.ndarray:
    n = len(a)
    sign = 1.0 if inverse else -1.0
    kernel = np.exp(sign * 2j * np.pi * np.outer(np.arange(n), np.arange(n)) / n)
    out = kernel @ a
    return out / n if inverse else out


def reference_stft(x, win_len, hop, n_fft, window):
    n = len(x)
    frames = 1 if n < win_len else (n - win_len) // hop + 1
    padded = np.concatenate([x, np.zeros(win_len)])
    rows = [np.fft.rfft(padded[f * hop:f * hop + win_len] * window, n_fft) for f in range(frames)]
    return np.array(rows).reshape(frames, n_fft // 2 + 1)


def overlap_weights(frames, win_len, hop, window, length):
    weight = np.zeros(length + win_len + frames * hop)
    for f in range(frames):
        weight[f * hop:f * hop + win_len] += window ** 2
    return weight[:length]


def machine_memory_bytes() -> int:
    total = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("SwapTotal:"):
                total += int(line.split()[1]) * 1024
    return total


# --- FFT, seen through one frame of the public transforms ----------------------


def one_frame_stft(frame: np.ndarray) -> np.ndarray:
    n = len(frame)
    return kn.gabor_stft_rfft(frame, n, n, n, np.ones(n))[0]


def one_row_istft(row: np.ndarray, n_fft: int) -> np.ndarray:
    return kn.gabor_istft_rfft(row[None, :], n_fft, n_fft, n_fft, np.ones(n_fft), n_fft)


@pytest.mark.parametrize("n", [1, 2, 6, 8, 9])
def test_impulse_transforms_to_ones(n):
    impulse = np.zeros(n)
    impulse[0] = 1.0
    np.testing.assert_array_equal(one_frame_stft(impulse), np.ones(n // 2 + 1))


@pytest.mark.parametrize("n", [6, 8])
def test_ones_transform_to_an_impulse_and_back(n):
    spectrum = one_frame_stft(np.ones(n))
    expected = np.zeros(n // 2 + 1)
    expected[0] = n
    np.testing.assert_allclose(spectrum, expected, atol=1e-6)
    # The inverse of all ones is the unit impulse.
    impulse = np.zeros(n)
    impulse[0] = 1.0
    np.testing.assert_allclose(one_row_istft(np.ones(n // 2 + 1, np.complex64), n), impulse,
                               atol=atol_double)


def test_length_three_direct_transform_worked_example():
    np.testing.assert_array_equal(one_row_istft(np.array([3, 0], np.complex64), 3), [1, 1, 1])
    np.testing.assert_allclose(one_frame_stft(np.ones(3)), [3, 0], atol=1e-6)


@pytest.mark.parametrize("n", [3, 6, 8, 16])
def test_frame_transform_matches_textbook_dft(rng, n):
    frame = rng.standard_normal(n)
    expected = textbook_dft(frame)[: n // 2 + 1]
    np.testing.assert_allclose(one_frame_stft(frame), expected, rtol=0,
                               atol=rtol_single * np.abs(expected).max())
    # Inverse: a Hermitian spectrum stored exactly in complex64 returns the
    # textbook inverse's real part.
    row = expected.astype(np.complex64)
    full = np.concatenate([row, np.conj(row[1:(n + 1) // 2][::-1])])
    np.testing.assert_allclose(one_row_istft(row, n), textbook_dft(full, inverse=True).real,
                               atol=atol_double * n)


def direct_output(values, k: int, inverse: bool) -> complex:
    """Output k of the direct transform, summed term by term as written:
    theta = (j * (k * +-2 pi)) / n, products and sums in double precision."""
    n = len(values)
    p = k * (6.283185307179586 if inverse else -6.283185307179586)
    total = 0j
    for j, a in enumerate(values):
        theta = (j * p) / n
        total += complex(a) * complex(math.cos(theta), math.sin(theta))
    return complex(total.real / n, total.imag / n) if inverse else total


def hermitian_frame(row: np.ndarray, n: int) -> list[complex]:
    frame = [complex(z) for z in row.astype(np.complex128)] + [0j] * (n - len(row))
    for j in range(len(row), n):
        frame[j] = frame[n - j].conjugate()
    return frame


@pytest.mark.parametrize("n, outputs", [
    (6, range(6)), (9, range(9)), (12, range(12)),
    # 2^20 // (8 * 1449) = 90 groups of eight outputs are tabulated (outputs
    # below 720), the rest evaluated term by term.
    (1449, [0, 1, 2, 3, 7, 8, 711, 712, 719, 720, 721, 723, 1000, 1448]),
])
def test_direct_transform_is_bit_exact(vector_path, rng, n, outputs):
    # The inverse of a single row under a window of ones is the real part of
    # the direct sum itself (weight 1.0), so every bit of it is observable.
    row = (rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)).astype(np.complex64)
    got = one_row_istft(row, n)
    frame = hermitian_frame(row, n)
    for k in outputs:
        assert got[k] == direct_output(frame, k, inverse=True).real, k


def iec_product(z: complex, w: complex) -> complex:
    """Complex product with the IEC 60559 recovery of infinities: the plain
    formula, recomputed with the infinite operand boxed to +-1 when both parts
    come out NaN."""
    a, b, c, d = z.real, z.imag, w.real, w.imag
    ac, bd, ad, bc = a * c, b * d, a * d, b * c
    x, y = ac - bd, ad + bc
    if not (math.isnan(x) and math.isnan(y)):
        return complex(x, y)

    def box(u, v):
        return (math.copysign(1.0 if math.isinf(u) else 0.0, u),
                math.copysign(1.0 if math.isinf(v) else 0.0, v))

    def unnan(u):
        return math.copysign(0.0, u) if math.isnan(u) else u

    recalc = False
    if math.isinf(a) or math.isinf(b):
        (a, b), c, d, recalc = box(a, b), unnan(c), unnan(d), True
    if math.isinf(c) or math.isinf(d):
        (c, d), a, b, recalc = box(c, d), unnan(a), unnan(b), True
    if not recalc and any(math.isinf(p) for p in (ac, bd, ad, bc)):
        a, b, c, d, recalc = unnan(a), unnan(b), unnan(c), unnan(d), True
    if recalc:
        x, y = math.inf * (a * c - b * d), math.inf * (a * d + b * c)
    return complex(x, y)


def reference_transform(values, inverse: bool) -> list[complex]:
    """The frame transform written out: radix-2 with the twiddle recurrence
    for powers of two, the direct sum otherwise; every product by iec_product."""
    a, n = [complex(v) for v in values], len(values)
    two_pi = 6.283185307179586
    if n & (n - 1):
        s = two_pi if inverse else -two_pi
        out = []
        for k in range(n):
            total, p = 0j, k * s
            for j in range(n):
                theta = (j * p) / n
                total += iec_product(a[j], complex(math.cos(theta), math.sin(theta)))
            out.append(complex(total.real / n, total.imag / n) if inverse else total)
        return out
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j ^= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    length = 2
    while length <= n:
        angle = (two_pi / length) * (1.0 if inverse else -1.0)
        wlen = complex(math.cos(angle), math.sin(angle))
        for start in range(0, n, length):
            w = 1 + 0j
            for m in range(length // 2):
                u, v = a[start + m], iec_product(a[start + m + length // 2], w)
                a[start + m], a[start + m + length // 2] = u + v, u - v
                w = iec_product(w, wlen)
        length *= 2
    scale = 1.0 / n
    return [complex(z.real * scale, z.imag * scale) for z in a] if inverse else a


NON_FINITE_FRAMES = [
    pytest.param(n, position, value, id=f"n{n}-at{position}-{value}")
    for n in (4, 6, 8) for position in range(n) for value in (math.inf, -math.inf, math.nan)
]


@pytest.mark.parametrize("n, position, value", NON_FINITE_FRAMES)
def test_non_finite_samples_follow_the_complex_multiplication_rule(n, position, value):
    frame = np.ones(n)
    frame[position] = value
    expected = np.array(reference_transform(frame, inverse=False)[: n // 2 + 1], np.complex64)
    np.testing.assert_array_equal(one_frame_stft(frame), expected)
    row = expected
    full = list(row.astype(complex)) + [np.conj(z) for z in row[1:(n + 1) // 2][::-1]]
    expected_back = np.array([z.real for z in reference_transform(full, inverse=True)])
    np.testing.assert_array_equal(one_row_istft(row, n), expected_back)


@pytest.mark.parametrize("n_fft, frames", [(6, 19), (30, 37)])
def test_direct_transforms_of_many_frames_are_bit_exact(vector_path, rng, n_fft, frames):
    """The direct sums run frames in batches and outputs eight side by side:
    every output of every frame, forward and back, is the transform written
    out, and a non-finite sample changes only its own frame."""
    x = rng.standard_normal(n_fft * frames)
    for frame, at, value in ((2, 1, math.inf), (5, 0, math.nan), (9, n_fft - 1, -math.inf)):
        x[frame * n_fft + at] = value
    bins = n_fft // 2 + 1
    # Window of ones and hop = win_len = n_fft: frame f is x[f * n_fft:][:n_fft].
    got = kn.gabor_stft_rfft(x, n_fft, n_fft, n_fft, np.ones(n_fft))
    expected = np.array([reference_transform(x[f * n_fft:(f + 1) * n_fft], inverse=False)[:bins]
                         for f in range(frames)], np.complex64)
    np.testing.assert_array_equal(got, expected)
    # Back: every sample is the real part of its row's inverse sum (weight 1.0).
    back = kn.gabor_istft_rfft(expected, n_fft, n_fft, n_fft, np.ones(n_fft), n_fft * frames)
    expected_back = [z.real for row in expected
                     for z in reference_transform(hermitian_frame(row, n_fft), inverse=True)]
    np.testing.assert_array_equal(back, expected_back)


def assert_same_bits(got: np.ndarray, expected: np.ndarray) -> None:
    """Every bit equal, zeros' signs included; NaN only in the same places
    (its sign and payload are not compared)."""
    got, expected = np.asarray(got), np.asarray(expected)
    assert got.shape == expected.shape and got.dtype == expected.dtype
    if np.iscomplexobj(got):
        assert_same_bits(got.real.copy(), expected.real.copy())
        assert_same_bits(got.imag.copy(), expected.imag.copy())
        return
    nan = np.isnan(expected)
    np.testing.assert_array_equal(np.isnan(got), nan)
    as_int = np.uint64 if got.dtype == np.float64 else np.uint32
    np.testing.assert_array_equal(got.view(as_int)[~nan], expected.view(as_int)[~nan])


def reference_frames_stft(x, win_len, hop, n_fft, window) -> np.ndarray:
    """The spectrogram written out frame by frame: samples past the end are
    0.0 times the window, each frame through reference_transform."""
    n = len(x)
    frames = 1 if n < win_len else (n - win_len) // hop + 1
    rows = []
    for f in range(frames):
        start = f * hop
        frame = [(float(x[start + i]) if start + i < n else 0.0) * float(window[i])
                 for i in range(win_len)] + [0.0] * (n_fft - win_len)
        rows.append(reference_transform(frame, inverse=False)[: n_fft // 2 + 1])
    with np.errstate(over="ignore"):  # huge parts round to infinity in single precision
        return np.array(rows, np.complex64).reshape(frames, n_fft // 2 + 1)


def reference_frames_istft(Z, win_len, hop, n_fft, window, length) -> np.ndarray:
    """Weighted overlap-add written out: rows in ascending order, each the
    real part of reference_transform's inverse, then the floored division."""
    total = length + win_len
    num, den = [0.0] * total, [0.0] * total
    for f, row in enumerate(Z):
        start = f * hop
        if start >= total:
            break
        frame = reference_transform(hermitian_frame(row, n_fft), inverse=True)
        for i in range(min(win_len, total - start)):
            w = float(window[i])
            num[start + i] += frame[i].real * w
            den[start + i] += w * w
    return np.array([num[t] / den[t] if den[t] > 1e-12 else 0.0 for t in range(length)])


SPECIAL_VALUES = [math.nan, math.inf, -math.inf, 1e300, -1e300, 5e-324, -1e-310, -0.0, 2.0 ** 500,
                  2.0 ** 900, -(2.0 ** 901)]

# n_fft, win_len, hop, n: frame batches full and partial, odd win_len below
# n_fft, hop 1 and hop beyond win_len, series shorter than one frame; powers
# of two, lengths screened by mixed-radix passes (20, 45, 60, 120) and by the
# chirp convolution (the prime 211), and one too short to screen (15).
FRAMES = [
    pytest.param(2, 2, 1, 21, id="n_fft2-hop1"),
    pytest.param(8, 8, 1, 40, id="n_fft8-hop1"),
    pytest.param(16, 16, 4, 101, id="n_fft16-quarter-hop"),
    pytest.param(16, 5, 9, 150, id="n_fft16-hop-beyond-window"),
    pytest.param(32, 11, 3, 90, id="n_fft32-odd-window"),
    pytest.param(16, 16, 4, 10, id="n_fft16-short-series"),
    pytest.param(64, 64, 16, 400, id="n_fft64"),
    pytest.param(15, 15, 4, 60, id="n_fft15-direct"),
    pytest.param(20, 20, 5, 150, id="n_fft20-screened"),
    pytest.param(45, 31, 1, 80, id="n_fft45-odd-window-hop1"),
    pytest.param(60, 60, 70, 300, id="n_fft60-hop-beyond-window"),
    pytest.param(120, 120, 30, 700, id="n_fft120-partial-batch"),
    pytest.param(120, 120, 30, 50, id="n_fft120-short-series"),
    pytest.param(211, 211, 50, 400, id="n_fft211-chirp"),
]


@pytest.mark.parametrize("spoil", ["none", "series", "window", "both"])
@pytest.mark.parametrize("n_fft, win_len, hop, n", FRAMES)
def test_frames_are_bit_exact(vector_path, rng, n_fft, win_len, hop, n, spoil):
    """Every path of the frame transforms (radix-2 frames in vector lanes,
    screened frames with their open parts summed directly, the direct sums
    alone): every bit of the spectrogram, of the inverse at several lengths
    and of the cluster component is the one-frame transform written out,
    also where NaN, infinities, huge or subnormal values reach some frames."""
    x = rng.standard_normal(n) * 3.0
    window = rng.random(win_len)
    for spoilt, values in (("series", x), ("window", window)):
        if spoil in (spoilt, "both") and len(values):
            at = rng.choice(len(values), size=min(3, len(values)), replace=False)
            values[at] = rng.choice(SPECIAL_VALUES, size=len(at))
    got = kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    expected = reference_frames_stft(x, win_len, hop, n_fft, window)
    assert_same_bits(got, expected)

    Z = expected.copy()
    if spoil != "none":
        cells = Z.reshape(-1)
        cells[rng.choice(len(cells), size=2, replace=False)] = [complex(math.inf, 1.0),
                                                                complex(1.0, math.nan)]
    for length in (n, max(0, n - hop), n + win_len + 3):
        assert_same_bits(kn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length),
                         reference_frames_istft(Z, win_len, hop, n_fft, window, length))

    one = kn.gabor_cluster_decompose(x, np.zeros((1, 3), np.float32), np.zeros(3, np.float32),
                                     np.ones(3, np.float32), win_len, hop, n_fft, window, False)
    assert_same_bits(one["components"]["Cluster_0"],
                     reference_frames_istft(expected, win_len, hop, n_fft, window, n))


def probe_stft(program, cases) -> list[np.ndarray]:
    """The direct sums written out in C++ (tests/cpp/stft_probe.cpp)."""
    import struct
    import subprocess

    stream = b"".join(struct.pack("=4Q", len(x), win_len, hop, n_fft) +
                      np.ascontiguousarray(x, np.float64).tobytes() +
                      np.ascontiguousarray(window, np.float64).tobytes()
                      for x, win_len, hop, n_fft, window in cases)
    done = subprocess.run([str(program)], input=stream, capture_output=True, check=True)
    out, at = [], 0
    parts = np.frombuffer(done.stdout, np.float32)
    for x, win_len, hop, n_fft, window in cases:
        frames = 1 if len(x) < win_len else (len(x) - win_len) // hop + 1
        size = 2 * frames * (n_fft // 2 + 1)
        out.append(parts[at:at + size].view(np.complex64).reshape(frames, -1))
        at += size
    assert at == len(parts)
    return out


def on_float32_midpoint(x, win_len, hop, n_fft, window, frame, k):
    """x scaled so that the real part of bin k of `frame` lands within a few
    double ulps of a point halfway between two floats."""
    v = float(kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)[frame, k].real)
    below = np.float32(v)
    above = np.nextafter(below, np.float32(np.inf if v > float(below) else -np.inf))
    return x * (((float(below) + float(above)) / 2) / v)


def long_frame_cases():
    rng = np.random.default_rng(5)
    cases = {}
    for n_fft in (1000, 1500, 4000, 4097, 4999, 5000):
        hop = n_fft // 4
        n = n_fft + 2 * hop
        t = np.arange(n, dtype=float)
        noisy = np.sin(2 * np.pi * t / 52) + 0.3 * rng.standard_normal(n)
        window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
        cases[f"seasonal-{n_fft}"] = (noisy, n_fft, hop, n_fft, window)
        if n_fft in (1000, 4097):
            cases[f"trend-{n_fft}"] = (100.0 + 0.01 * t + noisy, n_fft, hop, n_fft, window)
            # A tone at an exact bin: every other bin is rounding noise.
            cases[f"tone-{n_fft}"] = (np.cos(2 * np.pi * 7 * t / n_fft), n_fft, hop, n_fft,
                                      np.ones(n_fft))
            cases[f"midpoint-{n_fft}"] = (on_float32_midpoint(noisy, n_fft, hop, n_fft, window,
                                                              1, 9), n_fft, hop, n_fft, window)
            spoilt = noisy.copy()
            spoilt[[3, hop + 5, n - 1]] = [math.nan, math.inf, 1e300]
            cases[f"spoilt-{n_fft}"] = (spoilt, n_fft, hop, n_fft, window)
            cases[f"subnormal-{n_fft}"] = (noisy * 1e-310, n_fft, hop, n_fft, window)
            short = rng.random(n_fft // 3)
            cases[f"short-window-{n_fft}"] = (noisy, len(short), n_fft // 5, n_fft, short)
            # Weight at the window's end: the sums' rounding bound, which
            # weighs each term by the additions after it, is smallest there.
            rising = (np.arange(n_fft) / n_fft) ** 3
            cases[f"rising-window-{n_fft}"] = (noisy, n_fft, hop, n_fft, rising)
            cases[f"rising-midpoint-{n_fft}"] = (
                on_float32_midpoint(noisy, n_fft, hop, n_fft, rising, 1, n_fft // 3), n_fft, hop,
                n_fft, rising)
            cases[f"short-series-{n_fft}"] = (noisy[:n_fft // 2], n_fft, hop, n_fft, window)
    return cases


LONG_FRAMES = long_frame_cases()


@pytest.fixture(scope="module")
def long_frame_references(cpp_target):
    program = cpp_target("stft_probe")
    return dict(zip(LONG_FRAMES, probe_stft(program, list(LONG_FRAMES.values()))))


@pytest.mark.parametrize("name", list(LONG_FRAMES))
def test_screened_frames_match_the_direct_sums_at_long_lengths(vector_path, long_frame_references,
                                                               name):
    """Lengths in the thousands, screened by mixed-radix passes or the chirp
    convolution, beside the direct sum written out in C++: noisy frames whose
    open parts are few, a trend and a tone that leave most open, a part on a
    float32 rounding midpoint, non-finite, huge and subnormal samples, a
    window shorter than the transform, a series shorter than a frame."""
    x, win_len, hop, n_fft, window = LONG_FRAMES[name]
    assert_same_bits(kn.gabor_stft_rfft(x, win_len, hop, n_fft, window),
                     long_frame_references[name])


@pytest.mark.parametrize("trend", [0.0, 0.01], ids=["noise", "trend"])
def test_open_parts_summed_tile_by_tile_keep_their_bits(monkeypatch, trend):
    """The open parts are summed through tiles of the table of factors, of
    at most 64 MiB and smaller where a speed buffer may not take that much
    (here under a cap just above this process's size): the tiles change no bit.
    Noisy frames leave few parts open, all summed one by one from a row per
    output; a trend leaves many, and groups of them go to the group kernel."""
    n_fft = 5000
    t = np.arange(20000, dtype=float)
    x = (trend * t + np.sin(2 * np.pi * t / 52)
         + 0.3 * np.random.default_rng(2).standard_normal(len(t)))
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
    whole = kn.gabor_stft_rfft(x, n_fft, n_fft // 4, n_fft, window)
    with open("/proc/self/status") as status:
        rss = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS:"))
    # The whole table is 313 groups of 8 * 5000 factors, 200 MB, taken in
    # tiles of 104 groups (67 MB); with 60 MB of room a speed buffer may take
    # 30 MB, tiles of 26 groups.
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", str(rss + 60 * 2**20))
    assert_same_bits(kn.gabor_stft_rfft(x, n_fft, n_fft // 4, n_fft, window), whole)

# Single-precision cells that reach every branch of the inverse's sums:
# infinities and NaN (the complex type's products), the largest finite and
# subnormal values, a negative zero.
SPECIAL_CELLS = [complex(math.inf, 1.0), complex(1.0, -math.inf), complex(math.nan, 0.0),
                 complex(2.0, math.nan), complex(3e38, -3e38), complex(1e-45, -1e-40),
                 complex(-0.0, -0.0)]

# n_fft (not a power of two), win_len, hop, rows: odd and even lengths, primes,
# win_len below n_fft, hop 1 and hop beyond win_len.
DIRECT_INVERSES = [
    pytest.param(3, 3, 1, 20, id="n_fft3-hop1"),
    pytest.param(5, 2, 4, 9, id="n_fft5-hop-beyond-window"),
    pytest.param(6, 6, 1, 15, id="n_fft6-hop1"),
    pytest.param(9, 7, 3, 12, id="n_fft9-short-window"),
    pytest.param(30, 30, 7, 12, id="n_fft30"),
    pytest.param(31, 20, 25, 5, id="n_fft31-prime-hop-beyond-window"),
    pytest.param(97, 97, 24, 5, id="n_fft97-prime"),
]


@pytest.mark.parametrize("spoil", ["none", "cells", "window", "zero-rows", "masked"])
@pytest.mark.parametrize("n_fft, win_len, hop, rows", DIRECT_INVERSES)
def test_direct_inverse_is_bit_exact(vector_path, rng, n_fft, win_len, hop, rows, spoil):
    """The inverse of other lengths forms only the real parts the overlap-add
    reads, and of rows mostly zero only their nonzero terms: at every length,
    covered or not (shorter than one frame included), every bit is the full
    transform written out, also where infinities, NaN, huge or subnormal
    values reach the cells or the window."""
    bins = n_fft // 2 + 1
    Z = (rng.standard_normal((rows, bins)) + 1j * rng.standard_normal((rows, bins))).astype(np.complex64)
    window = rng.random(win_len)
    if spoil == "cells":
        cells = Z.reshape(-1)
        cells[rng.choice(len(cells), size=len(SPECIAL_CELLS), replace=False)] = SPECIAL_CELLS
    elif spoil == "window":
        window[rng.choice(win_len, size=min(2, win_len), replace=False)] = [1e300, 5e-324][:min(2, win_len)]
        window[-1] = math.nan
    elif spoil == "zero-rows":
        Z[::2] = 0
    elif spoil == "masked":  # as a cluster's masked spectrogram, with signed zeros
        Z[rng.random(Z.shape) < 0.8] = complex(-0.0, -0.0)
        Z[rng.random(Z.shape) < 0.1] = 0
        Z.reshape(-1)[rng.choice(Z.size, size=2, replace=False)] = [complex(math.inf, 0.0), math.nan]
    covered = (rows - 1) * hop + win_len
    for length in sorted({0, 1, win_len // 2 + 1, hop * (rows // 2) + 1, covered, covered + 4}):
        assert_same_bits(kn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length),
                         reference_frames_istft(Z, win_len, hop, n_fft, window, length))


# Long frames that only a C++ program sums the plain way in reasonable time
# (tests/cpp/istft_probe.cpp): n_fft, win_len, hop, rows, and the groups of
# eight outputs per tile of the tiled run.
LONG_DIRECT_INVERSES = [
    pytest.param(1499, 1499, 374, 4, 1, id="n_fft1499-prime"),
    pytest.param(2049, 2000, 700, 3, 3, id="n_fft2049-short-window"),
    pytest.param(4000, 4000, 1000, 3, 7, id="n_fft4000"),
    pytest.param(4999, 1500, 1400, 3, 2, id="n_fft4999-prime"),
    pytest.param(5000, 1000, 1500, 2, 1, id="n_fft5000-hop-beyond-window"),
]


def istft_record(Z, win_len, hop, n_fft, window, length) -> bytes:
    """One record of tests/cpp/istft_probe.cpp."""
    header = np.array([n_fft, win_len, hop, len(Z), length], np.uint64)
    return (header.tobytes() + np.ascontiguousarray(Z, np.complex64).tobytes()
            + np.ascontiguousarray(window, np.float64).tobytes())


def istft_probe(program, mode: list[str], data: bytes) -> np.ndarray:
    done = subprocess.run([str(program), *mode], input=data, capture_output=True, check=True,
                          env=numerics_programs.plain_env())
    return np.array([float.fromhex(v) for v in done.stdout.decode().split()])


@functools.lru_cache(maxsize=None)
def long_inverse_case(program, n_fft: int, win_len: int, hop: int, rows: int):
    """A spectrogram with a few non-finite cells, its window and length, the
    probe's record of them and the plain sums' inverse (computed once for
    every vector path)."""
    rng = np.random.default_rng(n_fft)
    bins = n_fft // 2 + 1
    Z = (rng.standard_normal((rows, bins))
         + 1j * rng.standard_normal((rows, bins))).astype(np.complex64)
    Z[1, rng.random(bins) < 0.9] = 0  # summed from its nonzero terms alone
    Z[0, 3], Z[-1, bins - 1], Z[-1, 7] = complex(math.inf, 0.0), complex(math.nan, 1.0), 3e38
    window = hann(win_len)
    length = (rows - 1) * hop + win_len + 3
    data = istft_record(Z, win_len, hop, n_fft, window, length)
    return Z, window, length, data, istft_probe(program, ["plain"], data)


@pytest.mark.parametrize("n_fft, win_len, hop, rows, tile_groups", LONG_DIRECT_INVERSES)
def test_long_direct_inverse_matches_the_plain_sums(cpp_target, vector_path, n_fft, win_len, hop,
                                                    rows, tile_groups):
    """Every bit of the inverse of long frames, through the module (tiles of
    about 4 MiB of factors), the whole table and tiles of a few groups of
    outputs, is the plain sum with one sincos per term."""
    program = cpp_target("istft_probe")
    Z, window, length, data, expected = long_inverse_case(program, n_fft, win_len, hop, rows)
    assert_same_bits(kn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, length), expected)
    for mode in (["whole"], ["tiles", str(tile_groups)]):
        assert_same_bits(istft_probe(program, mode, data), expected)


@pytest.mark.parametrize("n_fft, win_len, hop", [(30, 30, 7), (101, 60, 13)])
def test_cluster_components_of_direct_lengths_are_bit_exact(vector_path, n_fft, win_len, hop):
    """The components share one table of factors: each is the inverse of its
    masked spectrogram written out."""
    x = cluster_series(400)
    x[[17, 230]] = [math.inf, math.nan]
    window = hann(win_len)
    centroids = np.array([[0.5, 0.0, 0.0], [0.5, 0.5, 0.0], [0.5, 1.0, 0.0]], np.float32)
    r = kn.gabor_cluster_decompose(x, centroids, np.zeros(3, np.float32), np.ones(3, np.float32),
                                   win_len, hop, n_fft, window, False)
    Z = kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    labels, _ = reference_labels(Z, centroids, (0, 0, 0), (1, 1, 1), False)
    assert r["meta"]["used_clusters"] == sorted(set(labels.tolist()))
    for i in r["meta"]["used_clusters"]:
        masked = np.where((labels == i).reshape(Z.shape), Z, 0).astype(np.complex64)
        assert_same_bits(r["components"][f"Cluster_{i}"],
                         reference_frames_istft(masked, win_len, hop, n_fft, window, len(x)))


# --- frame geometry and the forward transform -------------------------------------------


@pytest.mark.parametrize("n, win_len, hop, n_fft, shape", [
    pytest.param(0, 4, 2, 8, (1, 5), id="empty"),
    pytest.param(3, 4, 2, 8, (1, 5), id="shorter-than-window"),
    pytest.param(4 + 2 * 3 + 2, 4, 3, 4, (3, 3), id="tail-not-covered"),
    pytest.param(10, 1, 3, 1, (4, 1), id="single-bin"),
    pytest.param(10, 6, 4, 6, (2, 4), id="n_fft-6"),
    pytest.param(10, 5, 4, 5, (2, 3), id="n_fft-5"),
    pytest.param(3000, 256, 64, 256, (43, 129), id="radix2"),
    pytest.param(3000, 200, 50, 256, (57, 129), id="radix2-padded"),
    pytest.param(3000, 250, 60, 250, (46, 126), id="direct-even"),
    pytest.param(3000, 201, 40, 255, (70, 128), id="direct-odd"),
    pytest.param(3000, 1400, 700, 1501, (3, 751), id="direct-untabulated"),
])
def test_frame_and_bin_counts(rng, n, win_len, hop, n_fft, shape):
    x = rng.standard_normal(n)
    window = rng.uniform(0.5, 1.5, win_len)
    Z = kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    assert Z.dtype == np.complex64 and Z.shape == shape
    expected = reference_stft(x, win_len, hop, n_fft, window)
    np.testing.assert_allclose(Z, expected, rtol=0,
                               atol=rtol_single * max(1.0, np.abs(expected).max()))


def test_single_sample_frames_scale_each_sample(rng):
    x = rng.standard_normal(10)
    Z = kn.gabor_stft_rfft(x, 1, 3, 1, np.array([2.5]))
    np.testing.assert_array_equal(Z[:, 0], (x[::3] * 2.5).astype(np.complex64))


def test_constant_series_under_rectangular_window():
    Z = kn.gabor_stft_rfft(np.full(40, 3.0), 8, 4, 16, np.ones(8))
    np.testing.assert_array_equal(Z[:, 0], np.full(9, 24.0))


# --- inverse -----------------------------------------------------------------------


@pytest.mark.parametrize("n_fft, win_len, hop", [
    pytest.param(256, 256, 64, id="radix2"),
    pytest.param(128, 96, 24, id="radix2-padded"),
    pytest.param(100, 100, 25, id="direct-even"),
    pytest.param(101, 100, 25, id="direct-odd"),
    pytest.param(99, 99, 33, id="direct-odd-full"),
])
def test_round_trip_reproduces_covered_samples(rng, n_fft, win_len, hop):
    n = 2000
    x = np.sin(np.arange(n) / 7.0) + 0.3 * rng.standard_normal(n)
    window = hann(win_len)
    Z = kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    y = kn.gabor_istft_rfft(Z, win_len, hop, n_fft, window, n)
    weight = overlap_weights(Z.shape[0], win_len, hop, window, n)
    well_covered = weight > 0.1 * weight.max()
    assert well_covered.sum() > 0.9 * n
    np.testing.assert_allclose(y[well_covered], x[well_covered], rtol=0, atol=1e-5)
    # Samples after the last frame come back as 0.0.
    assert not y[weight <= 1e-12].any()


def test_inverse_edge_cases(rng):
    window = hann(8)
    Z = kn.gabor_stft_rfft(rng.standard_normal(64), 8, 2, 8, window)
    empty = kn.gabor_istft_rfft(Z, 8, 2, 8, window, 0)
    assert empty.dtype == np.float64 and empty.shape == (0,)
    no_rows = kn.gabor_istft_rfft(np.zeros((0, 5), np.complex64), 8, 2, 8, window, 7)
    np.testing.assert_array_equal(no_rows, np.zeros(7))
    np.testing.assert_array_equal(kn.gabor_istft_rfft(Z, 8, 2, 8, np.zeros(8), 64), np.zeros(64))


def test_inverse_leaves_gaps_between_frames_at_zero(rng):
    # hop > win_len: samples no frame covers have no weight.
    x = rng.standard_normal(40)
    Z = kn.gabor_stft_rfft(x, 4, 10, 4, np.ones(4))
    y = kn.gabor_istft_rfft(Z, 4, 10, 4, np.ones(4), 40)
    covered = (np.arange(40) % 10) < 4
    np.testing.assert_allclose(y[covered], x[covered], atol=1e-6)
    assert not y[~covered].any()


# --- failures, in the order they are checked -----------------------------------------


STFT_REJECTED = [
    pytest.param(dict(x=np.ones((4, 2)), win_len=0), SERIES_DIMS, id="series-before-params"),
    pytest.param(dict(win_len=0), STFT_ARGS, id="win_len-0"),
    pytest.param(dict(hop=0), STFT_ARGS, id="hop-0"),
    pytest.param(dict(n_fft=3), STFT_ARGS, id="n_fft-below-win_len"),
    pytest.param(dict(hop=0, window=np.ones((2, 2))), STFT_ARGS, id="params-before-window"),
    pytest.param(dict(window=np.ones((4, 1))), WINDOW_DIMS, id="window-2d"),
    pytest.param(dict(window=np.ones(5)), WINDOW_LEN, id="window-too-long"),
]


@pytest.mark.parametrize("changes, message", STFT_REJECTED)
def test_stft_rejects_bad_arguments(changes, message):
    kwargs = dict(x=np.ones(16), win_len=4, hop=2, n_fft=4, window=np.ones(4)) | changes
    with pytest.raises(ValueError, match=re.escape(message)):
        kn.gabor_stft_rfft(**kwargs)


ISTFT_REJECTED = [
    pytest.param(dict(Z=np.ones(3, np.complex64), hop=0), "Gabor ISTFT spectrum must be 2D.",
                 id="1d-before-params"),
    pytest.param(dict(win_len=0), ISTFT_ARGS, id="win_len-0"),
    pytest.param(dict(hop=0), ISTFT_ARGS, id="hop-0"),
    pytest.param(dict(n_fft=3), ISTFT_ARGS, id="n_fft-below-win_len"),
    pytest.param(dict(length=-1, window=np.ones(2)), ISTFT_ARGS, id="params-before-window"),
    pytest.param(dict(window=np.ones(5), Z=np.ones((2, 4), np.complex64)), WINDOW_LEN,
                 id="window-before-bins"),
    pytest.param(dict(window=np.ones((4, 1))), WINDOW_DIMS, id="window-2d"),
    pytest.param(dict(Z=np.ones((2, 4), np.complex64)),
                 "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.", id="bins-plus-one"),
]


@pytest.mark.parametrize("changes, message", ISTFT_REJECTED)
def test_istft_rejects_bad_arguments(changes, message):
    kwargs = dict(Z=np.ones((2, 3), np.complex64), win_len=4, hop=2, n_fft=4,
                  window=np.ones(4), length=8) | changes
    with pytest.raises(ValueError, match=re.escape(message)):
        kn.gabor_istft_rfft(**kwargs)


# --- offsets and sizes beyond 32 bits ----------------------------------------------------


def test_rows_starting_beyond_the_output_add_nothing():
    # Row f starts at f * (2^31 - 1): past 32 bits from f = 2 on.
    hop = 2**31 - 1
    Z = np.ones((100_000, 3), np.complex64)
    y = kn.gabor_istft_rfft(Z, 4, hop, 4, np.ones(4), 1000)
    expected = np.zeros(1000)
    expected[0] = 1.0
    np.testing.assert_array_equal(y, expected)


def test_inverse_of_no_rows_needs_no_frame_buffers():
    # n_fft = 2^30 would need 32 GB of frame buffers, but no row is transformed.
    Z = np.zeros((0, 2**29 + 1), np.complex64)
    out = kn.gabor_istft_rfft(Z, 1, 1, 2**30, np.ones(1), 5)
    np.testing.assert_array_equal(out, np.zeros(5))


def test_large_hop_stft_has_one_frame(rng):
    x = rng.standard_normal(100)
    Z = kn.gabor_stft_rfft(x, 8, 2**31 - 1, 8, np.ones(8))
    assert Z.shape == (1, 5)


@pytest.mark.parametrize("call, need", [
    pytest.param(lambda: kn.gabor_istft_rfft(np.ones((5, 3), np.complex64), 4, 2**31 - 1, 4,
                                             np.ones(4), 2**31 - 1),
                 8 * (2**31 - 1), id="istft-length-2^31-1"),
    pytest.param(lambda: kn.gabor_stft_rfft(np.ones(4), 1, 1, 2**31 - 1, np.ones(1)),
                 2 * 16 * (2**31 - 1), id="stft-n_fft-2^31-1"),
])
def test_unsatisfiable_sizes_raise_memory_error(call, need):
    if machine_memory_bytes() >= need:
        pytest.skip("this machine could hold the buffers; the call would really allocate")
    with pytest.raises(MemoryError):
        call()


# --- cluster decomposition ----------------------------------------------------------------

CENTROIDS_SHAPE = "Gabor centroids must have shape (n_clusters, 3)."
FEATURE_SHAPE = "Gabor mu and sigma must have shape (3,)."
NO_CENTROIDS = "Gabor model must contain at least one centroid."

WIN, HOP, NFFT = 32, 8, 32


def cluster_series(n: int) -> np.ndarray:
    """Trend, two tones (periods 12 and 5) and noise: cells of distinct kinds."""
    return seasonal_series(n, slope=0.02, noise=0.2, seed=7, second_period=5)


def reference_labels(Z, centroids, mu, sigma, use_log_amp):
    """Labels and energies of every cell, written out in NumPy."""
    f32 = np.float32
    frames, bins = Z.shape
    a = np.abs(Z).astype(f32)
    t_pos = (np.arange(frames, dtype=f32) / f32(frames - 1)) if frames > 1 else np.zeros(frames, f32)
    k_pos = (np.arange(bins, dtype=f32) / f32(bins - 1)) if bins > 1 else np.zeros(bins, f32)
    features = np.stack([np.broadcast_to(t_pos[:, None], a.shape),
                         np.broadcast_to(k_pos[None, :], a.shape),
                         np.log1p(a) if use_log_amp else a], axis=-1).reshape(-1, 3)
    sigma = np.asarray(sigma, f32)
    scale = np.where(np.abs(sigma) > f32(1e-12), sigma, f32(1.0))
    z = (features - np.asarray(mu, f32)) / scale
    d = (z[:, None, :] - np.asarray(centroids, f32)[None, :, :]).astype(np.float64)
    distance = ((0.0 + d[..., 0] ** 2) + d[..., 1] ** 2) + d[..., 2] ** 2
    labels = np.argmin(np.where(np.isnan(distance), np.inf, distance), axis=1)
    energy = np.zeros(len(centroids))
    np.add.at(energy, labels, a.reshape(-1).astype(np.float64) ** 2)
    return labels, energy


def decompose(x, centroids, mu=(0, 0, 0), sigma=(1, 1, 1), use_log_amp=False, **kwargs):
    return kn.gabor_cluster_decompose(x, np.asarray(centroids, np.float32),
                                      np.asarray(mu, np.float32), np.asarray(sigma, np.float32),
                                      WIN, HOP, NFFT, hann(WIN), use_log_amp, **kwargs)


# Three clusters that split the frequency axis (feature 1) into thirds.
THIRDS = [[0.5, 0.0, 0.0], [0.5, 0.5, 0.0], [0.5, 1.0, 0.0]]


def test_result_layout_and_invariants():
    x = cluster_series(400)
    r = decompose(x, THIRDS, trend_freq_thr=0.1)
    assert list(r) == ["trend", "season", "residual", "components", "meta"]
    assert r["meta"] == {"method": "GABOR_CLUSTER_NATIVE", "n_clusters": 3,
                         "used_clusters": [0, 1, 2], "max_clusters": None}
    assert list(r["components"]) == ["Cluster_0", "Cluster_1", "Cluster_2"]
    c = r["components"]
    np.testing.assert_array_equal(r["trend"], c["Cluster_0"])
    np.testing.assert_allclose(r["season"], c["Cluster_1"] + c["Cluster_2"], atol=1e-12)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], x, atol=1e-12)
    # The masks partition the cells and the inverse is linear.
    Z = kn.gabor_stft_rfft(x, WIN, HOP, NFFT, hann(WIN))
    whole = kn.gabor_istft_rfft(Z, WIN, HOP, NFFT, hann(WIN), len(x))
    np.testing.assert_allclose(sum(c.values()), whole, atol=1e-12)


@pytest.mark.parametrize("use_log_amp", [False, True])
def test_labels_follow_the_nearest_centroid(rng, use_log_amp):
    x = cluster_series(300)
    centroids = rng.uniform(-1.5, 1.5, (6, 3)).astype(np.float32)
    mu, sigma = (0.5, 0.5, 1.0), (0.3, 0.3, 2.0)
    Z = kn.gabor_stft_rfft(x, WIN, HOP, NFFT, hann(WIN))
    labels, energy = reference_labels(Z, centroids, mu, sigma, use_log_amp)
    r = decompose(x, centroids, mu, sigma, use_log_amp)
    assert r["meta"]["used_clusters"] == sorted(set(labels.tolist()))
    for i in r["meta"]["used_clusters"]:
        masked = np.where((labels == i).reshape(Z.shape), Z, 0).astype(np.complex64)
        expected = kn.gabor_istft_rfft(masked, WIN, HOP, NFFT, hann(WIN), len(x))
        np.testing.assert_array_equal(r["components"][f"Cluster_{i}"], expected)


def test_one_centroid_takes_every_cell():
    x = cluster_series(200)
    r = decompose(x, [[0.0, 0.0, 0.0]])
    assert r["meta"]["used_clusters"] == [0] and list(r["components"]) == ["Cluster_0"]
    Z = kn.gabor_stft_rfft(x, WIN, HOP, NFFT, hann(WIN))
    np.testing.assert_array_equal(r["components"]["Cluster_0"],
                                  kn.gabor_istft_rfft(Z, WIN, HOP, NFFT, hann(WIN), len(x)))


def test_duplicate_centroid_loses_every_tie():
    r = decompose(cluster_series(200), [[0.1, 0.2, 0.3], [0.1, 0.2, 0.3]])
    assert r["meta"]["used_clusters"] == [0] and list(r["components"]) == ["Cluster_0"]


@pytest.mark.parametrize("use_log_amp", [False, True])
def test_max_clusters_keeps_the_highest_energies(use_log_amp):
    x = cluster_series(400)
    Z = kn.gabor_stft_rfft(x, WIN, HOP, NFFT, hann(WIN))
    _, energy = reference_labels(Z, THIRDS, (0, 0, 0), (1, 1, 1), use_log_amp)
    assert (energy > 0).all()
    order = np.argsort(-energy, kind="stable")
    for max_clusters in range(4):
        r = decompose(x, THIRDS, use_log_amp=use_log_amp, max_clusters=max_clusters)
        assert r["meta"]["used_clusters"] == sorted(order[:max_clusters].tolist())
        assert r["meta"]["max_clusters"] == max_clusters


def test_max_clusters_zero_leaves_everything_in_the_residual():
    x = cluster_series(200)
    r = decompose(x, THIRDS, max_clusters=0)
    assert r["components"] == {} and r["meta"]["used_clusters"] == []
    assert not r["trend"].any() and not r["season"].any()
    np.testing.assert_array_equal(r["residual"], x)


def test_threshold_tie_goes_to_the_trend():
    # 0.25 is exact in single and double precision.
    centroids = [[0.5, 0.25, 0.0], [0.5, 1.0, 0.0]]
    r = decompose(cluster_series(200), centroids, trend_freq_thr=0.25)
    assert r["meta"]["used_clusters"] == [0, 1]
    np.testing.assert_array_equal(r["trend"], r["components"]["Cluster_0"])
    np.testing.assert_array_equal(r["season"], r["components"]["Cluster_1"])
    r = decompose(cluster_series(200), centroids, trend_freq_thr=np.nextafter(0.25, 0))
    assert not r["trend"].any()


@pytest.mark.parametrize("degenerate", [0.0, 1e-13, -1e-13, np.nan])
def test_degenerate_scale_is_taken_as_one(degenerate):
    x = cluster_series(300)
    centroids = [[0.5, 0.1, 2.0], [0.5, 0.6, 0.0], [0.2, 0.9, 1.0]]
    baseline = decompose(x, centroids, sigma=(1.0, 1.0, 1.0))
    r = decompose(x, centroids, sigma=(1.0, degenerate, 1.0))
    assert r["meta"] == baseline["meta"]
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], baseline[key])


def test_single_frame_and_single_bin_features_are_zero():
    # One frame: the time feature is 0, so a centroid at time 0 wins over one at 1.
    r = decompose(cluster_series(10), [[1.0, 0.0, 0.0], [0.0, 0.0, 0.0]],
                  mu=(0, 0, 0), sigma=(1, 1, 1e9))
    assert r["meta"]["used_clusters"] == [1]
    # n_fft = 1: the frequency feature is 0 for every cell.
    r = kn.gabor_cluster_decompose(cluster_series(50), np.float32([[0, 1, 0], [0, 0, 0]]),
                                   np.zeros(3, np.float32), np.float32([1e9, 1, 1e9]),
                                   1, 1, 1, np.ones(1), False)
    assert r["meta"]["used_clusters"] == [1]
    stored = cluster_series(50).astype(np.float32).astype(np.float64)
    np.testing.assert_array_equal(r["components"]["Cluster_1"], stored)


def test_empty_series_keeps_the_clusters_owning_cells():
    # One frame of zeros; its bins still spread over the frequency thirds.
    r = decompose(np.zeros(0), THIRDS + [[5.0, 5.0, 5.0]])
    assert r["meta"]["used_clusters"] == [0, 1, 2]
    assert all(r[key].shape == (0,) for key in ("trend", "season", "residual"))
    assert all(c.shape == (0,) for c in r["components"].values())


def test_nan_energy_sorts_last_among_many_clusters(rng):
    # A NaN sample makes the cells of the frames around it NaN; their
    # distances are all NaN, so they join cluster 0 and its energy is NaN.
    x = cluster_series(600)
    x[300] = np.nan
    centroids = np.column_stack([rng.uniform(0, 1, 24), rng.uniform(0, 1, 24),
                                 rng.uniform(0, 3, 24)]).astype(np.float32)
    Z = kn.gabor_stft_rfft(x, WIN, HOP, NFFT, hann(WIN))
    labels, energy = reference_labels(Z, centroids, (0, 0, 0), (1, 1, 1), False)
    assert np.isnan(energy[0]) and np.isfinite(energy[1:]).all()
    non_empty = set(labels.tolist())
    assert len(non_empty) > 16
    by_energy = [int(i) for i in np.argsort(-energy[1:], kind="stable") + 1] + [0]
    for max_clusters in (1, 5, 16, 23):
        r = decompose(x, centroids, max_clusters=max_clusters)
        expected = sorted(set(by_energy[:max_clusters]) & non_empty)
        assert r["meta"]["used_clusters"] == expected
    assert 0 in decompose(x, centroids, max_clusters=24)["meta"]["used_clusters"]


def test_centroids_are_read_through_their_strides():
    x = cluster_series(200)
    contiguous = np.asarray(THIRDS, np.float32)
    strided = np.asfortranarray(contiguous)
    a, b = decompose(x, contiguous), decompose(x, strided)
    np.testing.assert_array_equal(a["season"], b["season"])


CLUSTER_REJECTED = [
    pytest.param(dict(x=np.ones((3, 3)), centroids=np.ones((2, 2))), SERIES_DIMS,
                 id="series-first"),
    pytest.param(dict(centroids=np.ones((2, 2)), mu=np.ones(4)), CENTROIDS_SHAPE, id="k-by-2"),
    pytest.param(dict(centroids=np.ones(3)), CENTROIDS_SHAPE, id="centroids-1d"),
    pytest.param(dict(mu=np.ones(4), centroids=np.ones((0, 3))), FEATURE_SHAPE, id="mu-4"),
    pytest.param(dict(sigma=np.ones((1, 3))), FEATURE_SHAPE, id="sigma-2d"),
    pytest.param(dict(centroids=np.ones((0, 3)), win_len=0), NO_CENTROIDS, id="no-centroids"),
    pytest.param(dict(win_len=0), STFT_ARGS, id="win_len-0"),
    pytest.param(dict(window=np.ones((8, 1))), WINDOW_DIMS, id="window-2d"),
    pytest.param(dict(window=np.ones(7)), WINDOW_LEN, id="window-short"),
]


@pytest.mark.parametrize("changes, message", CLUSTER_REJECTED)
def test_cluster_decompose_rejects_bad_model(changes, message):
    kwargs = dict(x=np.ones(32), centroids=np.ones((2, 3)), mu=np.zeros(3), sigma=np.ones(3),
                  win_len=8, hop=4, n_fft=8, window=np.ones(8), use_log_amp=False) | changes
    with pytest.raises(ValueError, match=re.escape(message)):
        kn.gabor_cluster_decompose(**kwargs)

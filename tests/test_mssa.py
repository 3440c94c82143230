"""Multichannel singular spectrum analysis: mssa_decompose."""

from __future__ import annotations

import math
import re

import numpy as np
import pytest

import _kelvor_native as kn
from references import anti_diagonal_means, hankel, seasonal_channels

# Our anti-diagonal sums run in a fixed scalar order, the reference uses NumPy
# means; both start from the same SVD, so only summation rounding differs.
rtol_exact = 1e-10
# Power iteration with many sweeps against the exact SVD: converged, not equal.
rtol_fast = 1e-6

err_not_2d = "MSSA native input must be a 2D float64 array."
err_length = "MSSA requires length >= 4."
err_channels = "MSSA requires at least two channels."
err_window = "MSSA window must satisfy 2 <= window < len(y)."
err_mode = "MSSA native speed_mode must be 'exact' or 'fast'."

TOP_KEYS = ["trend", "season", "residual", "components", "meta"]
META_KEYS = ["method", "window", "rank", "n_channels", "singular_values", "trend_components",
             "season_components", "dominant_frequencies", "native_solver", "speed_mode"]


# --- a plain NumPy MSSA ---------------------------------------------------------


def block_trajectory(y: np.ndarray, L: int) -> np.ndarray:
    """(M*L) x K: the L x K Hankel matrices of the channels stacked in channel order."""
    return np.vstack([hankel(y[:, ch], L) for ch in range(y.shape[1])])


def reference_mssa(y: np.ndarray, L: int, rank: int) -> tuple[np.ndarray, np.ndarray]:
    """Elementary components (count, N, M) and singular values of the exact solver."""
    N, M = y.shape
    U, s, Vt = np.linalg.svd(block_trajectory(y, L), full_matrices=False)
    modes, values = [], []
    for i in range(min(rank, len(s))):
        if not (np.isfinite(s[i]) and s[i] > 1e-12):
            continue
        segments = [U[ch * L:(ch + 1) * L, i] for ch in range(M)]
        modes.append(np.column_stack([anti_diagonal_means(s[i] * np.outer(u, Vt[i])) for u in segments]))
        values.append(s[i])
    return np.array(modes).reshape(len(modes), N, M), np.array(values)


def dominant_frequency(x: np.ndarray, fs: float) -> float:
    n = len(x)
    power = np.abs(np.fft.rfft(x)[1:n // 2 + 1]) ** 2
    return (int(np.argmax(power)) + 1) * fs / n


def floored(limit: float) -> float:
    """max(1e-8, limit), except that NaN stays NaN and so admits nothing."""
    return limit if (math.isnan(limit) or limit > 1e-8) else 1e-8


def reference_grouping(freqs, primary_period, tol_ratio, threshold):
    count = len(freqs)
    if primary_period is None:
        return [i for i in (0, 1) if i < count], [i for i in (2, 3) if i < count]
    P = float(primary_period)
    f0 = 1.0 / P if P > 0 and 1.0 / P > 0 else 0.0
    thr = (0.25 * f0 if f0 > 0 else 0.05) if threshold is None else float(threshold)
    if count == 0:
        return [], []
    trend, season = [], []
    for i, f in enumerate(freqs):
        if f <= floored(thr):
            trend.append(i)
        elif f0 > 0 and abs(f - f0) <= floored(tol_ratio * f0):
            season.append(i)
    trend = trend or [0]
    if not season:
        season = [i for i in range(count) if i not in trend][:1]
    return trend, season


# --- fixtures -------------------------------------------------------------------


@pytest.fixture(scope="module")
def y() -> np.ndarray:
    return seasonal_channels()


def assert_identity(y: np.ndarray, r: dict) -> None:
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], y,
                               rtol=rtol_exact, atol=rtol_exact * np.abs(y).max())


# --- layout ---------------------------------------------------------------------


def test_block_trajectory_layout_of_four_samples_two_channels():
    y = np.array([[1.0, 5.0], [2.0, -1.0], [4.0, 7.0], [8.0, 3.0]])
    # Rows: the two windows of channel 0, then the two windows of channel 1.
    expected = np.array([[1.0, 2.0, 4.0], [2.0, 4.0, 8.0], [5.0, -1.0, 7.0], [-1.0, 7.0, 3.0]])
    np.testing.assert_array_equal(block_trajectory(y, 2), expected)
    r = kn.mssa_decompose(y, 2, 10)
    s = np.linalg.svd(expected, full_matrices=False)[1]
    # The same matrix handed to the same SVD call gives the same bits.
    assert r["meta"]["rank"] == 3
    assert r["meta"]["singular_values"] == [float(v) for v in s if v > 1e-12]
    # Singular values do not see the order of the rows; the components do.
    np.testing.assert_allclose(r["components"]["modes"], reference_mssa(y, 2, 10)[0],
                               rtol=rtol_exact, atol=rtol_exact * 8)
    np.testing.assert_allclose(r["components"]["modes"].sum(axis=0), y, rtol=rtol_exact)


@pytest.mark.parametrize("speed_mode", ["exact", "fast"])
def test_memory_order_of_input_does_not_change_result(y, speed_mode):
    base = np.zeros((2 * y.shape[0], 3 * y.shape[1]))
    base[::2, ::3] = y
    variants = {"fortran": np.asfortranarray(y), "strided": base[::2, ::3],
                "reversed": np.ascontiguousarray(y[::-1])[::-1], "list": y.tolist()}
    expected = kn.mssa_decompose(y, 24, 6, speed_mode=speed_mode)
    for name, variant in variants.items():
        got = kn.mssa_decompose(variant, 24, 6, speed_mode=speed_mode)
        for key in ("trend", "season", "residual"):
            np.testing.assert_array_equal(got[key], expected[key], err_msg=name)
        np.testing.assert_array_equal(got["components"]["modes"], expected["components"]["modes"])
        assert got["meta"] == expected["meta"], name


# --- the exact solver against a plain NumPy MSSA ----------------------------------


@pytest.mark.parametrize("n, channels, window, rank", [
    pytest.param(120, 3, 24, 8, id="seasonal"),
    pytest.param(37, 2, 36, 50, id="window-n-minus-1"),
    pytest.param(41, 4, 2, 100, id="window-2"),
    pytest.param(50, 5, 10, 100, id="rows-above-columns"),
])
def test_exact_matches_numpy_reference(n, channels, window, rank):
    y = seasonal_channels(n, channels=channels, seed=n)
    modes, values = reference_mssa(y, window, rank)
    r = kn.mssa_decompose(y, window, rank)
    assert r["meta"]["rank"] == min(rank, channels * window, n - window + 1)
    np.testing.assert_allclose(r["meta"]["singular_values"], values, rtol=1e-14)
    got = r["components"]["modes"]
    assert got.shape == modes.shape
    np.testing.assert_allclose(got, modes, rtol=rtol_exact, atol=rtol_exact * np.abs(y).max())


@pytest.mark.parametrize("window", [2, 5, 24, 60, 119])
def test_full_rank_components_sum_to_input(y, window):
    r = kn.mssa_decompose(y, window, 10_000)
    count = len(r["meta"]["singular_values"])
    np.testing.assert_allclose(r["components"]["modes"].sum(axis=0), y,
                               rtol=rtol_exact, atol=rtol_exact * np.abs(y).max())
    everything = kn.mssa_decompose(y, window, 10_000, trend_components=list(range(count)))
    np.testing.assert_allclose(everything["residual"], 0.0, atol=rtol_exact * np.abs(y).max())


def test_fast_converges_to_exact(y):
    exact = kn.mssa_decompose(y, 24, 3)
    fast = kn.mssa_decompose(y, 24, 3, speed_mode="fast", power_iterations=500)
    e, f = exact["components"]["modes"], fast["components"]["modes"]
    scale = np.abs(y).max()
    np.testing.assert_allclose(fast["meta"]["singular_values"], exact["meta"]["singular_values"],
                               rtol=rtol_fast)
    # Components 1 and 2 are the sine-cosine pair of one cycle: only their sum
    # is determined, not how it splits.
    np.testing.assert_allclose(f[0], e[0], atol=rtol_fast * scale)
    np.testing.assert_allclose(f[1] + f[2], e[1] + e[2], atol=rtol_fast * scale)


# --- fast mode --------------------------------------------------------------------


def test_fast_mode_is_reproducible(y):
    first = kn.mssa_decompose(y, 24, 5, speed_mode="fast", seed=7)
    again = kn.mssa_decompose(y, 24, 5, speed_mode="fast", seed=7)
    np.testing.assert_array_equal(first["components"]["modes"], again["components"]["modes"])
    assert first["meta"] == again["meta"]
    assert first["meta"]["native_solver"] == "power-iteration"


@pytest.mark.parametrize("speed_mode", ["fast", "exact"])
def test_every_vector_path_gives_the_same_bits(vector_path, narrowest_path, speed_mode,
                                               monkeypatch):
    y = seasonal_channels(400, channels=3) + np.random.default_rng(3).standard_normal((400, 3))
    got = kn.mssa_decompose(y, 90, 12, speed_mode=speed_mode)
    monkeypatch.setenv("KELVOR_NATIVE_ISA", narrowest_path)
    want = kn.mssa_decompose(y, 90, 12, speed_mode=speed_mode)
    assert got["meta"]["singular_values"] == want["meta"]["singular_values"]
    assert got["components"]["modes"].tobytes() == want["components"]["modes"].tobytes()


@pytest.mark.parametrize("K_parity, window", [("odd", 24), ("even", 25)])
def test_fewer_than_two_sweeps_count_as_two(y, K_parity, window):
    runs = [kn.mssa_decompose(y, window, 4, speed_mode="fast", power_iterations=p)
            for p in (-7, 0, 1, 2)]
    for r in runs[1:]:
        np.testing.assert_array_equal(r["components"]["modes"], runs[0]["components"]["modes"])
    three = kn.mssa_decompose(y, window, 4, speed_mode="fast", power_iterations=3)
    assert not np.array_equal(three["components"]["modes"], runs[0]["components"]["modes"])


def test_other_seed_changes_only_convergence_error(y):
    # Every triple is oriented, so a new start vector cannot flip a component.
    a = kn.mssa_decompose(y, 24, 1, speed_mode="fast", seed=1, power_iterations=200)
    b = kn.mssa_decompose(y, 24, 1, speed_mode="fast", seed=2, power_iterations=200)
    np.testing.assert_allclose(a["components"]["modes"], b["components"]["modes"],
                               atol=rtol_fast * np.abs(y).max())


@pytest.mark.parametrize("speed_mode", ["exact", "fast"])
def test_rank_above_numerical_rank_keeps_only_real_triples(speed_mode):
    # Two channels that are multiples of one constant series: X has rank one.
    y = np.column_stack([np.full(30, 2.0), np.full(30, -3.0)])
    r = kn.mssa_decompose(y, 6, 10, speed_mode=speed_mode)
    assert r["meta"]["rank"] == 10
    assert len(r["meta"]["singular_values"]) == 1
    assert r["meta"]["singular_values"][0] == pytest.approx(math.sqrt(13 * 6 * 25), rel=1e-14)
    np.testing.assert_allclose(r["components"]["modes"][0], y, rtol=1e-13)


# --- result layout ------------------------------------------------------------------


@pytest.mark.parametrize("speed_mode, solver", [("exact", "numpy-svd"), ("fast", "power-iteration")])
def test_result_dictionary_layout(y, speed_mode, solver):
    y_before = y.copy()
    r = kn.mssa_decompose(y, 24, 6, speed_mode=speed_mode)
    assert list(r) == TOP_KEYS
    assert list(r["components"]) == ["modes"]
    meta = r["meta"]
    assert list(meta) == META_KEYS
    count = len(meta["singular_values"])
    assert (meta["method"], meta["window"], meta["rank"], meta["n_channels"]) == ("MSSA_NATIVE", 24, 6, 3)
    assert (meta["native_solver"], meta["speed_mode"]) == (solver, speed_mode)
    assert count == 6 and len(meta["dominant_frequencies"]) == count
    assert all(type(v) is float for v in meta["singular_values"] + meta["dominant_frequencies"])
    assert meta["trend_components"] == [0, 1] and meta["season_components"] == [2, 3]
    arrays = [r["trend"], r["season"], r["residual"], r["components"]["modes"]]
    assert [a.shape for a in arrays] == [y.shape] * 3 + [(count,) + y.shape]
    # New arrays, none a view of another array (they may own their buffer
    # through a capsule rather than NumPy's own allocation).
    assert all(a.dtype == np.float64 and a.flags.c_contiguous and a.flags.writeable
               and not isinstance(a.base, np.ndarray) for a in arrays)
    np.testing.assert_array_equal(y, y_before)
    modes = r["components"]["modes"]
    np.testing.assert_array_equal(r["trend"], modes[0] + modes[1])
    np.testing.assert_array_equal(r["season"], modes[2] + modes[3])
    np.testing.assert_array_equal(r["residual"], (y - r["trend"]) - r["season"])


@pytest.mark.parametrize("fs", [1.0, 4.0])
def test_dominant_frequencies_are_those_of_the_channel_means(y, fs):
    r = kn.mssa_decompose(y, 24, 6, fs=fs)
    means = r["components"]["modes"].mean(axis=2)
    expected = [dominant_frequency(m, fs) for m in means]
    np.testing.assert_allclose(r["meta"]["dominant_frequencies"], expected, rtol=1e-15)


@pytest.mark.parametrize("rank, expected", [(0, 1), (-5, 1), (1000, 11), (3, 3)])
def test_effective_rank_is_reported(rank, expected):
    y = seasonal_channels(20, channels=2)
    r = kn.mssa_decompose(y, 10, rank)
    assert r["meta"]["rank"] == expected
    assert len(r["meta"]["singular_values"]) <= expected


# --- grouping -------------------------------------------------------------------------


@pytest.mark.parametrize("rank, trend, season", [
    (6, [0, 1], [2, 3]), (4, [0, 1], [2, 3]), (3, [0, 1], [2]), (2, [0, 1], []), (1, [0], []),
])
def test_positional_grouping_by_count(y, rank, trend, season):
    r = kn.mssa_decompose(y, 24, rank, trend_freq_threshold="ignored without a period")
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == (trend, season)
    assert_identity(y, r)


@pytest.mark.parametrize("trend, season", [
    pytest.param([0], [], id="trend-only-switches-off-automatic"),
    pytest.param([], [1], id="season-only"),
    pytest.param([99], [], id="out-of-range"),
    pytest.param([0, 0], [1], id="repeated"),
    pytest.param([-1, 6], [6, -1], id="just-outside"),
    pytest.param([2, 0], [0, 3], id="unsorted-overlapping"),
])
def test_caller_lists_are_used_as_passed(y, trend, season):
    r = kn.mssa_decompose(y, 24, 6, trend_components=trend, season_components=season,
                          primary_period="never read")
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == (trend, season)
    modes = r["components"]["modes"]
    assert len(modes) == 6
    for key, indices in (("trend", trend), ("season", season)):
        expected = np.zeros_like(y)
        for i in indices:
            if 0 <= i < len(modes):
                expected = expected + modes[i]
        np.testing.assert_array_equal(r[key], expected)
    assert_identity(y, r)


@pytest.mark.parametrize("primary_period, tol_ratio, threshold, fs", [
    pytest.param(12, 0.25, None, 1.0, id="period-12"),
    pytest.param(12.0, 0.01, 0.02, 1.0, id="period-with-threshold"),
    pytest.param(24, 0.25, None, 2.0, id="fs-2"),
    pytest.param(0, 0.25, None, 1.0, id="period-0-threshold-rule"),
    pytest.param(-5, 0.25, 0.2, 1.0, id="negative-period"),
    pytest.param(math.inf, 0.25, None, 1.0, id="infinite-period"),
    pytest.param(math.nan, 0.25, None, 1.0, id="nan-period"),
    pytest.param(12, 0.25, 1.0, 1.0, id="everything-trend"),
    pytest.param(12, 0.25, None, 0.0, id="fs-0"),
    pytest.param(np.int64(12), 0.25, np.float32(0.01), 1.0, id="numpy-scalars"),
])
def test_frequency_grouping_follows_the_rule(y, primary_period, tol_ratio, threshold, fs):
    r = kn.mssa_decompose(y, 24, 8, fs=fs, primary_period=primary_period,
                          season_freq_tol_ratio=tol_ratio, trend_freq_threshold=threshold)
    freqs = r["meta"]["dominant_frequencies"]
    expected = reference_grouping(freqs, primary_period, tol_ratio, threshold)
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == expected
    assert_identity(y, r)


def test_period_12_on_120_samples_sorts_trend_and_cycle(y):
    r = kn.mssa_decompose(y, 24, 6, primary_period=12)
    freqs = r["meta"]["dominant_frequencies"]
    # Bin 10 of 120 is exactly 1/12: the cycle pair. Bins 1 and 2 lie below 1/48: trend.
    assert [freqs[i] for i in r["meta"]["season_components"]] == [10 / 120, 10 / 120]
    assert all(freqs[i] <= 1 / 48 for i in r["meta"]["trend_components"])


def test_fs_zero_puts_every_component_in_the_trend(y):
    r = kn.mssa_decompose(y, 24, 5, fs=0.0, primary_period=12)
    assert r["meta"]["dominant_frequencies"] == [0.0] * 5
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == ([0, 1, 2, 3, 4], [])


def test_nan_trend_threshold_matches_nothing(y):
    # Every frequency is 0.0 with fs = 0; a threshold floored without regard to
    # NaN would become 1e-8 and take every component into the trend.
    r = kn.mssa_decompose(y, 24, 6, fs=0.0, primary_period=12, trend_freq_threshold=math.nan)
    assert (r["meta"]["trend_components"], r["meta"]["season_components"]) == ([0], [1])


def test_nan_season_tolerance_matches_nothing(y):
    r = kn.mssa_decompose(y, 24, 6, primary_period=12, season_freq_tol_ratio=math.nan)
    meta = r["meta"]
    freqs = meta["dominant_frequencies"]
    # The cycle pair sits exactly on 1/12, where a 1e-8 floor would match it.
    assert freqs.count(1 / 12) == 2
    assert meta["trend_components"] == [i for i, f in enumerate(freqs) if f <= 1 / 48]
    first_free = min(i for i in range(6) if i not in meta["trend_components"])
    assert meta["season_components"] == [first_free]


def test_primary_period_string_fails_after_the_decomposition(y):
    with pytest.raises(RuntimeError):
        kn.mssa_decompose(y, 24, 4, primary_period="abc")
    with pytest.raises(RuntimeError):
        kn.mssa_decompose(y, 24, 4, primary_period=12, trend_freq_threshold="abc")
    # The solver runs first: its failure is the one reported.
    broken = y.copy()
    broken[5, 1] = np.inf
    with pytest.raises(np.linalg.LinAlgError):
        kn.mssa_decompose(broken, 24, 4, primary_period="abc")


# --- degenerate input -------------------------------------------------------------------


@pytest.mark.parametrize("speed_mode", ["exact", "fast"])
@pytest.mark.parametrize("primary_period", [None, 12])
def test_all_zero_input_has_no_components(speed_mode, primary_period):
    y = np.zeros((16, 3))
    r = kn.mssa_decompose(y, 5, 4, speed_mode=speed_mode, primary_period=primary_period)
    meta = r["meta"]
    assert r["components"]["modes"].shape == (0, 16, 3)
    assert meta["rank"] == 4
    assert meta["singular_values"] == [] and meta["dominant_frequencies"] == []
    assert meta["trend_components"] == [] and meta["season_components"] == []
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], y)


@pytest.mark.parametrize("bad", [np.inf, -np.inf])
def test_infinite_sample_never_reaches_the_svd(y, bad):
    broken = y.copy()
    broken[17, 2] = bad
    with pytest.raises(np.linalg.LinAlgError):
        kn.mssa_decompose(broken, 24, 4)


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_non_finite_sample_stops_the_fast_solver(y, bad):
    broken = y.copy()
    broken[17, 2] = bad
    r = kn.mssa_decompose(broken, 24, 4, speed_mode="fast")
    assert r["components"]["modes"].shape == (0,) + y.shape
    np.testing.assert_array_equal(r["residual"], broken)


def test_nan_sample_reaches_numpy_in_exact_mode(y):
    broken = y.copy()
    broken[3, 0] = np.nan
    with pytest.raises(np.linalg.LinAlgError):
        kn.mssa_decompose(broken, 24, 4)


@pytest.mark.parametrize("speed_mode, rank", [
    # 50 channels, L = 50000, K = 50001: 1.25e11 doubles (1 TB) in one matrix.
    # The speed-mode test comes after the embedding's place, so it cannot
    # pre-empt this, although no mode but "exact" builds the matrix.
    pytest.param("exact", 2, id="exact"),
    pytest.param("neither", 2, id="unknown-mode"),
    # "fast" never stores the matrix; 50001 components of 100000 x 50 values
    # (2e15 bytes) are what it cannot hold.
    pytest.param("fast", 50_001, id="fast-components"),
])
def test_unallocatable_call_is_memory_error(speed_mode, rank):
    y = np.zeros((100_000, 50))
    with pytest.raises(MemoryError):
        kn.mssa_decompose(y, 50_000, rank, speed_mode=speed_mode)


# --- argument checks, in order --------------------------------------------------------------


def ones(*shape):
    return np.ones(shape)


REJECTED = [
    pytest.param(ones(10), 2, "exact", err_not_2d, id="1d"),
    pytest.param(ones(10, 2, 2), 2, "exact", err_not_2d, id="3d"),
    pytest.param(np.float64(1.0), 2, "exact", err_not_2d, id="0d"),
    pytest.param(ones(0, 2, 2), 99, "x", err_not_2d, id="3d-before-everything"),
    pytest.param(ones(3, 5), 2, "exact", err_length, id="shape-3x5"),
    pytest.param(ones(2, 1), 2, "exact", err_length, id="length-before-channels"),
    pytest.param(ones(0, 0), 2, "exact", err_length, id="empty"),
    pytest.param(ones(3, 2), 99, "x", err_length, id="length-before-window"),
    pytest.param(ones(10, 1), 2, "exact", err_channels, id="shape-10x1"),
    pytest.param(ones(10, 0), 2, "exact", err_channels, id="shape-10x0"),
    pytest.param(ones(10, 1), 99, "x", err_channels, id="channels-before-window"),
    pytest.param(ones(10, 2), 10, "exact", err_window, id="window-n"),
    pytest.param(ones(10, 2), 1, "exact", err_window, id="window-1"),
    pytest.param(ones(10, 2), -3, "exact", err_window, id="window-negative"),
    pytest.param(ones(10, 2), 2**31 - 1, "exact", err_window, id="window-int32-max"),
    pytest.param(ones(10, 2), 10, "x", err_window, id="window-before-mode"),
    pytest.param(ones(10, 2), 4, "Exact", err_mode, id="mode-case"),
    pytest.param(ones(10, 2), 4, "FAST", err_mode, id="mode-upper"),
    pytest.param(ones(10, 2), 4, "fast ", err_mode, id="mode-trailing-blank"),
    pytest.param(ones(10, 2), 4, " exact", err_mode, id="mode-leading-blank"),
    pytest.param(ones(10, 2), 4, "", err_mode, id="mode-empty"),
    pytest.param(ones(10, 2), 4, "exact\0", err_mode, id="mode-embedded-nul"),
]


@pytest.mark.parametrize("y, window, speed_mode, message", REJECTED)
def test_rejects_bad_arguments_in_order(y, window, speed_mode, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        kn.mssa_decompose(y, window, 2, speed_mode=speed_mode)


@pytest.mark.parametrize("speed_mode", ["exact", "fast"])
def test_smallest_accepted_shapes(speed_mode):
    y = seasonal_channels(4, channels=2)
    r = kn.mssa_decompose(y, 3, 5, speed_mode=speed_mode)  # window N - 1: K = 2
    assert r["meta"]["rank"] == 2
    assert r["components"]["modes"].shape[1:] == (4, 2)
    assert_identity(y, r)
    r = kn.mssa_decompose(y, 2, 5, speed_mode=speed_mode)  # 4 x 3 matrix
    assert r["meta"]["rank"] == 3

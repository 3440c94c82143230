import numpy as np
import pytest

import _kelvor_native as kn
from references import bits, prefix_sums


def reference_trend(y, w):
    """Zero-padded centred moving average: NumPy's 'same' convolution."""
    if w == 1 or len(y) == 0:
        return y.copy()
    full = np.convolve(y, np.ones(w) / w, mode="full")
    h = (w - 1) // 2
    return full[h:h + len(y)]


def reference_season(detrended, p):
    n = len(detrended)
    phase = np.arange(n) % p
    means = np.array([detrended[phase == k].mean() if np.any(phase == k) else 0.0
                      for k in range(min(p, n))])
    season = means[phase]
    return season - season.mean()


def test_result_layout_and_types():
    out = kn.ma_baseline_decompose(np.arange(10.0), 4, 3)
    assert list(out) == ["trend", "season", "residual", "meta"]
    assert out["meta"] == {"method": "MA_BASELINE_NATIVE",
                           "params": {"trend_window": 5, "season_period": 3}}
    assert list(out["meta"]) == ["method", "params"]
    assert list(out["meta"]["params"]) == ["trend_window", "season_period"]
    for key in ("trend", "season", "residual"):
        assert out[key].dtype == np.float64 and out[key].shape == (10,)
    assert type(out["meta"]["params"]["trend_window"]) is int


@pytest.mark.parametrize("requested, effective", [(4, 5), (5, 5), (1, 1), (0, 1), (-3, 1),
                                                  (2**31 - 2, 2**31 - 1), (2**31 - 1, 2**31 - 1)])
def test_effective_window(requested, effective):
    out = kn.ma_baseline_decompose(np.arange(6.0), requested)
    assert out["meta"]["params"]["trend_window"] == effective


def test_worked_examples():
    out = kn.ma_baseline_decompose(np.array([1, 2, 3, 4, 5.0]), 3)
    np.testing.assert_allclose(out["trend"], [1, 2, 3, 4, 3])
    np.testing.assert_allclose(out["trend"][[0, -1]], [(1 + 2) / 3, (4 + 5) / 3])
    a = 7.0
    out = kn.ma_baseline_decompose(np.full(9, a), 5)
    np.testing.assert_allclose(out["trend"], [3 * a / 5, 4 * a / 5] + [a] * 5 + [4 * a / 5, 3 * a / 5])


@pytest.mark.parametrize("n, w", [(50, 3), (50, 7), (50, 49), (50, 51), (7, 101), (1, 5), (2, 4)])
def test_trend_matches_zero_padded_convolution(rng, n, w):
    y = rng.standard_normal(n)
    out = kn.ma_baseline_decompose(y, w)
    odd = w + 1 - w % 2
    np.testing.assert_allclose(out["trend"], reference_trend(y, odd), rtol=1e-12, atol=1e-12)


def test_window_one_copies_input_and_residual_is_minus_season(rng):
    y = rng.standard_normal(30)
    out = kn.ma_baseline_decompose(y, 0, 4)
    np.testing.assert_array_equal(out["trend"], y)
    np.testing.assert_allclose(out["residual"], -out["season"], atol=1e-15)


@pytest.mark.parametrize("n, p", [(50, 7), (48, 12), (5, 3), (3, 10)])
def test_season_is_centred_phase_mean(rng, n, p):
    y = rng.standard_normal(n)
    out = kn.ma_baseline_decompose(y, 5, p)
    detrended = y - out["trend"]
    np.testing.assert_allclose(out["season"], reference_season(detrended, p), atol=1e-12)
    assert abs(out["season"].sum()) < 1e-10
    np.testing.assert_array_equal(out["residual"], (y - out["trend"]) - out["season"])


@pytest.mark.parametrize("p, reported", [(None, None), (0, None), (-4, None), (1, 1)])
def test_season_off_or_trivial(rng, p, reported):
    out = kn.ma_baseline_decompose(rng.standard_normal(20), 3, p)
    assert out["meta"]["params"]["season_period"] == reported
    np.testing.assert_allclose(out["season"], 0.0, atol=1e-15)


def test_huge_period_costs_no_memory_and_is_reported_as_passed(rng):
    y = rng.standard_normal(100)
    out = kn.ma_baseline_decompose(y, 3, 2**31 - 1)
    assert out["meta"]["params"]["season_period"] == 2**31 - 1
    # Every sample is its own phase: the season is the centred detrended series.
    detrended = y - out["trend"]
    np.testing.assert_allclose(out["season"], detrended - detrended.mean(), atol=1e-12)


def test_empty_series():
    out = kn.ma_baseline_decompose(np.array([]), 4, 12)
    for key in ("trend", "season", "residual"):
        assert out[key].shape == (0,) and out[key].dtype == np.float64
    assert out["meta"]["params"] == {"trend_window": 5, "season_period": 12}


def test_nan_spreads_through_prefix_sums_from_the_window_start():
    y = np.arange(20.0)
    y[10] = np.nan
    trend = kn.ma_baseline_decompose(y, 5)["trend"]
    assert np.all(np.isfinite(trend[:8])) and np.all(np.isnan(trend[8:]))
    trend = kn.ma_baseline_decompose(np.array([1.0, np.inf, 2.0]), 1)["trend"]
    assert trend[1] == np.inf


def test_outputs_are_new_arrays_owned_by_the_result(rng):
    y = rng.standard_normal(16)
    keep = y.copy()
    first = kn.ma_baseline_decompose(y, 1, 4)
    second = kn.ma_baseline_decompose(y, 1, 4)
    arrays = [first[k] for k in ("trend", "season", "residual")]
    for a in arrays:
        assert a.flags.writeable and a.flags.c_contiguous
        assert not np.shares_memory(a, y)
        assert all(a is b or not np.shares_memory(a, b) for b in arrays)
    first["trend"][:] = 99.0
    np.testing.assert_array_equal(y, keep)
    np.testing.assert_array_equal(second["trend"], keep)
    assert first["trend"] is not second["trend"]


# --- bit for bit against the summation order written out -----------------------------


def exact_baseline(y, w, p):
    """Prefix sums in index order, the window difference over the full width,
    per-phase sums in sample order, the mean of the season over all samples."""
    n = len(y)
    if w <= 1:
        trend = y.copy()
    else:
        prefix = prefix_sums(y)
        h = (w - 1) // 2
        k = np.arange(n)
        trend = (prefix[np.minimum(k + h + 1, n)] - prefix[np.maximum(k - h, 0)]) / w
    detrended = y - trend
    if p is None or p < 1:
        return trend, np.zeros(n), detrended - 0.0
    phase = np.arange(n) % p
    means = np.array([prefix_sums(detrended[k::p])[-1] / len(detrended[k::p])
                      for k in range(min(p, n))])
    season = means[phase]
    season = season - prefix_sums(season)[-1] / n
    return trend, season, detrended - season


EXACT_CASES = [
    pytest.param(1, 1, None, id="one-sample"),
    pytest.param(30, 0, 4, id="window-one"),
    pytest.param(31, 5, 7, id="short"),
    pytest.param(9, 25, 4, id="window-past-both-ends"),
    pytest.param(40, 3, 1, id="period-one"),
    pytest.param(40, 7, 100, id="period-beyond-n"),
    pytest.param(40, 7, 2**31 - 1, id="huge-period"),
    pytest.param(1000, 53, 52, id="weekly"),
    pytest.param(20011, 101, 12, id="medium-prime"),
    pytest.param(100_000, 2, 365, id="large-even-window"),
]


@pytest.mark.parametrize("n, w, p", EXACT_CASES)
def test_bit_exact_against_summation_order(n, w, p):
    rng = np.random.default_rng(n)
    t = np.arange(n)
    y = 1e3 + 0.01 * t + np.sin(2 * np.pi * t / 52) + rng.standard_normal(n)
    y[::17] = -0.0  # signed zeros, where a changed order would show
    out = kn.ma_baseline_decompose(y, w, p)
    odd = max(w, 1) + (1 - max(w, 1) % 2)
    for key, expected in zip(("trend", "season", "residual"), exact_baseline(y, odd, p)):
        assert bits(out[key]) == bits(expected), key

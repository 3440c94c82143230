import math

import numpy as np
import pytest

import _kelvor_native as kn
from references import bits, sequential_sum

SEVEN = np.arange(1, 8, dtype=float)
R2 = math.sqrt(2.0)


def keys(out):
    return list(out), list(out["components"]), list(out["meta"])


def test_std_worked_example():
    out = kn.std_decompose(SEVEN, 3, "STD")
    np.testing.assert_allclose(out["trend"], [2, 2, 2, 5, 5, 5, 7])
    np.testing.assert_allclose(out["components"]["dispersion"], [R2] * 6 + [0])
    np.testing.assert_allclose(out["season"], [-1, 0, 1, -1, 0, 1, 0], atol=1e-15)
    np.testing.assert_allclose(out["residual"], 0.0, atol=1e-15)
    assert out["meta"] == {"method": "STD_NATIVE", "period": 3, "n_cycles": 3,
                           "incomplete_cycle": True}
    assert keys(out) == (["trend", "season", "residual", "components", "meta"],
                         ["dispersion", "seasonal_shape"],
                         ["method", "period", "n_cycles", "incomplete_cycle"])


def test_stdr_worked_example():
    out = kn.std_decompose(SEVEN, 3, "stdr")
    avg = [-R2 / 3, 0, 1 / R2]
    assert list(out["components"]) == ["average_seasonal_shape", "dispersion", "seasonal_shape"]
    np.testing.assert_allclose(out["components"]["average_seasonal_shape"], avg, atol=1e-15)
    np.testing.assert_allclose(out["components"]["seasonal_shape"], avg * 2 + avg[:1], atol=1e-15)
    np.testing.assert_allclose(out["season"], [-2 / 3, 0, 1, -2 / 3, 0, 1, 0], atol=1e-15)
    np.testing.assert_allclose(out["residual"], [-1 / 3, 0, 0, -1 / 3, 0, 0, 0], atol=1e-15)
    assert out["meta"]["method"] == "STDR_NATIVE"


@pytest.mark.parametrize("variant, method", [("STD", "STD_NATIVE"), ("std", "STD_NATIVE"),
                                             ("Stdr", "STDR_NATIVE"), ("sTdR", "STDR_NATIVE")])
def test_variant_case_is_ignored(variant, method):
    assert kn.std_decompose(SEVEN, 3, variant)["meta"]["method"] == method


@pytest.mark.parametrize("variant", ["STDX", "", "ST", "STD ", "stdr\x00", "ＳＴＤ"])
def test_unknown_variant(variant):
    with pytest.raises(ValueError, match=r"^STD native kernel variant must be 'STD' or 'STDR'\.$"):
        kn.std_decompose(SEVEN, 3, variant)


def test_checks_run_in_order():
    with pytest.raises(ValueError, match="1D float64"):
        kn.std_decompose(np.zeros((3, 3)), "not an int", "bogus")
    with pytest.raises(ValueError, match="variant"):
        kn.std_decompose(SEVEN, "not an int", "bogus")
    with pytest.raises(RuntimeError):  # the period is cast before the length is looked at
        kn.std_decompose(np.array([]), 12.0)


@pytest.mark.parametrize("variant", ["STD", "STDR"])
@pytest.mark.parametrize("period", [None, 5, np.int64(0)])
def test_empty_series(variant, period):
    out = kn.std_decompose(np.array([]), period, variant)
    assert keys(out) == (["trend", "season", "residual", "components", "meta"],
                         ["dispersion", "seasonal_shape"],
                         ["method", "period", "n_cycles", "incomplete_cycle"])
    assert all(out[k].shape == (0,) for k in ("trend", "season", "residual"))
    assert out["meta"] == {"method": f"{variant}_NATIVE", "period": 0, "n_cycles": 0,
                           "incomplete_cycle": False}


@pytest.mark.parametrize("y, period, expected_period, n_cycles, incomplete", [
    ([4.0], None, 1, 1, False),
    ([1.0, 5.0], None, 2, 1, False),
    ([1.0, 5.0, 2.0], None, 3, 1, False),
    (np.arange(10.0), 100, 10, 1, False),
    (np.arange(10.0), np.int64(4), 4, 3, True),
    (np.arange(10.0), 1, 1, 10, False),
    (np.arange(10.0), 0, 1, 10, False),
    (np.arange(10.0), -5, 1, 10, False),
])
def test_effective_period(y, period, expected_period, n_cycles, incomplete):
    out = kn.std_decompose(np.asarray(y), period)
    assert (out["meta"]["period"], out["meta"]["n_cycles"], out["meta"]["incomplete_cycle"]) == \
        (expected_period, n_cycles, incomplete)


@pytest.mark.parametrize("variant", ["STD", "STDR"])
def test_period_one_makes_every_cycle_flat(rng, variant):
    y = rng.standard_normal(9)
    out = kn.std_decompose(y, 1, variant)
    np.testing.assert_array_equal(out["trend"], y)
    assert not out["season"].any() and not out["residual"].any()
    assert not out["components"]["dispersion"].any()


def test_flat_cycle_and_eps():
    y = np.array([3.0, 3.0, 3.0, 1.0, 2.0, 3.5])
    out = kn.std_decompose(y, 3)
    assert out["components"]["dispersion"][0] == 0.0
    np.testing.assert_array_equal(out["season"][:3], 0.0)
    np.testing.assert_array_equal(out["residual"][:3], 0.0)
    # A dispersion not above eps is flat: its centred values stay in the residual.
    big = kn.std_decompose(y, 3, eps=10.0)
    assert not big["components"]["dispersion"].any()
    np.testing.assert_allclose(big["residual"], y - big["trend"])
    # A negative eps scales every cycle, including the constant one (0 > -1).
    neg = kn.std_decompose(y, 3, eps=-1.0)
    assert np.isnan(neg["components"]["seasonal_shape"][0])


def test_std_reproduces_the_series(rng):
    y = rng.standard_normal(100)
    out = kn.std_decompose(y, 7)
    np.testing.assert_allclose(out["trend"] + out["season"], y, atol=1e-13)
    np.testing.assert_array_equal(out["residual"], (y - out["trend"]) - out["season"])


@pytest.mark.parametrize("y, max_search, expected", [
    (np.sin(2 * np.pi * np.arange(240) / 24), 128, 24),
    (np.sin(2 * np.pi * np.arange(240) / 24), 10, 10),
    (np.sin(2 * np.pi * np.arange(240) / 24), 0, 2),
    (np.sin(2 * np.pi * np.arange(240) / 24), -7, 2),
    (np.array([1.0, -1.0, 1.0, -1.0]), 128, 2),          # Nyquist bin: f = 0.5
    (np.cos(2 * np.pi * 5 * np.arange(64) / 64), 128, 13),  # f = 5/64, 1/f = 12.8
    (np.zeros(50), 128, 50),                             # all powers 0: k = 1 wins
    (np.zeros(500), 128, 128),
])
def test_detected_period(y, max_search, expected):
    out = kn.std_decompose(y, None, "STD", max_search)
    assert out["meta"]["period"] == expected


def test_detection_falls_back_to_a_quarter_when_no_power_compares():
    y = np.arange(40.0)
    y[3] = np.nan
    assert kn.std_decompose(y)["meta"]["period"] == 10
    assert kn.std_decompose(y, max_period_search=6)["meta"]["period"] == 6
    # An infinite sample gives k = 1 an infinite power, which does compare.
    y[3] = np.inf
    assert kn.std_decompose(y)["meta"]["period"] == 40


def test_detection_rounds_half_away_from_zero():
    # f = 2/5 gives 1/f = 2.5 exactly, which rounds to 3.
    y = np.cos(2 * np.pi * 2 * np.arange(5) / 5)
    assert kn.std_decompose(y)["meta"]["period"] == 3


def test_sine_of_period_24():
    t = np.arange(240)
    out = kn.std_decompose(np.sin(2 * np.pi * t / 24))
    assert (out["meta"]["period"], out["meta"]["n_cycles"]) == (24, 10)


def test_outputs_do_not_alias(rng):
    y = rng.standard_normal(12)
    out = kn.std_decompose(y, 5, "STDR")
    arrays = [out[k] for k in ("trend", "season", "residual")] + list(out["components"].values())
    for i, a in enumerate(arrays):
        assert a.flags.writeable and not np.shares_memory(a, y)
        assert not any(np.shares_memory(a, b) for b in arrays[i + 1:])


# --- bit for bit against the summation order written out -----------------------------


def exact_std(y, P, averaged, eps):
    """Cycle by cycle: mean, centred values, the norm from the sum of squares,
    shape and season; for STDR the shapes summed per phase in cycle order."""
    n = len(y)
    trend, dispersion, shape = np.empty(n), np.empty(n), np.empty(n)
    for start in range(0, n, P):
        cycle = y[start:start + P]
        mean = sequential_sum(cycle) / len(cycle)
        centred = cycle - mean
        d = np.sqrt(sequential_sum(centred * centred))
        flat = not d > eps
        trend[start:start + P] = mean
        dispersion[start:start + P] = 0.0 if flat else d
        shape[start:start + P] = 0.0 if flat else centred / d
    average = None
    if averaged:
        average, counts = np.zeros(P), np.zeros(P)
        for start in range(0, n, P):
            m = len(y[start:start + P])
            average[:m] += shape[start:start + m]
            counts[:m] += 1.0
        average = average / counts
        shape = np.resize(average, n)
    season = shape * dispersion
    return trend, season, (y - trend) - season, dispersion, shape, average


@pytest.mark.parametrize("variant", ["STD", "STDR"])
@pytest.mark.parametrize("n, period, eps", [
    pytest.param(7, 3, 1e-12, id="worked"),
    pytest.param(50, 1, 1e-12, id="period-one"),
    pytest.param(50, 50, 1e-12, id="one-cycle"),
    pytest.param(101, 7, 0.5, id="some-flat"),
    pytest.param(1000, 52, 1e-12, id="weekly"),
    pytest.param(20011, 24, 1e-12, id="medium-prime"),
    pytest.param(100_000, 365, -1.0, id="large-negative-eps"),
])
def test_bit_exact_against_summation_order(n, period, eps, variant):
    rng = np.random.default_rng(n)
    t = np.arange(n)
    y = 1e3 + 0.01 * t + np.sin(2 * np.pi * t / 24) + 0.3 * rng.standard_normal(n)
    y[5::11] = y[4::11][: len(y[5::11])]  # equal neighbours: near-flat short runs
    out = kn.std_decompose(y, period, variant, eps=eps)
    trend, season, residual, dispersion, shape, average = exact_std(y, period, variant == "STDR", eps)
    assert bits(out["trend"]) == bits(trend)
    assert bits(out["season"]) == bits(season)
    assert bits(out["residual"]) == bits(residual)
    assert bits(out["components"]["dispersion"]) == bits(dispersion)
    assert bits(out["components"]["seasonal_shape"]) == bits(shape)
    if average is not None:
        assert bits(out["components"]["average_seasonal_shape"]) == bits(average)

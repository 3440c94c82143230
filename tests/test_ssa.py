"""Singular spectrum analysis: ssa_decompose, its solvers, grouping and random source."""

from __future__ import annotations

import math
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import _kelvor_native as kn
import numerics_programs
from references import (MT19937, NormalSource, anti_diagonal_means, hankel, seasonal_series,
                        sequential_sum)


# NumPy's SVD and our diagonal averaging sum in different orders, so agreement
# with the NumPy reference is to rounding, not to the bit.
rtol_exact = 1e-9
# The fast solver runs a fixed number of sweeps; on well-separated singular
# values it converges far below this, but never to rounding.
rtol_fast = 1e-6


def numpy_ssa_components(y: np.ndarray, window: int, rank: int):
    """Plain NumPy SSA: thin SVD of the Hankel matrix, anti-diagonal means."""
    U, s, Vh = np.linalg.svd(hankel(y, window), full_matrices=False)
    kept = [j for j in range(min(rank, len(s))) if s[j] > 1e-12]
    return s[kept], [anti_diagonal_means(s[j] * np.outer(U[:, j], Vh[j])) for j in kept]


# --- C++ worked examples of the numerics ------------------------------------------


def test_cpp_numerics_worked_examples(cpp_target):
    """Orientation, raw diagonal averages and the grouping rule on hand-made
    inputs, which the Python interface cannot reach directly."""
    done = subprocess.run([str(cpp_target("test_ssa_numerics"))], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


# --- the seeded random source, pinned through the fast solver ---------------------


def normalized(x: list[float]) -> list[float]:
    norm = math.sqrt(sequential_sum(value * value for value in x))
    return [value / norm for value in x] if norm > 2.0 ** -52 else x


def reference_fast_ssa(y: list[float], window: int, rank: int, iterations: int, seed: int):
    """Power iteration in scalar Python, every sum in ascending index order, so
    that the native fast solver must match it to the bit."""
    n, L = len(y), window
    K = n - L + 1
    D = [[y[i + j] for j in range(K)] for i in range(L)]
    source = NormalSource(seed)
    components, sigmas = [], []
    for _ in range(min(L, K, max(rank, 1))):
        v = normalized([source.normal() for _ in range(K)])
        for _ in range(max(iterations, 2)):
            u = normalized([sequential_sum(row[j] * v[j] for j in range(K)) for row in D])
            v = normalized([sequential_sum(D[i][j] * u[i] for i in range(L)) for j in range(K)])
        sigma = sequential_sum(u[i] * sequential_sum(D[i][j] * v[j] for j in range(K)) for i in range(L))
        if not math.isfinite(sigma) or abs(sigma) <= 1e-10:
            break
        pivot = max(range(L), key=lambda i: (abs(u[i]), -i))
        if u[pivot] < 0:
            u, v = [-x for x in u], [-x for x in v]
        sums, counts = [0.0] * n, [0.0] * n
        for i in range(L):
            for j in range(K):
                sums[i + j] = (u[i] * sigma) * v[j] + sums[i + j]
                counts[i + j] += 1.0
        components.append([sums[t] / counts[t] for t in range(n)])
        sigmas.append(sigma)
        for i in range(L):
            a = u[i] * sigma
            D[i] = [D[i][j] - v[j] * a for j in range(K)]
    return components, sigmas


def test_mt19937_reference_output():
    engine = MT19937(5489)
    for _ in range(9999):
        engine()
    assert engine() == 4123659995


@pytest.mark.parametrize("n, window, rank, seed", [
    pytest.param(12, 4, 3, 42, id="K-odd-cache-carries"),
    pytest.param(11, 3, 3, 5489, id="K-even"),
    pytest.param(10, 5, 5, 0, id="seed-0"),
    pytest.param(9, 4, 2, 2**32 - 1, id="seed-max"),
])
@pytest.mark.parametrize("iterations", [2, 5])
def test_fast_solver_matches_scalar_reference_bit_for_bit(n, window, rank, seed, iterations):
    y = seasonal_series(n, period=4, noise=0.5, seed=seed % 97)
    components, sigmas = reference_fast_ssa(list(y), window, rank, iterations, seed)
    r = kn.ssa_decompose(y, window, rank, trend_components=list(range(len(components))),
                         speed_mode="fast", power_iterations=iterations, seed=seed)
    assert r["meta"]["singular_values"] == sigmas
    trend = [0.0] * n
    for component in components:
        trend = [a + b for a, b in zip(trend, component)]
    np.testing.assert_array_equal(r["trend"], trend)


def test_matrix_free_solver_matches_stored_matrix_solver_bit_for_bit(cpp_target, vector_path):
    """The table of the C++ program: singular values, oriented vectors and
    diagonal averages of the matrix-free solver against power iteration on a
    stored, deflated matrix (memcmp), single- and multichannel, with the
    deflated matrix never built, built at once and built at the crossover."""
    done = subprocess.run([str(cpp_target("test_matrix_free"))], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert f"{vector_path} kernels:" in done.stdout


@pytest.mark.parametrize("speed_mode", ["fast", "exact"])
def test_every_vector_path_gives_the_same_bits(vector_path, narrowest_path, speed_mode,
                                               monkeypatch):
    y = seasonal_series(1500, period=52, noise=0.7)
    got = kn.ssa_decompose(y, 300, 12, trend_components=[0, 2, 5, 9], season_components=[1, 11],
                           speed_mode=speed_mode)
    monkeypatch.setenv("KELVOR_NATIVE_ISA", narrowest_path)
    want = kn.ssa_decompose(y, 300, 12, trend_components=[0, 2, 5, 9], season_components=[1, 11],
                            speed_mode=speed_mode)
    assert got["meta"]["singular_values"] == want["meta"]["singular_values"]
    for key in ("trend", "season", "residual"):
        assert got[key].tobytes() == want[key].tobytes()


_PATH_NAMES = [name for name, _, _ in numerics_programs.vector_paths()]


# A name the list lacks, and the widest name in capitals: names compare byte for byte.
@pytest.mark.parametrize("value", ["sse4", _PATH_NAMES[-1].upper()])
@pytest.mark.parametrize("speed_mode", ["fast", "exact"])
def test_unknown_vector_path_is_refused(value, speed_mode, monkeypatch):
    choices = ", ".join(_PATH_NAMES[:-1]) + " or " + _PATH_NAMES[-1]
    message = f"KELVOR_NATIVE_ISA must be {choices}, not '{value}'."
    monkeypatch.setenv("KELVOR_NATIVE_ISA", value)
    with pytest.raises(RuntimeError, match=re.escape(message)):
        kn.ssa_decompose(seasonal_series(40), 10, 2, speed_mode=speed_mode)


def test_seeds_at_both_ends_differ():
    y = seasonal_series(30, noise=1.0)
    low = kn.ssa_decompose(y, 10, 1, speed_mode="fast", power_iterations=2, seed=0)
    high = kn.ssa_decompose(y, 10, 1, speed_mode="fast", power_iterations=2, seed=2**32 - 1)
    assert low["meta"]["singular_values"] != high["meta"]["singular_values"]


# --- exact and fast solvers -----------------------------------------------------


@pytest.mark.parametrize("n, window", [(40, 7), (41, 20), (100, 50), (13, 10)])
def test_exact_solver_matches_numpy_ssa(n, window, rng):
    y = rng.standard_normal(n).cumsum()
    sigmas, components = numpy_ssa_components(y, window, min(window, n - window + 1))
    r = kn.ssa_decompose(y, window, 1000, trend_components=[0], season_components=[1, 2])
    np.testing.assert_allclose(r["meta"]["singular_values"], sigmas, rtol=rtol_exact)
    np.testing.assert_allclose(r["trend"], components[0], rtol=rtol_exact, atol=1e-12)
    np.testing.assert_allclose(r["season"], components[1] + components[2], rtol=rtol_exact,
                               atol=1e-9)


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_full_rank_components_rebuild_the_series(mode, rng):
    y = rng.standard_normal(30)
    window = 6
    r = kn.ssa_decompose(y, window, window, speed_mode=mode, power_iterations=500)
    m = r["meta"]["components"]
    assert m == window
    full = kn.ssa_decompose(y, window, window, trend_components=list(range(m)),
                            speed_mode=mode, power_iterations=500)
    np.testing.assert_allclose(full["trend"], y, atol=1e-9)
    np.testing.assert_allclose(full["residual"], 0.0, atol=1e-9)


@pytest.mark.parametrize("a", [3.5, -2.0])
@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_constant_series_is_one_component(a, mode):
    n, window = 20, 6
    y = np.full(n, a)
    r = kn.ssa_decompose(y, window, 4, trend_components=[0], speed_mode=mode)
    sigma = r["meta"]["singular_values"][0]
    assert sigma == pytest.approx(abs(a) * math.sqrt(window * (n - window + 1)), rel=1e-12)
    np.testing.assert_allclose(r["trend"], y, rtol=1e-12)
    if mode == "fast":
        # The deflated matrix holds rounding residue only: the search stops.
        assert r["meta"]["components"] == 1


@pytest.mark.parametrize("mode", ["exact", "fast"])
def test_all_zero_series_has_no_components(mode):
    y = np.zeros(16)
    r = kn.ssa_decompose(y, 5, 3, speed_mode=mode, primary_period=4)
    assert r["meta"]["components"] == 0
    assert r["meta"]["singular_values"] == []
    assert r["meta"]["trend_components"] == [] and r["meta"]["season_components"] == []
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(r[key], np.zeros(16))


def test_fast_agrees_with_exact_on_separated_spectrum():
    # The sine gives a pair of nearly equal singular values: the power iteration
    # splits the pair differently, but the pair's sum and total energy agree.
    y = seasonal_series(200, period=12)
    exact = kn.ssa_decompose(y, 24, 3, trend_components=[0], season_components=[1, 2])
    fast = kn.ssa_decompose(y, 24, 3, trend_components=[0], season_components=[1, 2],
                            speed_mode="fast", power_iterations=200)
    sig_exact, sig_fast = np.array(exact["meta"]["singular_values"]), np.array(fast["meta"]["singular_values"])
    assert sig_fast[0] == pytest.approx(sig_exact[0], rel=rtol_fast)
    assert np.sum(sig_fast[1:] ** 2) == pytest.approx(np.sum(sig_exact[1:] ** 2), rel=rtol_fast)
    np.testing.assert_allclose(fast["trend"], exact["trend"], rtol=rtol_fast, atol=1e-6)
    np.testing.assert_allclose(fast["season"], exact["season"], rtol=rtol_fast, atol=1e-6)


def test_fast_mode_is_reproducible_and_needs_two_sweeps():
    y = seasonal_series(120, noise=0.3)
    runs = [kn.ssa_decompose(y, 24, 5, speed_mode="fast", power_iterations=p, seed=7)
            for p in (2, 2, 1, 0, -5)]
    for run in runs[1:]:
        assert run["meta"] == runs[0]["meta"]
        for key in ("trend", "season", "residual"):
            np.testing.assert_array_equal(run[key], runs[0][key])


# --- NaN and infinite samples ----------------------------------------------------


@pytest.mark.parametrize("position", [0, 36, 72])
@pytest.mark.parametrize("value", [np.inf, -np.inf])
def test_infinite_sample_never_reaches_the_svd(position, value):
    y = seasonal_series(73)
    y[position] = value
    with pytest.raises(np.linalg.LinAlgError, match="infinite value"):
        kn.ssa_decompose(y, 3, 2)


def test_nan_sample_goes_to_numpy():
    y = seasonal_series(40)
    y[5] = np.nan
    with pytest.raises(np.linalg.LinAlgError) as caught:
        kn.ssa_decompose(y, 8, 2)
    assert "infinite" not in str(caught.value)


@pytest.mark.parametrize("value", [np.inf, np.nan])
def test_fast_mode_stops_on_non_finite_samples(value):
    y = seasonal_series(40)
    y[3] = value
    r = kn.ssa_decompose(y, 8, 3, speed_mode="fast")
    assert r["meta"]["components"] == 0


# --- what the exact solver accepts from numpy.linalg.svd ---------------------------


def _svd_returning(transform):
    real_svd = np.linalg.svd

    def svd(a, full_matrices=True):
        assert full_matrices is False
        return transform(*real_svd(a, full_matrices=False))

    return svd


@pytest.mark.parametrize("transform", [
    pytest.param(lambda U, s, Vh: [U, s, Vh], id="list"),
    pytest.param(lambda U, s, Vh: (U.astype(np.float32), s.astype(np.float32),
                                   np.asfortranarray(Vh)), id="float32-fortran"),
    pytest.param(lambda U, s, Vh: (U, s, Vh, "extra"), id="longer-tuple"),
])
def test_exact_solver_converts_svd_result(monkeypatch, transform):
    y = seasonal_series(50)
    expected = kn.ssa_decompose(y, 10, 4)
    monkeypatch.setattr(np.linalg, "svd", _svd_returning(transform))
    got = kn.ssa_decompose(y, 10, 4)
    np.testing.assert_allclose(got["trend"], expected["trend"], rtol=1e-5, atol=1e-5)


@pytest.mark.parametrize("transform, error, message", [
    pytest.param(lambda U, s, Vh: (U[:, :2], s, Vh), ValueError, "too small", id="narrow-U"),
    pytest.param(lambda U, s, Vh: (U[:5], s, Vh), ValueError, "too small", id="short-U"),
    pytest.param(lambda U, s, Vh: (U, s, Vh[:, :3]), ValueError, "too small", id="short-Vh"),
    pytest.param(lambda U, s, Vh: (U[:, 0], s, Vh), ValueError,
                 "incorrect number of dimensions", id="1d-U"),
    pytest.param(lambda U, s, Vh: (U, s), IndexError, None, id="two-items"),
    pytest.param(lambda U, s, Vh: 42, TypeError, None, id="not-a-sequence"),
    pytest.param(lambda U, s, Vh: (U, ["x"], Vh), ValueError, "could not convert",
                 id="not-numbers"),
])
def test_exact_solver_refuses_unreadable_svd_result(monkeypatch, transform, error, message):
    monkeypatch.setattr(np.linalg, "svd", _svd_returning(transform))
    with pytest.raises(error, match=message):
        kn.ssa_decompose(seasonal_series(50), 10, 4)


def test_svd_exception_passes_through(monkeypatch):
    class Sentinel(Exception):
        pass

    def svd(a, full_matrices=True):
        raise Sentinel("from svd")

    monkeypatch.setattr(np.linalg, "svd", svd)
    with pytest.raises(Sentinel, match="from svd"):
        kn.ssa_decompose(seasonal_series(20), 4, 2)


def test_exact_solver_skips_each_bad_singular_value(monkeypatch):
    def drop_second(U, s, Vh):
        s = s.copy()
        s[1] = np.nan
        s[2] = 1e-13
        return U, s, Vh

    y = seasonal_series(50, noise=0.2)
    expected = kn.ssa_decompose(y, 10, 5)["meta"]["singular_values"]
    monkeypatch.setattr(np.linalg, "svd", _svd_returning(drop_second))
    got = kn.ssa_decompose(y, 10, 5)["meta"]
    assert got["components"] == 3
    assert got["singular_values"] == [expected[0], expected[3], expected[4]]


# --- grouping -------------------------------------------------------------------


def three_tones(n: int = 120) -> np.ndarray:
    t = np.arange(n)
    return (3.0 * np.cos(2 * np.pi * 2 * t / n) + 2.0 * np.cos(2 * np.pi * 10 * t / n)
            + 1.0 * np.cos(2 * np.pi * 30 * t / n))


def test_period_rule_sorts_by_dominant_frequency():
    r = kn.ssa_decompose(three_tones(), 60, 6, primary_period=12)
    assert r["meta"]["components"] == 6
    assert r["meta"]["trend_components"] == [0, 1]   # k = 2, f = 1/60 <= 1/48
    assert r["meta"]["season_components"] == [2, 3]  # k = 10, f = 1/12
    # Components 4 and 5 (k = 30, f = 0.25) belong to neither and stay in the residual.


@pytest.mark.parametrize("kwargs, trend, season", [
    pytest.param({}, [0, 1], [2, 3], id="positional"),
    pytest.param(dict(primary_period=0), [0, 1], [2], id="period-0-threshold-rule"),
    pytest.param(dict(primary_period=-5), [0, 1], [2], id="period-negative"),
    pytest.param(dict(primary_period=float("inf")), [0, 1], [2], id="period-inf"),
    pytest.param(dict(primary_period=12, fs=0.0), [0, 1, 2, 3, 4, 5], [], id="fs-zero"),
    pytest.param(dict(primary_period=12, fs=-1.0), [0, 1, 2, 3, 4, 5], [], id="fs-negative"),
    pytest.param(dict(primary_period=12, trend_freq_threshold=float("nan")), [0], [2, 3],
                 id="nan-threshold"),
    pytest.param(dict(primary_period=12, season_freq_tol_ratio=float("nan")), [0, 1], [2],
                 id="nan-tolerance-fallback"),
    pytest.param(dict(primary_period=12, trend_freq_threshold=0.3), [0, 1, 2, 3, 4, 5], [],
                 id="wide-threshold"),
    pytest.param(dict(primary_period=12, trend_freq_threshold=0.001), [0], [2, 3],
                 id="no-trend-fallback"),
    pytest.param(dict(primary_period=4), [0, 1], [4, 5], id="period-4-season-k30"),
    pytest.param(dict(trend_components=[0]), [0], [], id="caller-trend-only"),
    pytest.param(dict(season_components=[5, 5]), [], [5, 5], id="caller-season-repeat"),
    pytest.param(dict(trend_components=[99, -1], primary_period="abc"), [99, -1], [],
                 id="caller-out-of-range"),
])
def test_grouping_cases(kwargs, trend, season):
    y = three_tones()
    r = kn.ssa_decompose(y, 60, 6, **kwargs)
    assert r["meta"]["trend_components"] == trend
    assert r["meta"]["season_components"] == season


def test_caller_lists_are_summed_as_given():
    y = three_tones()
    single = kn.ssa_decompose(y, 60, 6, trend_components=[0], season_components=[1])
    doubled = kn.ssa_decompose(y, 60, 6, trend_components=[0, 0, 99, -3])
    np.testing.assert_array_equal(doubled["trend"], single["trend"] + single["trend"])
    np.testing.assert_array_equal(doubled["season"], np.zeros(120))
    missing = kn.ssa_decompose(y, 60, 6, trend_components=[99])
    np.testing.assert_array_equal(missing["trend"], np.zeros(120))
    np.testing.assert_array_equal(missing["residual"], y)


def test_component_in_both_groups_is_added_to_both():
    y = three_tones()
    both = kn.ssa_decompose(y, 60, 6, trend_components=[0], season_components=[0])
    np.testing.assert_array_equal(both["trend"], both["season"])
    np.testing.assert_array_equal(both["residual"], (y - both["trend"]) - both["season"])


class NotANumber:
    pass


@pytest.mark.parametrize("kwargs, raises", [
    pytest.param(dict(primary_period="abc"), True, id="period-string"),
    pytest.param(dict(primary_period=[12]), True, id="period-list"),
    pytest.param(dict(primary_period=12, trend_freq_threshold="x"), True, id="threshold-string"),
    pytest.param(dict(trend_freq_threshold=NotANumber()), False, id="threshold-ignored"),
    pytest.param(dict(primary_period="abc", season_components=[1]), False,
                 id="period-ignored-with-lists"),
    pytest.param(dict(primary_period=np.float32(12), trend_freq_threshold=np.int64(0)), False,
                 id="numpy-scalars"),
])
def test_grouping_numbers_converted_only_when_needed(kwargs, raises):
    call = lambda: kn.ssa_decompose(three_tones(), 60, 6, **kwargs)  # noqa: E731
    if raises:
        with pytest.raises(RuntimeError):
            call()
    else:
        call()


def test_unused_threshold_still_converted_with_zero_components():
    with pytest.raises(RuntimeError):
        kn.ssa_decompose(np.zeros(10), 3, 2, primary_period=4, trend_freq_threshold="x")


# --- the driver: validation, result and metadata ------------------------------------


REJECTED = [
    pytest.param(dict(y=np.ones((5, 2)), window=2, rank=1, speed_mode="bad"),
                 "Input series must be a 1D float64 array.", id="2d"),
    pytest.param(dict(y=np.float64(3.0), window=2, rank=1), "Input series must be a 1D float64 array.",
                 id="0d"),
    pytest.param(dict(y=np.ones(3), window=9, rank=1, speed_mode="bad"),
                 "SSA requires series length >= 4.", id="n-3-first"),
    pytest.param(dict(y=[], window=2, rank=1), "SSA requires series length >= 4.", id="empty"),
    pytest.param(dict(y=np.ones(4), window=4, rank=1, speed_mode="bad"),
                 "SSA window must satisfy 2 <= window < len(y).", id="window-n-before-mode"),
    pytest.param(dict(y=np.ones(4), window=1, rank=1), "SSA window must satisfy 2 <= window < len(y).",
                 id="window-1"),
    pytest.param(dict(y=np.ones(4), window=0, rank=1), "SSA window must satisfy 2 <= window < len(y).",
                 id="window-0"),
    pytest.param(dict(y=np.ones(4), window=-3, rank=1), "SSA window must satisfy 2 <= window < len(y).",
                 id="window-negative"),
    pytest.param(dict(y=np.ones(10), window=4, rank=1, speed_mode="EXACT"),
                 "SSA native speed_mode must be 'exact' or 'fast'.", id="mode-case"),
    pytest.param(dict(y=np.ones(10), window=4, rank=1, speed_mode="Fast"),
                 "SSA native speed_mode must be 'exact' or 'fast'.", id="mode-capital"),
    pytest.param(dict(y=np.ones(10), window=4, rank=1, speed_mode="fast "),
                 "SSA native speed_mode must be 'exact' or 'fast'.", id="mode-blank"),
]


@pytest.mark.parametrize("kwargs, message", REJECTED)
def test_ssa_rejects_bad_arguments(kwargs, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        kn.ssa_decompose(**kwargs)


@pytest.mark.parametrize("mode, solver", [("exact", "jacobi-eigen"), ("fast", "power-iteration")])
def test_result_layout_and_meta(mode, solver):
    y = seasonal_series(200, noise=0.1)
    r = kn.ssa_decompose(y, 24, 4, speed_mode=mode)
    assert list(r) == ["trend", "season", "residual", "meta"]
    meta = r["meta"]
    assert list(meta) == ["method", "window", "rank", "components", "singular_values",
                          "trend_components", "season_components", "native_solver", "speed_mode"]
    assert meta["method"] == "SSA_NATIVE"
    assert (meta["window"], meta["rank"], meta["components"]) == (24, 4, 4)
    assert all(type(meta[key]) is int for key in ("window", "rank", "components"))
    assert all(type(value) is float for value in meta["singular_values"])
    assert meta["trend_components"] == [0, 1] and meta["season_components"] == [2, 3]
    assert all(type(value) is int for value in meta["trend_components"] + meta["season_components"])
    assert (meta["native_solver"], meta["speed_mode"]) == (solver, mode)
    for key in ("trend", "season", "residual"):
        assert r[key].dtype == np.float64 and r[key].shape == (200,)
    np.testing.assert_allclose(r["trend"] + r["season"] + r["residual"], y, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(r["residual"], (y - r["trend"]) - r["season"])


@pytest.mark.parametrize("n, window, rank, reported, at_most", [
    (20, 5, 0, 0, 1), (20, 5, -4, -4, 1), (20, 5, 1000, 1000, 5), (4, 2, 9, 9, 2),
])
def test_rank_reported_as_passed_and_clamped_inside(n, window, rank, reported, at_most, rng):
    r = kn.ssa_decompose(rng.standard_normal(n), window, rank)
    assert r["meta"]["rank"] == reported
    assert 1 <= r["meta"]["components"] <= at_most


def test_outputs_are_new_arrays(rng):
    base = rng.standard_normal(200)
    y = base[::2]  # strided input is read value by value
    kept = y.copy()
    first = kn.ssa_decompose(y, 10, 4)
    np.testing.assert_array_equal(y, kept)
    arrays = [first[key] for key in ("trend", "season", "residual")]
    assert not any(np.shares_memory(a, y) for a in arrays)
    assert not any(np.shares_memory(a, b) for i, a in enumerate(arrays) for b in arrays[i + 1:])
    season = first["season"].copy()
    first["trend"][:] = 1e9
    np.testing.assert_array_equal(first["season"], season)
    second = kn.ssa_decompose(y, 10, 4)
    assert second["trend"] is not first["trend"]
    np.testing.assert_array_equal(second["season"], season)
    np.testing.assert_allclose(kn.ssa_decompose(kept, 10, 4)["trend"], second["trend"], rtol=0)


def test_list_and_int_input_are_read_as_float64():
    values = [1, 5, 2, 8, 3, 9, 4, 7]
    as_list = kn.ssa_decompose(values, 3, 2)
    as_float = kn.ssa_decompose(np.array(values, dtype=float), 3, 2)
    np.testing.assert_array_equal(as_list["trend"], as_float["trend"])


def _refuses_huge_allocations() -> bool:
    try:
        mode = Path("/proc/sys/vm/overcommit_memory").read_text().strip()
    except OSError:
        return False
    return mode in ("0", "2")  # heuristic or strict: a request far above RAM + swap fails


@pytest.mark.skipif(not _refuses_huge_allocations(),
                    reason="the kernel would overcommit the request instead of refusing it")
@pytest.mark.parametrize("mode, rank", [
    # X alone: L * K = 2e5 * 200001 doubles, about 320 GB.
    pytest.param("exact", 2, id="exact-trajectory-matrix"),
    # The fast solver never stores X, but 2e5 components of 4e5 samples are 640 GB.
    pytest.param("fast", 200_000, id="fast-components"),
])
def test_oversized_call_is_memory_error(mode, rank):
    with pytest.raises(MemoryError):
        kn.ssa_decompose(np.zeros(400_000), 200_000, rank, speed_mode=mode)

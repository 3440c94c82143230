"""vmd_decompose: layout, edge cases, the NumPy transform calls, and agreement
with a plain NumPy reference written out step by step below."""

from __future__ import annotations

import re

import numpy as np
import pytest

import _kelvor_native as kn
from references import mt19937_uniforms, sequential_sum

# The reference below performs the same elementwise operations in the same
# order and sums sequentially (cumsum), so only the last bits may differ.
rtol_reference = 1e-12
eps = np.finfo(float).eps
err_short = "VMD requires series length >= 4."
err_not_1d = "Expected a 1D complex array."
err_length = "VMD expected a transform of the mirrored series length."


def vmd(y, alpha=2000.0, tau=0.0, K=3, DC=0, init=1, tol=1e-7, **kwargs):
    return kn.vmd_decompose(y, alpha, tau, K, DC, init, tol, **kwargs)


# --- an independent NumPy reference -----------------------------------------------


def reference_initial_centres(K, N, DC, init, seed):
    if init == 1:
        omega = np.arange(K) * 0.5 / K
    elif init == 2:
        low = np.log(1.0 / N)
        omega = np.sort(np.exp(mt19937_uniforms(seed, K) * (np.log(0.5) - low) + low))
    else:
        omega = np.zeros(K)
    if DC:
        omega[0] = 0.0
    return omega


def centre(v: np.ndarray, freqs: np.ndarray) -> float:
    half = len(freqs) // 2
    power = v[half:].real ** 2 + v[half:].imag ** 2
    den = sequential_sum(power)
    return sequential_sum(freqs[half:] * power) / den if den > 1e-24 and np.isfinite(den) else 0.0


def reference_vmd(y, alpha, tau, K, DC, init, tol, max_iter=500, seed=42):
    f = np.asarray(y, dtype=float)
    f = f[: len(f) - len(f) % 2]
    N, h = len(f), len(f) // 2
    T = 2 * N
    K = max(K, 1)
    mirrored = np.concatenate([f[:h][::-1], f, f[h:][::-1]])
    freqs = np.arange(T) / T - 0.5
    f_plus = np.fft.fftshift(np.fft.fft(mirrored))
    f_plus[: T // 2] = 0

    omega_prev = reference_initial_centres(K, N, DC, init, seed)
    omega_cur = omega_prev.copy()
    u_prev = np.zeros((K, T), complex)
    u_cur = u_prev.copy()
    lam_prev = np.zeros(T, complex)
    S = np.zeros(T, complex)
    n = 0
    if tol + eps > tol:
        budget = max(max_iter, 2)
        while True:
            u_cur, omega_cur = np.empty_like(u_prev), np.empty(K)
            S = (S + u_prev[K - 1]) - u_prev[0]
            for k in range(K):
                if k:
                    S = (S + u_cur[k - 1]) - u_prev[k]
                numerator = (f_plus - S) - 0.5 * lam_prev
                denominator = alpha * (freqs - omega_prev[k]) ** 2 + 1.0
                u_cur[k].real = numerator.real / denominator
                u_cur[k].imag = numerator.imag / denominator
                omega_cur[k] = 0.0 if (k == 0 and DC) else centre(u_cur[k], freqs)
            total = np.zeros(T, complex)
            for k in range(K):
                total = total + u_cur[k]
            diff = total - f_plus
            lam_cur = np.empty(T, complex)
            lam_cur.real = diff.real * tau + lam_prev.real
            lam_cur.imag = diff.imag * tau + lam_prev.imag
            n += 1
            change = (u_cur - u_prev).ravel()
            d = abs(eps + sequential_sum((change.real ** 2 + change.imag ** 2) / T))
            if not d > tol or n >= budget - 1:
                break
            u_prev, lam_prev, omega_prev = u_cur, lam_cur, omega_cur

    modes = np.empty((K, N))
    for k in range(K):
        v = u_cur[k]
        g = np.zeros(T, complex)
        g[T // 2:] = v[T // 2:]
        g[T // 2 - np.arange(T // 2)] = np.conj(v[T // 2 + np.arange(T // 2)])
        g[0] = np.conj(g[T - 1])
        modes[k] = np.fft.ifft(np.fft.ifftshift(g)).real[T // 4: T // 4 + N]
    return modes, omega_cur, n


REFERENCE_CASES = [
    pytest.param(101, dict(alpha=500.0, tau=0.1, K=3, DC=0, init=1, tol=1e-9, max_iter=60), id="odd-tau"),
    pytest.param(64, dict(alpha=2000.0, tau=0.0, K=4, DC=1, init=2, tol=1e-7, seed=7), id="dc-random"),
    pytest.param(50, dict(alpha=100.0, tau=0.5, K=2, DC=0, init=0, tol=0.0, max_iter=30), id="full-budget"),
    pytest.param(37, dict(alpha=50.0, tau=0.0, K=1, DC=0, init=1, tol=1e-6), id="one-mode"),
    pytest.param(8, dict(alpha=10.0, tau=1.0, K=5, DC=1, init=1, tol=1e-12, max_iter=20), id="more-modes-than-bins"),
]


@pytest.mark.parametrize("n, params", REFERENCE_CASES)
def test_vmd_matches_numpy_reference(rng, n, params):
    t = np.arange(n)
    y = np.sin(2 * np.pi * t / 12) + 0.5 * np.cos(2 * np.pi * 0.3 * t) + 0.01 * t + 0.2 * rng.standard_normal(n)
    r = kn.vmd_decompose(y, **params)
    modes, omega, iterations = reference_vmd(y, **params)
    assert r["meta"]["iterations"] == iterations
    scale = np.abs(y).max()
    np.testing.assert_allclose(r["modes"], modes, rtol=rtol_reference, atol=rtol_reference * scale)
    np.testing.assert_allclose(r["omega"][0], omega, rtol=rtol_reference, atol=1e-15)


EXACT_CASES = [
    pytest.param(4001, dict(alpha=2000.0, tau=0.1, K=4, DC=0, init=1, tol=1e-9, max_iter=80), id="medium"),
    pytest.param(64, dict(alpha=-1e-3, tau=-0.5, K=3, DC=0, init=1, tol=0.0, max_iter=40), id="negative-alpha"),
    # A filter denominator of exactly zero at the lowest bin: NaN there stops the loop.
    pytest.param(64, dict(alpha=-4.0, tau=0.1, K=3, DC=0, init=1, tol=1e-9, max_iter=40), id="zero-denominator"),
    pytest.param(64, dict(alpha=np.nan, tau=0.0, K=2, DC=0, init=1, tol=1e-9), id="nan-alpha"),
    pytest.param(64, dict(alpha=np.inf, tau=0.0, K=2, DC=1, init=2, tol=1e-9), id="infinite-alpha"),
]


@pytest.mark.parametrize("n, params", EXACT_CASES)
def test_vmd_bits_match_reference(n, params):
    """The reference forms every value in the same order, so the results agree
    to the last bit, including where the parameters make the negative
    frequencies non-zero."""
    rng = np.random.default_rng(n)
    t = np.arange(n)
    y = np.sin(2 * np.pi * t / 12) + 0.01 * t + 0.2 * rng.standard_normal(n)
    r = kn.vmd_decompose(y, **params)
    with np.errstate(all="ignore"):
        modes, omega, iterations = reference_vmd(y, **params)
    assert r["meta"]["iterations"] == iterations
    assert r["modes"].tobytes() == modes.tobytes()
    assert r["omega"][0].tobytes() == omega.tobytes()


# --- layout -------------------------------------------------------------------------


def test_result_layout(rng):
    r = vmd(rng.standard_normal(40), K=3)
    assert list(r) == ["modes", "omega", "components", "meta"]
    assert list(r["components"]) == ["modes"]
    assert list(r["meta"]) == ["method", "iterations", "omega"]
    assert r["meta"]["method"] == "VMD_NATIVE"
    assert type(r["meta"]["iterations"]) is int
    assert r["modes"].shape == (3, 40) and r["modes"].dtype == np.float64
    assert r["omega"].shape == (1, 3) and r["omega"].dtype == np.float64
    assert r["meta"]["omega"] == r["omega"][0].tolist()
    assert all(type(w) is float for w in r["meta"]["omega"])
    # Two arrays with equal values that share no memory.
    copy = r["components"]["modes"]
    np.testing.assert_array_equal(copy, r["modes"])
    assert not np.shares_memory(copy, r["modes"])
    copy[:] = 0.0
    assert np.any(r["modes"] != 0.0)


@pytest.mark.parametrize("n, columns", [(4, 4), (5, 4), (6, 6), (7, 6)])
def test_odd_length_drops_last_sample(rng, n, columns):
    y = rng.standard_normal(n)
    r = vmd(y, K=2)
    assert r["modes"].shape == (2, columns)
    trimmed = vmd(y[:columns].copy(), K=2)
    np.testing.assert_array_equal(r["modes"], trimmed["modes"])


@pytest.mark.parametrize("y", [np.ones(3), np.ones(0), np.ones(1)], ids=["3", "empty", "1"])
def test_short_series_rejected(y):
    with pytest.raises(ValueError, match=re.escape(err_short)):
        vmd(y)


@pytest.mark.parametrize("y", [np.ones((8, 1)), np.float64(1.0)], ids=["2-D", "0-D"])
def test_non_1d_series_rejected(y):
    with pytest.raises(ValueError, match=re.escape("Input series must be a 1D float64 array.")):
        vmd(y)


@pytest.mark.parametrize("K", [0, -1, -(2**31)])
def test_nonpositive_K_computes_one_mode(rng, K):
    y = rng.standard_normal(16)
    r = vmd(y, K=K)
    assert r["modes"].shape == (1, 16) and r["omega"].shape == (1, 1)
    np.testing.assert_array_equal(r["modes"], vmd(y, K=1)["modes"])


def test_strided_integer_and_list_inputs_are_copied_as_float64(rng):
    base = rng.standard_normal(64)
    np.testing.assert_array_equal(vmd(base[::2])["modes"], vmd(base[::2].copy())["modes"])
    ints = np.arange(20) % 7
    expected = vmd(ints.astype(float))["modes"]
    np.testing.assert_array_equal(vmd(ints)["modes"], expected)
    np.testing.assert_array_equal(vmd(ints.tolist())["modes"], expected)


# --- initial centres, observed through a tol that stops before the first iteration ---------


NO_ITERATION_TOLS = [np.nan, np.inf, -np.inf, 4.0, -4.0, 1e300]


@pytest.mark.parametrize("tol", NO_ITERATION_TOLS)
def test_tol_swallowing_epsilon_runs_no_iteration(rng, tol):
    r = vmd(rng.standard_normal(20), K=4, init=1, tol=tol)
    assert r["meta"]["iterations"] == 0
    assert not np.any(r["modes"])
    np.testing.assert_array_equal(r["omega"], [[0.0, 0.125, 0.25, 0.375]])


@pytest.mark.parametrize(
    "init, DC, expected",
    [
        (1, 0, [0.0, 0.125, 0.25, 0.375]),
        (1, 1, [0.0, 0.125, 0.25, 0.375]),
        (0, 0, [0.0, 0.0, 0.0, 0.0]),
        (-7, 1, [0.0, 0.0, 0.0, 0.0]),
    ],
)
def test_initial_centres_fixed(init, DC, expected):
    r = vmd(np.ones(10), K=4, DC=DC, init=init, tol=np.nan)
    np.testing.assert_array_equal(r["omega"][0], expected)


@pytest.mark.parametrize("seed", [0, 42, 2**32 - 1])
@pytest.mark.parametrize("n", [16, 1001])
def test_random_initial_centres_are_seeded_log_uniform(seed, n):
    K = 6
    omega = vmd(np.ones(n), K=K, init=2, tol=np.nan, seed=seed)["omega"][0]
    N = n - n % 2
    assert np.all(np.diff(omega) >= 0)
    assert np.all((omega >= 1.0 / N) & (omega <= 0.5))
    np.testing.assert_allclose(omega, reference_initial_centres(K, N, 0, 2, seed), rtol=1e-14)
    again = vmd(np.ones(n), K=K, init=2, tol=np.nan, seed=seed)["omega"][0]
    np.testing.assert_array_equal(omega, again)


def test_random_initial_centres_depend_on_seed():
    a = vmd(np.ones(64), K=3, init=2, tol=np.nan, seed=1)["omega"]
    b = vmd(np.ones(64), K=3, init=2, tol=np.nan, seed=2)["omega"]
    assert not np.array_equal(a, b)
    dc = vmd(np.ones(64), K=3, DC=1, init=2, tol=np.nan, seed=1)["omega"]
    assert dc[0, 0] == 0.0 and np.array_equal(dc[0, 1:], a[0, 1:])


def test_same_seed_same_result(rng):
    y = rng.standard_normal(48)
    a = vmd(y, K=3, init=2, seed=9)
    b = vmd(y, K=3, init=2, seed=9)
    np.testing.assert_array_equal(a["modes"], b["modes"])
    np.testing.assert_array_equal(a["omega"], b["omega"])
    assert a["meta"] == b["meta"]


# --- iterations and convergence -------------------------------------------------------


@pytest.mark.parametrize(
    "max_iter, tol, iterations",
    [
        (1, 1e-7, 1),
        (2, 1e-7, 1),
        (-5, 1e-7, 1),
        (3, 0.0, 2),
        (10, -1.0, 9),
        (500, 0.0, 499),
    ],
)
def test_iteration_budget(rng, max_iter, tol, iterations):
    r = vmd(rng.standard_normal(16), K=2, tol=tol, max_iter=max_iter)
    assert r["meta"]["iterations"] == iterations


def test_dc_holds_first_centre_at_zero(rng):
    t = np.arange(128)
    y = 3.0 + np.cos(2 * np.pi * t / 10) + 0.1 * rng.standard_normal(128)
    r = vmd(y, K=2, DC=1, init=1)
    assert r["meta"]["iterations"] > 1
    assert r["omega"][0, 0] == 0.0 and r["meta"]["omega"][0] == 0.0
    assert abs(r["omega"][0, 1] - 0.1) < 0.01


def test_cosine_converges_to_its_frequency():
    y = np.cos(2 * np.pi * 0.125 * np.arange(32))
    r = vmd(y, alpha=2000.0, tau=0.0, K=1, DC=0, init=1, tol=1e-7)
    assert 1 < r["meta"]["iterations"] < 50
    assert abs(r["omega"][0, 0] - 0.125) < 0.001


def test_modes_sum_close_to_series_when_tau_enforces_it(rng):
    t = np.arange(200)
    y = np.sin(2 * np.pi * t / 25) + 0.5 * np.sin(2 * np.pi * t / 6)
    r = vmd(y, alpha=2000.0, tau=0.1, K=2, init=1, tol=1e-9)
    assert np.sort(r["omega"][0]) == pytest.approx([1 / 25, 1 / 6], abs=2e-3)
    np.testing.assert_allclose(r["modes"].sum(axis=0)[20:-20], y[20:-20], atol=0.05)


@pytest.mark.parametrize("init", [0, 1, 2])
def test_all_zero_series_gives_zero_modes_and_centres(init):
    r = vmd(np.zeros(30), K=3, init=init, tol=1e-7)
    assert r["meta"]["iterations"] == 1  # the change is epsilon alone
    assert not np.any(r["modes"])
    np.testing.assert_array_equal(r["omega"], np.zeros((1, 3)))


def test_nan_sample_does_not_crash():
    y = np.ones(20)
    y[5] = np.nan
    r = vmd(y, K=2, tol=1e-7)
    assert r["meta"]["iterations"] == 1  # a NaN change stops the loop
    assert np.isnan(r["modes"]).all()
    np.testing.assert_array_equal(r["omega"], np.zeros((1, 2)))


@pytest.mark.parametrize("tol", [1e-7, np.nan])
def test_huge_K_is_memory_error(tol):
    with pytest.raises(MemoryError):
        vmd(np.ones(4), K=2**31 - 1, tol=tol)


# --- the NumPy transforms, looked up by name on every call --------------------------------


def test_one_forward_and_K_inverse_transforms(monkeypatch, rng):
    calls = []
    real_fft, real_ifft = np.fft.fft, np.fft.ifft

    def fft(x):
        calls.append(("fft", x.dtype, x.shape))
        return real_fft(x)

    def ifft(x):
        calls.append(("ifft", x.dtype, x.shape))
        return real_ifft(x)

    monkeypatch.setattr(np.fft, "fft", fft)
    monkeypatch.setattr(np.fft, "ifft", ifft)
    vmd(rng.standard_normal(11), K=3)
    assert calls == [("fft", np.float64, (20,))] + [("ifft", np.complex128, (20,))] * 3


def test_transform_results_are_converted(monkeypatch, rng):
    y = rng.standard_normal(24)
    expected = vmd(y, K=2)
    real_fft, real_ifft = np.fft.fft, np.fft.ifft
    # A list, a complex64 array and a strided view are all accepted as T values.
    monkeypatch.setattr(np.fft, "fft", lambda x: list(real_fft(x)))
    monkeypatch.setattr(np.fft, "ifft", lambda x: np.repeat(real_ifft(x), 2)[::2])
    r = vmd(y, K=2)
    np.testing.assert_array_equal(r["modes"], expected["modes"])
    monkeypatch.setattr(np.fft, "fft", lambda x: real_fft(x).astype(np.complex64))
    r = vmd(y, K=2)
    np.testing.assert_allclose(r["modes"], expected["modes"], atol=1e-5)


def _wrong(kind):
    return {
        "short": lambda x: np.zeros(len(x) // 2, complex),
        "long": lambda x: np.zeros(len(x) + 1, complex),
        "empty": lambda x: np.zeros(0, complex),
        "2-D": lambda x: np.zeros((len(x), 1), complex),
        "0-D": lambda x: np.complex128(1.0),
    }[kind]


@pytest.mark.parametrize("name", ["fft", "ifft"])
@pytest.mark.parametrize(
    "kind, message",
    [("short", err_length), ("long", err_length), ("empty", err_length), ("2-D", err_not_1d), ("0-D", err_not_1d)],
)
def test_malformed_transform_result_refused(monkeypatch, rng, name, kind, message):
    monkeypatch.setattr(np.fft, name, _wrong(kind))
    with pytest.raises(ValueError, match=re.escape(message)):
        vmd(rng.standard_normal(40), K=2)


class TransformFailed(Exception):
    pass


@pytest.mark.parametrize("name", ["fft", "ifft"])
def test_numpy_exceptions_pass_through(monkeypatch, name):
    def broken(x):
        raise TransformFailed("no transform today")

    monkeypatch.setattr(np.fft, name, broken)
    with pytest.raises(TransformFailed, match="no transform today"):
        vmd(np.ones(16))


def test_uncastable_transform_result_raises_numpy_error(monkeypatch):
    monkeypatch.setattr(np.fft, "fft", lambda x: np.array(["x"] * len(x)))
    with pytest.raises((TypeError, ValueError)) as info:
        vmd(np.ones(16))
    assert err_length not in str(info.value) and err_not_1d not in str(info.value)

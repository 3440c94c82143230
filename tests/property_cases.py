"""Hostile-caller properties of the eight functions, run by test_properties.py
in child processes so that a crash is reported, not lost.

Each property draws every argument from a wide range (NaN, infinities,
subnormals, huge values, empty, unaligned, strided, reversed and broadcast
arrays, integers at the 32-bit edges, arbitrary objects, numbers whose
conversions raise, spectrograms without frames) and checks that the call either returns a
result of the documented shape or raises one of the documented exception
types; that a result which comes back satisfies trend + season + residual = y
to rounding where everything is finite; and that a second identical call gives
the same bits. Sizes stay small: series of at most 300 samples, and the
integer arguments that size a buffer or a loop are drawn from bounded sets, so
no example allocates more than a few megabytes or runs for long; the one
exception, an inverse transform's output length of 2**31 - 1, asks for 32 GiB
and is refused by the memory admission before anything is allocated.
"""
from __future__ import annotations

import sys

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _kelvor_native as kn
from references import bits, unaligned

DOCUMENTED_ERRORS = (ValueError, TypeError, RuntimeError, MemoryError, np.linalg.LinAlgError)

# Rounding of t + s + r against y, relative to the magnitudes involved: the
# residual is formed by two subtractions, the check adds three terms, and the
# cluster decomposition sums its components in a different order per part.
rounding = 64 * np.finfo(np.float64).eps

MAX_SAMPLES = 300
EDGE_INTS = [0, 1, -1, 2, 3, 2**31 - 1, -(2**31)]

# --- argument strategies ------------------------------------------------------


class RaisingNumber:
    """A number whose conversions raise: a plain error (the call refuses it as
    it refuses any non-number) or, as a real Ctrl-C or an exhausted heap would,
    KeyboardInterrupt or MemoryError, which must reach the caller unchanged."""

    def __init__(self, error: type[BaseException]):
        self.error = error

    def _raise(self):
        raise self.error(RAISED_BY_CONVERSION)

    __float__ = __index__ = __int__ = _raise

    def __repr__(self):
        return f"RaisingNumber({self.error.__name__})"


RAISED_BY_CONVERSION = "raised by the caller's conversion"
raising_numbers = st.sampled_from([RaisingNumber(ValueError), RaisingNumber(KeyboardInterrupt),
                                   RaisingNumber(MemoryError)])
any_float = st.one_of(st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
                      raising_numbers)
finite_float = st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=True)
odd_objects = st.one_of(raising_numbers, st.sampled_from([
    None, "12", b"7", 3.5, float("nan"), 1e300, [], {}, object(), np.float32(2.0), np.int64(5),
    True, 2**40, -(2**40)]))


def ints(low: int, high: int, edges=EDGE_INTS):
    """Small values a kernel can afford, and the 32-bit edges."""
    return st.one_of(st.integers(low, high), st.sampled_from(edges))


def float_values(width: int = 64):
    return st.one_of(
        st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True, width=width),
        st.floats(-10.0, 10.0, width=width),
    )


def _reversed(a: np.ndarray) -> np.ndarray:
    """The same values read through a negative step along the first axis."""
    if a.ndim == 0:
        return a
    return np.flip(np.flip(a, 0).copy(), 0)


def _broadcast(a: np.ndarray) -> np.ndarray:
    """A read-only view with a zero stride along the first axis: every row is
    the first row (the values change, the view is what is under test)."""
    if a.ndim == 0 or a.shape[0] == 0:
        return a
    return np.broadcast_to(a[:1], a.shape)


def _strided(a: np.ndarray) -> np.ndarray:
    """The same values read through a step of 2 along the last axis."""
    wide = np.zeros(a.shape[:-1] + (2 * a.shape[-1],), a.dtype) if a.ndim else a.copy()
    if a.ndim:
        wide[..., ::2] = a
        return wide[..., ::2]
    return wide


@st.composite
def arrays(draw, dtype, shape):
    """A real (or complex) array of the given shape, in one of several
    layouts; the values are what matter for the checks, not the layout."""
    dt = np.dtype(dtype)
    if dt.kind == "c":
        part = float_values(32)
        values = hnp.arrays(np.float32, shape + (2,), elements=part).map(
            lambda a: (a[..., 0] + 1j * a[..., 1]).astype(dt))
    else:
        values = hnp.arrays(dt, shape, elements=float_values(dt.itemsize * 8))
    a = draw(values)
    layout = draw(st.sampled_from(["plain", "unaligned", "strided", "reversed", "broadcast",
                                   "fortran", "list"]))
    if layout == "unaligned":
        return unaligned(a)
    if layout == "reversed":
        return _reversed(a)
    if layout == "broadcast":
        return _broadcast(a)
    if layout == "strided":
        return _strided(a)
    if layout == "fortran":
        return np.asfortranarray(a)
    if layout == "list" and dt.kind == "f":
        return a.tolist()
    return a


def series(max_len: int = MAX_SAMPLES, min_len: int = 0):
    return st.integers(min_len, max_len).flatmap(lambda n: arrays(np.float64, (n,)))


wrong_arrays = st.one_of(arrays(np.float64, ()), arrays(np.float64, (3, 2)), odd_objects,
                         st.just(np.array(["a", "b"])))
int_lists = st.lists(ints(-3, 12), max_size=6)


class Arguments:
    """Draws each argument from where the call can succeed, or, in a hostile
    example (one in three), from anywhere: the edges, the wrong rank, the
    wrong type. Deciding once per example keeps well-formed calls common
    enough for their results to be checked."""

    def __init__(self, data):
        self.data = data
        self.hostile = data.draw(st.integers(0, 2)) == 0

    def __call__(self, good, bad):
        return self.data.draw(st.one_of(good, bad) if self.hostile else good)

    def int(self, low, high, edges=EDGE_INTS):
        return self(st.integers(low, max(low, high)),
                    st.one_of(ints(-3, high + 2, edges), raising_numbers))

    def array(self, good):
        return self(good, wrong_arrays)


# --- result checks ------------------------------------------------------------


def values_of(a) -> np.ndarray:
    return np.asarray(a, dtype=np.float64) if not isinstance(a, np.ndarray) else a


def check_sum(result: dict, y: np.ndarray) -> None:
    t, s, r = result["trend"], result["season"], result["residual"]
    assert t.shape == s.shape == r.shape == y.shape
    parts = np.stack([t, s, r, y])
    finite = np.isfinite(parts).all(axis=0)
    scale = np.abs(parts).sum(axis=0)
    finite &= np.isfinite(scale)
    gap = np.abs((t + s + r) - y)
    assert np.all(gap[finite] <= rounding * scale[finite]), "trend + season + residual != y"


def check_decomposition(result, y, first_keys) -> None:
    assert isinstance(result, dict)
    keys = list(result)
    assert keys[: len(first_keys)] == first_keys and keys[-1] == "meta"
    assert list(result["meta"])[0] == "method"
    assert result["meta"]["method"].endswith("_NATIVE")
    check_sum(result, y)


def call_twice(fn, *args, **kwargs):
    """Calls fn twice; both calls must agree bit for bit, or raise the same
    documented exception type. Returns the first result, or None."""
    outcomes = []
    for _ in range(2):
        try:
            outcomes.append(("ok", fn(*args, **kwargs)))
        except DOCUMENTED_ERRORS as error:
            outcomes.append(("raised", type(error)))
        except KeyboardInterrupt as error:
            # Only the one raised by a RaisingNumber argument; a real Ctrl-C stops the run.
            if error.args != (RAISED_BY_CONVERSION,):
                raise
            outcomes.append(("raised", type(error)))
    (kind_a, a), (kind_b, b) = outcomes
    assert kind_a == kind_b, f"one call raised, the other did not: {a!r} / {b!r}"
    if kind_a == "raised":
        assert a is b
        return None
    assert bits(a) == bits(b), "same arguments gave different bits"
    return a


# --- the eight properties ----------------------------------------------------

SSA_MODES = st.sampled_from(["exact", "fast"])
BAD_MODES = st.sampled_from(["EXACT", "", "fast\0"])


def singular_spectrum_call(fn, y, n, a: Arguments):
    return call_twice(
        fn, y, a.int(2, n - 1), a.int(1, 8), a(st.just([]), int_lists),
        a(st.just([]), int_lists), a(st.just(1.0), any_float),
        a(st.one_of(st.none(), st.floats(2.0, 50.0)), st.one_of(any_float, odd_objects)),
        a(st.just(0.25), any_float), a(st.none(), st.one_of(any_float, odd_objects)),
        a(SSA_MODES, BAD_MODES), a.int(1, 20, [0, 1, -1, -(2**31)]),
        a(st.integers(0, 2**32 - 1), st.sampled_from([-1, 2**32])))


@given(data=st.data())
def prop_ssa_decompose(data):
    a = Arguments(data)
    y = a.array(series(min_len=4))
    result = singular_spectrum_call(kn.ssa_decompose, y, np.size(y) if np.ndim(y) == 1 else 10, a)
    if result is not None:
        check_decomposition(result, values_of(y), ["trend", "season", "residual"])


@given(data=st.data())
def prop_mssa_decompose(data):
    a = Arguments(data)
    shape = (a(st.integers(4, 40), st.integers(0, 3)), a(st.integers(2, 4), st.integers(0, 1)))
    y = a.array(arrays(np.float64, shape))
    result = singular_spectrum_call(kn.mssa_decompose, y, shape[0], a)
    if result is not None:
        y = values_of(y)
        check_decomposition(result, y, ["trend", "season", "residual", "components"])
        assert result["components"]["modes"].shape[1:] == y.shape


@given(data=st.data())
def prop_std_decompose(data):
    a = Arguments(data)
    y = a.array(series())
    result = call_twice(kn.std_decompose, y, a(st.one_of(st.none(), st.integers(-3, 400)),
                                               odd_objects),
                        a(st.sampled_from(["STD", "stdr", "Std"]), st.sampled_from(["STDX", ""])),
                        a.int(-3, 400), a(st.floats(0, 1e-3), any_float))
    if result is not None:
        check_decomposition(result, values_of(y), ["trend", "season", "residual", "components"])


@given(data=st.data())
def prop_ma_baseline_decompose(data):
    a = Arguments(data)
    y = a.array(series())
    result = call_twice(kn.ma_baseline_decompose, y, a.int(-3, 400),
                        a(st.one_of(st.none(), st.integers(-3, 400)), odd_objects))
    if result is not None:
        check_decomposition(result, values_of(y), ["trend", "season", "residual"])


# K's upper edge is refused for memory everywhere (2**31 modes of 600 values);
# the loop lengths max_iter and K otherwise stay small.
@given(data=st.data())
def prop_vmd_decompose(data):
    a = Arguments(data)
    y = a.array(series(min_len=4))
    K = a.int(1, 6, [0, -1, -(2**31), 2**31 - 1])
    result = call_twice(kn.vmd_decompose, y, a(st.floats(0, 1e4), any_float),
                        a(st.floats(0, 1), any_float), K, a.int(0, 1), a.int(0, 2),
                        a(st.floats(0, 1e-3), any_float), a.int(1, 30, [0, -1, -(2**31)]),
                        a(st.integers(0, 2**32 - 1), st.sampled_from([-1, 2**32])))
    if result is not None:
        n = np.size(values_of(y))
        assert list(result) == ["modes", "omega", "components", "meta"]
        assert result["modes"].shape == (max(K, 1), n - n % 2)
        assert result["omega"].shape == (1, max(K, 1))


def frame_count(n, win_len, hop):
    return 1 if n < win_len else (n - win_len) // hop + 1


# n_fft stays below a few hundred: its 32-bit upper edge asks for tens of
# gigabytes, which only a memory-limited child may request
# (test_reliability.py). A win_len at that edge is refused by the window length.
def as_size(value) -> int:
    """An int argument as a size for drawing the others; a RaisingNumber,
    which ends the call anyway, counts as 1."""
    return value if isinstance(value, int) else 1


def transform_sizes(a: Arguments):
    win_len = a.int(1, 40, [0, 1, -1, -(2**31), 2**31 - 1])
    hop = a.int(1, 20)
    low = max(as_size(win_len), 1)
    n_fft = a(st.one_of(st.integers(low, low + 40), st.sampled_from([64, 128, 256])),
              ints(-3, 300, [0, 1, -1, -(2**31), 1024]))
    window = a(arrays(np.float64, (min(max(as_size(win_len), 0), 300),)),
               st.one_of(series(8), wrong_arrays))
    return win_len, hop, n_fft, window


@given(data=st.data())
def prop_gabor_stft_rfft(data):
    a = Arguments(data)
    x = a.array(series())
    win_len, hop, n_fft, window = transform_sizes(a)
    result = call_twice(kn.gabor_stft_rfft, x, win_len, hop, n_fft, window)
    if result is not None:
        assert result.dtype == np.complex64
        assert result.shape == (frame_count(np.size(values_of(x)), win_len, hop), n_fft // 2 + 1)


@given(data=st.data())
def prop_gabor_istft_rfft(data):
    a = Arguments(data)
    win_len, hop, n_fft, window = transform_sizes(a)
    bins = a(st.just(max(as_size(n_fft), 0) // 2 + 1), st.sampled_from([0, 3]))
    Z = a.array(arrays(np.complex64, (data.draw(st.integers(0, 12)), min(bins, 600))))
    # 2**31 - 1 samples, also of a spectrogram without frames: refused for memory.
    length = a.int(0, 300, [0, -1, -(2**31), 2**31 - 1])
    result = call_twice(kn.gabor_istft_rfft, Z, win_len, hop, n_fft, window, length)
    if result is not None:
        assert result.dtype == np.float64 and result.shape == (length,)


@given(data=st.data())
def prop_gabor_cluster_decompose(data):
    a = Arguments(data)
    x = a.array(series())
    centroids = a.array(arrays(np.float32, (a(st.integers(1, 6), st.just(0)), 3)))
    mu = a.array(arrays(np.float32, (3,)))
    sigma = a.array(arrays(np.float32, (3,)))
    win_len, hop, n_fft, window = transform_sizes(a)
    result = call_twice(kn.gabor_cluster_decompose, x, centroids, mu, sigma, win_len, hop, n_fft,
                        window, a(st.booleans(), st.sampled_from([None, np.bool_(True), 2])),
                        a.int(-1, 8), a(st.floats(0, 0.5), any_float))
    if result is not None:
        check_decomposition(result, values_of(x), ["trend", "season", "residual", "components"])
        assert list(result["meta"]["used_clusters"]) == [
            int(k.split("_")[1]) for k in result["components"]]


PROPERTIES = {name[len("prop_"):]: fn for name, fn in dict(globals()).items()
              if name.startswith("prop_")}


def run(name: str, examples: int) -> None:
    """Runs one property; any failure, hypothesis's own report included,
    surfaces as an exception and a non-zero exit."""
    prop = settings(max_examples=examples, deadline=None, database=None, derandomize=True,
                    suppress_health_check=list(HealthCheck))(PROPERTIES[name])
    prop()


if __name__ == "__main__":
    import faulthandler
    import warnings

    faulthandler.enable()
    # Overflow in NumPy's own casts and FFTs of huge values is expected here.
    warnings.simplefilter("ignore", RuntimeWarning)
    run(sys.argv[1], int(sys.argv[2]))

"""Numbers and arrays as arguments. The module reads a number as pybind11's own
casters read it: a test-only extension built with those casters
(tests/cpp/stock_casters.cpp) converts each object of a table, and the module
must refuse the same objects and, for the others, give the bits of a call
with the value the stock caster read. The one difference: a KeyboardInterrupt
or MemoryError raised while an argument is converted reaches the caller
unchanged."""
from __future__ import annotations

import importlib
import sys
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import _kelvor_native as kn
from references import bits


@pytest.fixture(scope="module")
def stock(cpp_target):
    directory = str(cpp_target("_kelvor_stock_casters").parent)
    sys.path.insert(0, directory)
    try:
        return importlib.import_module("_kelvor_stock_casters")
    finally:
        sys.path.remove(directory)


class OnlyInt:
    def __int__(self):
        return 6


class OnlyIndex:
    def __index__(self):
        return 6


class OnlyFloat:
    def __float__(self):
        return 6.5


class IndexRaises:
    def __index__(self):
        raise TypeError("no index")

    def __int__(self):
        return 6


class IndexReturnsFloat:
    def __index__(self):
        return 6.5

    def __int__(self):
        return 6


class Text(str):
    pass


NUMBERS = [
    6, -6, True, False, 6.5, None, 1 + 0j,
    2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**32 - 1, 2**32, -1, 2**64,
    np.int64(6), np.int32(-6), np.uint8(6), np.int64(2**31), np.bool_(True), np.bool_(False),
    np.float64(6.5), np.float32(6.5), np.float16(6.0),
    np.array(6), np.array(6.5), np.array(True), np.array([6]), np.array([[6]]), np.array([6.5]),
    np.array([6, 7]),
    Decimal("6.5"), Fraction(13, 2), np.timedelta64(6),
    OnlyInt(), OnlyIndex(), OnlyFloat(), IndexRaises(), IndexReturnsFloat(),
    "6", Text("6"), b"6",
]

_y = np.sin(np.arange(48) * (2 * np.pi / 12)) + 0.02 * np.arange(48)
_win = np.hanning(16)
_Z = kn.gabor_stft_rfft(_y, 16, 4, 32, _win)
_centroids = np.array([[0.1, 0.05, 0.5], [0.9, 0.4, 0.1], [0.4, 0.2, 0.9]], np.float32)
_mu = np.array([0.0, 0.1, 0.2], np.float32)
_sigma = np.array([1.0, 0.5, 2.0], np.float32)


def _has_index(value) -> bool:
    return hasattr(type(value), "__index__")


# (stock reader, call with the argument, what a refusal raises, whether
# None stands for "not given" rather than a value, gate before the reader)
ARGUMENTS = [
    pytest.param("int32", lambda v: kn.ma_baseline_decompose(_y, v), TypeError, None,
                 id="int-trend-window"),
    pytest.param("int32", lambda v: kn.ssa_decompose(_y, 12, v), TypeError, None,
                 id="int-rank"),
    pytest.param("uint32", lambda v: kn.ssa_decompose(_y, 12, 3, speed_mode="fast", seed=v),
                 TypeError, None, id="unsigned-seed"),
    pytest.param("float64", lambda v: kn.vmd_decompose(_y, v, 0.0, 2, 0, 1, 1e-7, 4),
                 TypeError, None, id="double-alpha"),
    pytest.param("boolean", lambda v: kn.gabor_cluster_decompose(
        _y, _centroids, _mu, _sigma, 16, 4, 32, _win, v), TypeError, None, id="bool-log-amp"),
    pytest.param("int32_list", lambda v: kn.ssa_decompose(_y, 12, 4, trend_components=v),
                 TypeError, None, id="int-list-element"),
    pytest.param("object_float64", lambda v: kn.ssa_decompose(_y, 12, 4, primary_period=v),
                 RuntimeError, None, id="object-primary-period"),
    pytest.param("object_int32", lambda v: kn.ma_baseline_decompose(_y, 5, v), RuntimeError,
                 _has_index, id="object-season-period"),
    pytest.param("object_int32", lambda v: kn.std_decompose(_y, v), RuntimeError, _has_index,
                 id="object-period"),
]

_CALL_ERRORS = (TypeError, ValueError, RuntimeError, OverflowError)


def _outcome(call, value):
    try:
        return "served", bits(call(value))
    except _CALL_ERRORS as error:
        return "raised", type(error)


@pytest.mark.parametrize("reader, call, refusal, gate", ARGUMENTS)
def test_numbers_are_read_as_the_binding_librarys_casters_read_them(stock, reader, call,
                                                                    refusal, gate):
    is_list = reader == "int32_list"
    mismatches = []
    # As in a session: NumPy's warning on int() of a one-element array is shown, not raised.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        for number in NUMBERS:
            if number is None and reader.startswith("object"):
                continue  # None is the default of these arguments: "not given"
            argument = [number] if is_list else number
            if gate is not None and not gate(number):
                expected = ("raised", refusal)
            else:
                try:
                    value = getattr(stock, reader)(argument)
                except (TypeError, RuntimeError) as error:
                    assert type(error) is refusal
                    expected = ("raised", refusal)
                else:
                    expected = _outcome(call, value)
            got = _outcome(call, argument)
            if got != expected:
                mismatches.append((number, got[0], expected[0], got[1:] if got[0] == "raised"
                                   else "", expected[1:] if expected[0] == "raised" else ""))
    assert not mismatches, mismatches


@pytest.mark.parametrize("one", [np.array([6]), np.array([[6]]), np.array(6.0)],
                         ids=["1-element", "1x1", "0-d-float"])
def test_one_element_arrays_are_read_as_their_element(one):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        cases = [
            (lambda v: kn.ma_baseline_decompose(_y, v, v)),
            (lambda v: kn.std_decompose(_y, v)),
            (lambda v: kn.ssa_decompose(_y, 12, 4, trend_components=[v], seed=v)),
        ]
        for call in cases:
            assert bits(call(one)) == bits(call(6))


# --- exceptions that stop the call ---------------------------------------------------


class Raising:
    """An object whose conversions (__float__, __index__, __int__, __bool__,
    __array__) all raise the given exception."""

    def __init__(self, error: BaseException):
        self.error = error

    def _raise(self, *args, **kwargs):
        raise self.error

    __float__ = __index__ = __int__ = __bool__ = __array__ = _raise


def _series_with(element):
    return [0.5] * 20 + [element]


def _object_series_with(element):
    series = np.full(21, 0.5, dtype=object)
    series[20] = element  # stored as it is: no __array__, no __float__ yet
    return series


STOPPING_CONVERSIONS = [
    pytest.param(lambda r: kn.gabor_cluster_decompose(_y, _centroids, _mu, _sigma, 16, 4, 32,
                                                      _win, r), id="bool"),
    pytest.param(lambda r: kn.ma_baseline_decompose(r, 3), id="array-method"),
    pytest.param(lambda r: kn.gabor_cluster_decompose(_y, r, _mu, _sigma, 16, 4, 32, _win, True),
                 id="array-method-float32"),
    pytest.param(lambda r: kn.gabor_istft_rfft(r, 16, 4, 32, _win, 48), id="array-method-complex"),
    pytest.param(lambda r: kn.ma_baseline_decompose(_series_with(r), 3), id="list-element"),
    pytest.param(lambda r: kn.ma_baseline_decompose(_object_series_with(r), 3),
                 id="object-array-element"),
    pytest.param(lambda r: kn.ssa_decompose(_y, 12, 4, trend_components=[0, r]),
                 id="int-list-element"),
]


@pytest.mark.parametrize("call", STOPPING_CONVERSIONS)
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
def test_interrupt_or_memory_error_in_a_conversion_propagates(call, error):
    raised = error("raised by the caller's conversion")
    with pytest.raises(error) as caught:
        call(Raising(raised))
    assert caught.value is raised


@pytest.mark.parametrize("call", STOPPING_CONVERSIONS)
def test_a_conversion_that_fails_otherwise_is_a_type_error(call):
    with pytest.raises(TypeError):
        call(Raising(ValueError("not a number")))


def test_an_array_copy_that_cannot_fit_is_refused_before_it_is_made():
    # A zero-stride view of one float: its float64 C-contiguous copy would take 8 TiB.
    with pytest.raises(MemoryError, match=r"^converting an array argument needs 8388608\.0 MiB"):
        kn.ma_baseline_decompose(np.broadcast_to(1.0, (2**40,)), 3)
    with pytest.raises(MemoryError, match=r"^converting an array argument needs 4194304\.0 MiB"):
        kn.gabor_cluster_decompose(_y, np.broadcast_to(np.float32(1), (2**40, 1)), _mu, _sigma,
                                   16, 4, 32, _win, True)

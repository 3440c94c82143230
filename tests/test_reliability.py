"""The module under a hostile caller: unaligned arrays, oversized requests in
a memory-limited process, refusals that must come before any work, and
repeated calls that must not leak. The randomized properties of every
function live in property_cases.py and run through test_properties.py."""
import re
from pathlib import Path

import numpy as np
import pytest

import _kelvor_native as kn
from references import bits, run_child, seasonal_series, unaligned, under_address_sanitizer

MiB = 2**20




# --- unaligned arrays -------------------------------------------------------------


def _series(seed):
    return seasonal_series(96, slope=0.03, amplitude=1.0, noise=0.1, seed=seed)


_y = _series(seed=3)
_y2 = np.stack([_y, _series(seed=4)], axis=1)
_win = np.hanning(16)
_Z = kn.gabor_stft_rfft(_y, 16, 4, 32, _win)
_centroids = np.array([[0.1, 0.05, 0.5], [0.9, 0.4, 0.1], [0.4, 0.2, 0.9]], np.float32)
_mu = np.array([0.0, 0.1, 0.2], np.float32)
_sigma = np.array([1.0, 0.5, 2.0], np.float32)

# Every array argument of every function: the call, its arguments, and the
# positions that take an array.
ARRAY_ARGUMENTS = [
    pytest.param(kn.ssa_decompose, (_y, 24, 4), 0, id="ssa-y"),
    pytest.param(kn.std_decompose, (_y, 12), 0, id="std-y"),
    pytest.param(kn.ma_baseline_decompose, (_y, 7, 12), 0, id="ma-y"),
    pytest.param(kn.mssa_decompose, (_y2, 24, 4), 0, id="mssa-y"),
    pytest.param(kn.vmd_decompose, (_y, 100.0, 0.1, 3, 0, 1, 1e-7, 50), 0, id="vmd-y"),
    pytest.param(kn.gabor_stft_rfft, (_y, 16, 4, 32, _win), 0, id="stft-x"),
    pytest.param(kn.gabor_stft_rfft, (_y, 16, 4, 32, _win), 4, id="stft-window"),
    pytest.param(kn.gabor_istft_rfft, (_Z, 16, 4, 32, _win, 96), 0, id="istft-Z"),
    pytest.param(kn.gabor_istft_rfft, (_Z, 16, 4, 32, _win, 96), 4, id="istft-window"),
] + [
    pytest.param(kn.gabor_cluster_decompose,
                 (_y, _centroids, _mu, _sigma, 16, 4, 32, _win, True), position,
                 id=f"cluster-{name}")
    for position, name in [(0, "x"), (1, "centroids"), (2, "mu"), (3, "sigma"), (7, "window")]
]


@pytest.mark.parametrize("fn, args, position", ARRAY_ARGUMENTS)
def test_unaligned_array_gives_the_aligned_result(fn, args, position):
    moved = list(args)
    moved[position] = unaligned(args[position])
    assert bits(fn(*moved)) == bits(fn(*args))


# NumPy's results, read by the module, may come back misaligned from a replaced
# function: numpy.fft and numpy.linalg are looked up afresh on every call.
@pytest.mark.parametrize("module, name, call", [
    pytest.param("numpy.fft", "fft", lambda: kn.vmd_decompose(_y, 100.0, 0.1, 2, 0, 1, 1e-7, 20),
                 id="vmd-fft"),
    pytest.param("numpy.fft", "ifft", lambda: kn.vmd_decompose(_y, 100.0, 0.1, 2, 0, 1, 1e-7, 20),
                 id="vmd-ifft"),
    pytest.param("numpy.linalg", "svd", lambda: kn.ssa_decompose(_y, 24, 4), id="ssa-svd"),
    pytest.param("numpy.linalg", "svd", lambda: kn.mssa_decompose(_y2, 24, 4), id="mssa-svd"),
])
def test_unaligned_numpy_results_give_the_aligned_result(monkeypatch, module, name, call):
    import importlib
    target = importlib.import_module(module)
    original = getattr(target, name)

    def misaligned(*args, **kwargs):
        out = original(*args, **kwargs)
        return type(out)(*map(unaligned, out)) if isinstance(out, tuple) else unaligned(out)

    expected = call()
    monkeypatch.setattr(target, name, misaligned)
    assert bits(call()) == bits(expected)


# --- conversions that raise -------------------------------------------------------


class RaisingNumber:
    """A number whose every conversion raises the given exception."""

    def __init__(self, error: BaseException):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error

    def __int__(self):
        raise self.error


# Typed arguments (float, int, unsigned int) and `object` arguments read as numbers.
NUMBER_ARGUMENTS = [
    pytest.param(lambda v: kn.ssa_decompose(_y, 24, 4, fs=v), TypeError, id="ssa-fs"),
    pytest.param(lambda v: kn.ssa_decompose(_y, v, 4), TypeError, id="ssa-window"),
    pytest.param(lambda v: kn.ssa_decompose(_y, 24, 4, seed=v), TypeError, id="ssa-seed"),
    pytest.param(lambda v: kn.vmd_decompose(_y, v, 0.1, 2, 0, 1, 1e-7), TypeError, id="vmd-alpha"),
    pytest.param(lambda v: kn.gabor_istft_rfft(_Z, 16, 4, 32, _win, v), TypeError,
                 id="istft-length"),
    pytest.param(lambda v: kn.ssa_decompose(_y, 24, 4, primary_period=v), RuntimeError,
                 id="ssa-primary-period"),
    pytest.param(lambda v: kn.ma_baseline_decompose(_y, 7, v), RuntimeError, id="ma-season"),
    pytest.param(lambda v: kn.std_decompose(_y, v), RuntimeError, id="std-period"),
]


@pytest.mark.parametrize("call, refusal", NUMBER_ARGUMENTS)
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError])
def test_interrupt_or_memory_error_in_a_conversion_propagates(call, refusal, error):
    raised = error("raised by the caller's conversion")
    with pytest.raises(error) as caught:
        call(RaisingNumber(raised))
    assert caught.value is raised


@pytest.mark.parametrize("call, refusal", NUMBER_ARGUMENTS)
def test_conversion_that_fails_otherwise_is_refused_as_before(call, refusal):
    with pytest.raises(refusal):
        call(RaisingNumber(ValueError("not a number")))


# --- refusals before work ---------------------------------------------------------


@pytest.mark.parametrize("call, message", [
    # Zero-byte arrays with 2**40 rows: walking the rows would take hours.
    pytest.param(lambda: kn.mssa_decompose(np.empty((2**40, 0)), 24, 4),
                 "MSSA requires at least two channels.", id="mssa-no-channels"),
    pytest.param(lambda: kn.gabor_istft_rfft(np.empty((2**40, 0), np.complex64), 8, 1, 8,
                                             np.ones(8), 8),
                 "Gabor ISTFT spectrum bin count must equal n_fft / 2 + 1.", id="istft-no-bins"),
    pytest.param(lambda: kn.gabor_cluster_decompose(np.ones(8), np.empty((2**40, 0), np.float32),
                                                    np.ones(3), np.ones(3), 8, 1, 8, np.ones(8),
                                                    True),
                 "Gabor centroids must have shape (n_clusters, 3).", id="cluster-no-columns"),
])
def test_zero_byte_giant_arrays_are_refused_at_once(call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call()


# --- memory admission in a limited process ---------------------------------------

# Requests of a few hundred megabytes up to terabytes. Under an address-space
# limit of 128 MiB above what the child has mapped, each must be refused with
# MemoryError before it allocates; without a limit, the smaller ones (all but
# those marked huge) fit on a machine with a few gigabytes free and are served.
OVERSIZED = [
    # The fast solvers never store the trajectory matrix; what they cannot hold
    # here is the room for r components of n values (576 MB each call).
    pytest.param("kn.ssa_decompose(np.zeros(12000), 6000, 6000, speed_mode='fast')", False,
                 id="ssa-fast"),
    pytest.param("kn.ssa_decompose(rng.standard_normal(8000), 4000, 4)", True, id="ssa-exact"),
    pytest.param("kn.mssa_decompose(np.zeros((6000, 2)), 3000, 3000, speed_mode='fast')", False,
                 id="mssa-fast"),
    pytest.param("kn.mssa_decompose(rng.standard_normal((3000, 2)), 2000, 4)", True,
                 id="mssa-exact"),
    pytest.param("kn.vmd_decompose(rng.standard_normal(256), 100., .1, 2**15, 1, 1, 0., 2)",
                 False, id="vmd"),
    pytest.param("kn.vmd_decompose(rng.standard_normal(255), 100., .1, 2**20, 1, 3, 0.)", True,
                 id="vmd-huge"),
    pytest.param("kn.gabor_stft_rfft(np.ones(8), 8, 1, 2**24, np.ones(8))", False, id="stft"),
    pytest.param("kn.gabor_stft_rfft(np.ones(4), 1, 1, 2**31 - 1, np.ones(1))", True,
                 id="stft-huge"),
    pytest.param("kn.gabor_istft_rfft(np.zeros((0, 5), np.complex64), 8, 1, 8, np.ones(8), "
                 "2**26)", False, id="istft"),
    pytest.param("kn.gabor_istft_rfft(np.zeros((0, 5), np.complex64), 8, 1, 8, np.ones(8), "
                 "2**31 - 1)", True, id="istft-huge"),
    pytest.param("kn.gabor_cluster_decompose(np.zeros(2**20), np.ones((1, 3), np.float32), "
                 "np.zeros(3), np.ones(3), 8, 1, 16, np.ones(8), False)", False, id="cluster"),
]

_LIMITED_CHILD = """
    import re
    import resource
    import numpy as np
    import _kelvor_native as kn

    rng = np.random.default_rng(0)
    kn.ssa_decompose(rng.standard_normal(64), 8, 2)  # first use of LAPACK, before the limit
    page = resource.getpagesize()
    mapped = int(open("/proc/self/statm").read().split()[0]) * page
    limit = mapped + 128 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        {call}
    except MemoryError as error:
        # The refusal names the function and both sizes.
        assert re.fullmatch(r"{function} needs [0-9.]+ MiB of memory for this call; [0-9.]+ MiB "
                            r"are available, of which [0-9.]+ MiB are kept free.", str(error)), error
    else:
        raise SystemExit("served under the limit")
    # Still alive and still working.
    out = kn.ssa_decompose(rng.standard_normal(64), 8, 2)
    assert out["trend"].shape == (64,)
    print("survived")
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="ASan needs an unlimited address space")
@pytest.mark.parametrize("call, huge", OVERSIZED)
def test_oversized_request_in_limited_process_is_memory_error(call, huge):
    function = re.match(r"kn\.(\w+)\(", call).group(1)
    done = run_child(_LIMITED_CHILD.format(call=call, function=function))
    assert done.returncode == 0 and "survived" in done.stdout, done.stdout + done.stderr


def available_bytes() -> int:
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) * 1024
    return 0


@pytest.mark.parametrize("call", [p.values[0] for p in OVERSIZED if not p.values[1]],
                         ids=[p.id for p in OVERSIZED if not p.values[1]])
def test_oversized_request_that_fits_is_served(call):
    if available_bytes() < 4 * 2**30:
        pytest.skip("needs 4 GiB of available memory")
    done = run_child(f"""
        import numpy as np
        import _kelvor_native as kn
        rng = np.random.default_rng(0)
        {call}
        print("served")
    """)
    assert done.returncode == 0 and "served" in done.stdout, done.stdout + done.stderr


# --- leaks --------------------------------------------------------------------------

_LEAK_CHILD = """
    import resource
    import numpy as np
    import _kelvor_native as kn

    y = np.sin(np.arange(48) / 3.0)
    y2 = np.stack([y, np.cos(np.arange(48) / 5.0)], axis=1)
    win = np.hanning(8)
    Z = kn.gabor_stft_rfft(y, 8, 4, 8, win)
    model = (np.array([[0.1, 0.1, 0.1], [0.9, 0.4, 0.5]], np.float32), np.zeros(3), np.ones(3))
    # Terabytes of SVD for any machine: refused by the admission.
    unaffordable = np.zeros(400_000)
    # Each function: served calls and calls that raise the documented errors
    # it can raise (ValueError, RuntimeError from a cast, MemoryError from the
    # admission, TypeError from conversion, LinAlgError from NumPy).
    CALLS = {{
        "ssa": [lambda: kn.ssa_decompose(y, 8, 3), lambda: kn.ssa_decompose(y, 8, 3, speed_mode="fast"),
                lambda: kn.ssa_decompose(y, 1, 3), lambda: kn.ssa_decompose(y, 8, 3, primary_period="x"),
                lambda: kn.ssa_decompose(np.full(48, np.inf), 8, 3),
                lambda: kn.ssa_decompose(unaffordable, 200_000, 2)],
        "std": [lambda: kn.std_decompose(y), lambda: kn.std_decompose(y, 12, "STDR"),
                lambda: kn.std_decompose(y, variant="no"), lambda: kn.std_decompose(y, 2.5)],
        "ma": [lambda: kn.ma_baseline_decompose(y, 5, 12), lambda: kn.ma_baseline_decompose(y, 5, "x"),
               lambda: kn.ma_baseline_decompose(y2, 5)],
        "mssa": [lambda: kn.mssa_decompose(y2, 8, 3), lambda: kn.mssa_decompose(y2, 8, 3, speed_mode="fast"),
                 lambda: kn.mssa_decompose(y2, 8, 3, speed_mode="no"),
                 lambda: kn.mssa_decompose(y2, 8, 3, primary_period=[]),
                 lambda: kn.mssa_decompose(y2[:, :1], 8, 3)],
        "vmd": [lambda: kn.vmd_decompose(y, 100.0, 0.1, 2, 0, 1, 1e-6, 5),
                lambda: kn.vmd_decompose(y[:3], 100.0, 0.1, 2, 0, 1, 1e-6),
                lambda: kn.vmd_decompose(y, 100.0, 0.1, 2**31 - 1, 0, 1, 1e-6)],
        "stft": [lambda: kn.gabor_stft_rfft(y, 8, 4, 8, win), lambda: kn.gabor_stft_rfft(y, 8, 4, 4, win),
                 lambda: kn.gabor_stft_rfft(y, 8, 4, 8, win[:3]), lambda: kn.gabor_stft_rfft(y, 8.0, 4, 8, win)],
        "istft": [lambda: kn.gabor_istft_rfft(Z, 8, 4, 8, win, 48),
                  lambda: kn.gabor_istft_rfft(Z, 8, 4, 16, win, 48),
                  lambda: kn.gabor_istft_rfft(Z[0], 8, 4, 8, win, 48)],
        "cluster": [lambda: kn.gabor_cluster_decompose(y, *model, 8, 4, 8, win, True),
                    lambda: kn.gabor_cluster_decompose(y, model[0][:0], *model[1:], 8, 4, 8, win, True),
                    lambda: kn.gabor_cluster_decompose(y, *model, 8, 0, 8, win, True)],
    }}

    def rss() -> int:
        return int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize()

    calls = CALLS["{name}"]
    rounds = {rounds}
    for half in range(2):
        if half == 1:
            start = rss()
        for i in range(rounds // 2):
            try:
                calls[i % len(calls)]()
            except (ValueError, TypeError, RuntimeError, MemoryError):
                pass
    print(rss() - start)
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="ASan's quarantine holds freed memory")
@pytest.mark.parametrize("name", ["ssa", "std", "ma", "mssa", "vmd", "stft", "istft", "cluster"])
def test_repeated_calls_do_not_grow_memory(name):
    done = run_child(_LEAK_CHILD.format(name=name, rounds=20_000))
    assert done.returncode == 0, done.stdout + done.stderr
    growth = int(done.stdout.split()[-1])
    assert growth < 1 * MiB, f"RSS grew by {growth} bytes over the second 10,000 calls"

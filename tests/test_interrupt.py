"""Ctrl-C during a long call: a real SIGINT to a child process that is inside
the kernel, with the interpreter lock held, ends the call with
KeyboardInterrupt soon after, and the module works normally afterwards."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

from references import under_address_sanitizer

# Every call below runs for seconds to minutes when nothing stops it.
LONG_CALLS = [
    pytest.param("", "kn.vmd_decompose(rng.standard_normal(1_000_000), 2000.0, 0.0, 3, 0, 1, -1.0)",
                 id="vmd-iterations"),
    pytest.param("", "kn.ssa_decompose(rng.standard_normal(8000), 4000, 400, speed_mode='fast')",
                 id="ssa-power-sweeps"),
    pytest.param("", "kn.mssa_decompose(rng.standard_normal((6000, 2)), 3000, 400, speed_mode='fast')",
                 id="mssa-power-sweeps"),
    # Windows whose trajectory matrices (8 TB, 6 TB) are never stored: each
    # product alone runs for minutes.
    pytest.param("", "kn.ssa_decompose(rng.standard_normal(2_000_000), 1_000_000, 2, speed_mode='fast')",
                 id="ssa-matrix-free-huge-window"),
    pytest.param("", "kn.mssa_decompose(rng.standard_normal((1_000_000, 3)), 500_000, 2, speed_mode='fast')",
                 id="mssa-matrix-free-huge-window"),
    pytest.param("", "kn.gabor_stft_rfft(rng.standard_normal(200_000), 50_001, 1000, 50_001,"
                 " np.ones(50_001))", id="stft-direct-transform"),
    # Frames screened by mixed-radix passes, with their open parts summed
    # directly; then frames with a large offset, which the group kernel sums.
    pytest.param("y = rng.standard_normal(10_000_000)",
                 "kn.gabor_stft_rfft(y, 4000, 1000, 4000, np.hanning(4000))", id="stft-screened"),
    pytest.param("y = 1000.0 + rng.standard_normal(10_000_000)",
                 "kn.gabor_stft_rfft(y, 4000, 1000, 4000, np.hanning(4000))",
                 id="stft-screened-offset"),
    pytest.param("", "kn.gabor_istft_rfft(np.ones((400, 5001), np.complex64), 10_000, 100, 10_000,"
                 " np.ones(10_000), 50_000)", id="istft-direct-transform"),
    pytest.param("", "kn.gabor_cluster_decompose(rng.standard_normal(100_000), np.zeros((1, 3), np.float32),"
                 " np.zeros(3, np.float32), np.ones(3, np.float32), 10_000, 100, 10_000,"
                 " np.ones(10_000), True)", id="cluster-direct-transform"),
    # A constant series leaves every frequency bin a candidate: the period
    # search sums each bin directly.
    pytest.param("", "kn.std_decompose(np.full(300_000, 2.0))", id="period-search-direct-sums"),
    pytest.param("y = rng.standard_normal(20_000_000)", "kn.std_decompose(y)",
                 id="period-search-screening"),
    # Single passes over long series: each loop polls in chunks.
    pytest.param("y = np.ones(200_000_000)", "kn.std_decompose(y, 52)", id="std-given-period"),
    pytest.param("y = np.ones(200_000_000)", "kn.std_decompose(y, 2**31 - 1, 'STDR')",
                 id="stdr-one-long-cycle"),
    pytest.param("y = np.ones(200_000_000)", "kn.ma_baseline_decompose(y, 13)",
                 id="ma-seasonless"),
    pytest.param("y = np.ones(200_000_000)", "kn.ma_baseline_decompose(y, 13, 2**31 - 1)",
                 id="ma-long-season"),
    pytest.param("y = np.ones(10_000_000)", "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, -1.0, 3)",
                 id="vmd-long-sweep"),
    pytest.param("y = rng.standard_normal(40_000_000)", "kn.ssa_decompose(y, 2, 2)",
                 id="ssa-exact-long-series"),
    pytest.param("y = rng.standard_normal((10_000_000, 2))", "kn.mssa_decompose(y, 2, 2)",
                 id="mssa-exact-long-series"),
    pytest.param("y = np.ones(200_000_000)",
                 "kn.gabor_stft_rfft(y, 16, 4, 16, np.hanning(16))", id="stft-many-frames"),
    # No frames at all: only the fills and the division of the output run.
    pytest.param("", "kn.gabor_istft_rfft(np.zeros((0, 33), np.complex64), 64, 16, 64,"
                 " np.hanning(64), 2**29)", id="istft-no-frames"),
    pytest.param("y = np.ones(100_000_000)",
                 "kn.gabor_cluster_decompose(y, np.array([[0.1, 0.05, 0.5], [0.9, 0.4, 0.1]],"
                 " np.float32), np.zeros(3, np.float32), np.ones(3, np.float32), 16, 4, 16,"
                 " np.hanning(16), True)", id="cluster-many-cells"),
]

# Frames of 2^25 and 2^24 points, four of each, every one running for
# seconds: the meter is charged inside the transform, not once per frame. The
# signal is sent once the first frames are under way.
HUGE_FRAME_CALLS = [
    pytest.param("y = np.zeros(2**25 + 3); w = np.ones(2**25)",
                 "kn.gabor_stft_rfft(y, 2**25, 1, 2**25, w)", id="stft-huge-frames"),
    pytest.param("z = np.zeros((4, 2**24 + 1), np.complex64); w = np.ones(2**25)",
                 "kn.gabor_istft_rfft(z, 2**25, 1, 2**25, w, 2**25)", id="istft-huge-frames"),
    pytest.param("y = np.zeros(2**24 + 3); w = np.ones(2**24)",
                 "kn.gabor_cluster_decompose(y, np.zeros((1, 3), np.float32), np.zeros(3, np.float32),"
                 " np.ones(3, np.float32), 2**24, 1, 2**24, w, True)", id="cluster-huge-frames"),
]
huge_frame_settle_s = 3.0

CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import _kelvor_native as kn

    # NumPy's SVD and FFT run to their end before a signal is seen: the
    # module's own latency counts from the later of the signal and the return
    # of the last such call, whose time is recorded here.
    numpy_done = [0.0]

    def timed(module, name):
        inner = getattr(module, name)

        def call(*args, **kwargs):
            try:
                return inner(*args, **kwargs)
            finally:
                numpy_done[0] = time.monotonic()
        setattr(module, name, call)

    timed(np.linalg, "svd")
    timed(np.fft, "fft")
    timed(np.fft, "ifft")

    rng = np.random.default_rng(1)
    {setup}
    print("ready", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        caught = time.monotonic()
        # A fresh call works and gives the same bits as ever.
        y = np.sin(np.arange(64.0))
        same = np.array_equal(kn.ssa_decompose(y, 8, 4, speed_mode="fast")["trend"],
                              kn.ssa_decompose(y.copy(), 8, 4, speed_mode="fast")["trend"])
        print("interrupted", caught, same, numpy_done[0], flush=True)
    else:
        print("finished", flush=True)
""")

# The poll interval is about a millisecond of work; the bound leaves room for
# a busy machine, and is far below the calls' uninterrupted run time. Under
# AddressSanitizer the unwinding alone takes seconds: freeing the call's
# gigabyte buffers clears their shadow memory (0.9 s for three 1.6 GB
# arrays on a slow machine), which is the sanitizer's cost, not the poll's.
max_latency_s = 6.0 if under_address_sanitizer() else 2.0
settle_s = 0.5  # let the child get well into the kernel before the signal


def interrupt_latency(setup: str, call: str, settle: float = settle_s) -> float:
    """Seconds from a SIGINT sent into the call (or, when it landed inside
    NumPy's SVD or FFT, from that call's return) to its KeyboardInterrupt."""
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(setup=setup, call=call)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(settle)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    words = out.split()
    assert words[:1] == ["interrupted"], (out, err)
    assert words[2] == "True"
    return float(words[1]) - max(sent, float(words[3]))


@pytest.mark.parametrize("setup, call", LONG_CALLS)
def test_sigint_ends_a_long_call_with_keyboard_interrupt(setup, call):
    assert interrupt_latency(setup, call) < max_latency_s


@pytest.mark.parametrize("setup, call", HUGE_FRAME_CALLS)
def test_sigint_reaches_inside_one_huge_frame(setup, call):
    assert interrupt_latency(setup, call, huge_frame_settle_s) < max_latency_s


def test_every_kernel_unwinds_from_any_poll(cpp_target):
    """The C++ sweep: every polling kernel of the numerics library, with each
    of its polls throwing in turn, ends in the exception, returns nothing and
    runs the same afterwards (its leak check is the sanitized build's)."""
    done = subprocess.run([str(cpp_target("test_interrupt_unwind"))], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stdout + done.stderr


if __name__ == "__main__":
    # The figures behind the loose bound above.
    for case in LONG_CALLS:
        print(f"{case.id:32s} {interrupt_latency(*case.values) * 1000:8.1f} ms", flush=True)
    for case in HUGE_FRAME_CALLS:
        latency = interrupt_latency(*case.values, huge_frame_settle_s)
        print(f"{case.id:32s} {latency * 1000:8.1f} ms", flush=True)

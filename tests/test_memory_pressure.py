"""Memory admission against the real thing.

Each function asks the admission once, before its first large allocation,
for its whole peak. The first table compares that estimate (read from the
MemoryError message of a child whose address space leaves no room) with the
peak RSS growth of the same call in an unconstrained child. The second runs
oversized calls inside a memory cgroup, where the kernel's OOM killer, not an
address-space limit, is what a wrong estimate would meet: every one must end
in MemoryError with the child alive, and calls just under the limit must be
served.

Run as a script, this file prints the estimate/peak table.
"""
from __future__ import annotations

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

import numpy as np

import _kelvor_native as kn
from references import bits, run_child, under_address_sanitizer

MiB = 2**20



# --- estimate against measured peak -----------------------------------------------

# A warm-up with small calls first: NumPy's linear algebra and FFT modules are
# imported and LAPACK has run once before the measured call, as in a session.
_PROBE_CHILD = """
    import re, resource
    import numpy as np
    import _kelvor_native as kn

    rng = np.random.default_rng(0)
    kn.ssa_decompose(rng.standard_normal(64), 8, 2)
    kn.vmd_decompose(rng.standard_normal(64), 100.0, 0.0, 1, 0, 1, 1e-6, 3)
    {setup}

    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key):
                return int(line.split()[1]) * 1024

    # 64 MiB of address space (the soft limit, raised again below): the
    # admission refuses anything above 32 MiB and names what it needed.
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 64 * 2**20, hard))
    try:
        {call}
    except MemoryError as error:
        print("estimate", re.search(r"needs ([0-9.]+) MiB", str(error)).group(1))
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # The refusal allocated nothing; now the call itself.
    open("/proc/self/clear_refs", "w").write("5")  # VmHWM := VmRSS
    base = status("VmRSS:")
    result = {call}
    print("peak", (status("VmHWM:") - base) / 2**20)
"""

_CENTROIDS = "np.array([[0.1, 0.05, 0.5], [0.9, 0.4, 0.1], [0.4, 0.2, 0.9]], np.float32)"

# (setup, call): a few sizes per function and path.
ESTIMATE_CASES = [
    pytest.param("y = rng.standard_normal(4_000_000)", "kn.ma_baseline_decompose(y, 13, 12)",
                 id="ma-season-4e6"),
    pytest.param("y = rng.standard_normal(16_000_000)", "kn.ma_baseline_decompose(y, 13)",
                 id="ma-1.6e7"),
    pytest.param("y = rng.standard_normal(4_000_000)", "kn.std_decompose(y, 52)", id="std-4e6"),
    pytest.param("y = rng.standard_normal(12_000_000)", "kn.std_decompose(y, 52, 'STDR')",
                 id="stdr-1.2e7"),
    pytest.param("y = rng.standard_normal(2_000_000)", "kn.std_decompose(y)",
                 id="std-detected-2e6"),
    pytest.param("y = rng.standard_normal(2000)", "kn.ssa_decompose(y, 1000, 10)",
                 id="ssa-exact-1000x1001"),
    pytest.param("y = rng.standard_normal(8000)", "kn.ssa_decompose(y, 200, 10)",
                 id="ssa-exact-200x7801"),
    # Wide enough that OpenBLAS packs full 256-deep panels of the SVD's
    # products: the part of its buffer they touch is most of the margin here.
    pytest.param("y = rng.standard_normal(10_000)", "kn.ssa_decompose(y, 1000, 10)",
                 id="ssa-exact-1000x9001"),
    pytest.param("y = rng.standard_normal(2_000_000)",
                 "kn.ssa_decompose(y, 2, 2, primary_period=12.0)", id="ssa-exact-2x2e6-freq"),
    pytest.param("y = rng.standard_normal(2_000_000)",
                 "kn.ssa_decompose(y, 2, 2, speed_mode='fast')", id="ssa-fast-2x2e6"),
    pytest.param("y = rng.standard_normal(1_000_000)",
                 "kn.ssa_decompose(y, 50, 3, primary_period=12.0, speed_mode='fast')",
                 id="ssa-fast-50x1e6-freq"),
    pytest.param("y = rng.standard_normal((2000, 2))", "kn.mssa_decompose(y, 1000, 10)",
                 id="mssa-exact-2000x1001"),
    pytest.param("y = rng.standard_normal((500_000, 3))",
                 "kn.mssa_decompose(y, 2, 4, speed_mode='fast')", id="mssa-fast-6x5e5"),
    pytest.param("y = rng.standard_normal((500_000, 3))", "kn.mssa_decompose(y, 2, 4)",
                 id="mssa-exact-6x5e5"),
    pytest.param("y = rng.standard_normal(1_000_000)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd-K1-1e6"),
    pytest.param("y = rng.standard_normal(500_000)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 4, 0, 1, 1e-9, 3)", id="vmd-K4-5e5"),
    # Frames with a large prime factor, which NumPy transforms as a longer
    # convolution: 2 * 1,000,006 = 4 * 7 * 71429, 2 * 500,006 = 4 * 13 * 19231.
    pytest.param("y = rng.standard_normal(1_000_006)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd-K1-1000006"),
    pytest.param("y = rng.standard_normal(500_006)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 4, 0, 1, 1e-9, 3)", id="vmd-K4-500006"),
    pytest.param("y = rng.standard_normal(4_000_000); w = np.hanning(256)",
                 "kn.gabor_stft_rfft(y, 256, 64, 256, w)", id="stft-4e6"),
    pytest.param("w = np.hanning(256); "
                 "Z = kn.gabor_stft_rfft(rng.standard_normal(4_000_000), 256, 64, 256, w)",
                 "kn.gabor_istft_rfft(Z, 256, 64, 256, w, 4_000_000)", id="istft-4e6"),
    pytest.param("w = np.hanning(64)",
                 "kn.gabor_istft_rfft(np.zeros((0, 33), np.complex64), 64, 16, 64, w, 2**23)",
                 id="istft-no-frames-2^23"),
    pytest.param("y = rng.standard_normal(2_000_000); w = np.hanning(1000)",
                 "kn.gabor_stft_rfft(y, 1000, 250, 1000, w)", id="stft-direct-2e6"),
    pytest.param(f"y = rng.standard_normal(1_000_000); w = np.hanning(256); C = {_CENTROIDS}",
                 "kn.gabor_cluster_decompose(y, C, np.zeros(3, np.float32), "
                 "np.ones(3, np.float32), 256, 64, 256, w, True)", id="cluster-1e6"),
    # Other frame lengths: the inverse's tiles of factors, and the whole table
    # that the components of a decomposition share.
    pytest.param("w = np.hanning(1000); "
                 "Z = (rng.standard_normal((7997, 501)) + 0j).astype(np.complex64)",
                 "kn.gabor_istft_rfft(Z, 1000, 250, 1000, w, 2_000_000)", id="istft-direct-2e6"),
    pytest.param(f"y = rng.standard_normal(200_000); w = np.hanning(1000); C = {_CENTROIDS}",
                 "kn.gabor_cluster_decompose(y, C, np.zeros(3, np.float32), "
                 "np.ones(3, np.float32), 1000, 250, 1000, w, True)", id="cluster-direct-2e5"),
]

# The interpreter's own small objects (the result dictionary, its lists) and
# page rounding: far below the admission's margin of at least 32 MiB.
PEAK_ALLOWANCE_MIB = 1.0
MAX_OVERESTIMATE = 1.6


def estimate_and_peak(setup: str, call: str) -> tuple[float, float]:
    done = run_child(_PROBE_CHILD.format(setup=setup, call=call))
    figures = dict(line.split() for line in done.stdout.splitlines())
    assert done.returncode == 0 and set(figures) == {"estimate", "peak"}, done.stdout + done.stderr
    return float(figures["estimate"]), float(figures["peak"])


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
@pytest.mark.parametrize("setup, call", ESTIMATE_CASES)
def test_estimate_covers_the_measured_peak_closely(setup, call):
    estimate, peak = estimate_and_peak(setup, call)
    assert peak - PEAK_ALLOWANCE_MIB <= estimate <= MAX_OVERESTIMATE * peak, (estimate, peak)


# --- a memory cgroup ----------------------------------------------------------------

CGROUP_LIMIT = 2 * 2**30


def _memory_hierarchies() -> list[tuple[str, Path]]:
    """(version, directory of this process's cgroup) for the unified hierarchy
    and for a v1 hierarchy carrying the memory controller."""
    own = {}
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        _, controllers, path = line.split(":", 2)
        if controllers == "":
            own["v2"] = path
        elif "memory" in controllers.split(","):
            own["v1"] = path
    found = []
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        fields = line.split()
        root, mount_point = fields[3], fields[4]
        kind, options = line.split(" - ", 1)[1].split()[0], line.split(" - ", 1)[1].split()[-1]
        version = ("v2" if kind == "cgroup2"
                   else "v1" if kind == "cgroup" and "memory" in options.split(",") else None)
        if version is None or version not in own or not own[version].startswith(root):
            continue
        relative = own[version][len(root):].lstrip("/")
        found.append((version, Path(mount_point) / relative))
    # The unified hierarchy first, where it has the memory controller.
    return sorted(found, key=lambda item: item[0] != "v2")


def _make_memory_cgroup(limit: int, name: str) -> tuple[Path, Path] | None:
    """A new cgroup under this process's own with a memory limit, as
    (directory, file to write a pid into); None where none can be made."""
    for version, parent in _memory_hierarchies():
        group = parent / f"kelvor-{name}-{os.getpid()}"
        limit_file = "memory.max" if version == "v2" else "memory.limit_in_bytes"
        try:
            if version == "v2" and "memory" not in (parent / "cgroup.subtree_control").read_text():
                (parent / "cgroup.subtree_control").write_text("+memory")
            group.mkdir()
        except OSError:
            continue
        try:
            (group / limit_file).write_text(str(limit))
            if (group / "memory.swap.max").exists():
                (group / "memory.swap.max").write_text("0")
            return group, group / "cgroup.procs"
        except OSError:
            _remove_cgroup(group)
    return None


def _remove_cgroup(group: Path) -> None:
    # A killed child leaves the group only once it is reaped; the kernel may
    # take a moment more to drop it.
    for _ in range(50):
        try:
            group.rmdir()
            return
        except FileNotFoundError:
            return
        except OSError:
            time.sleep(0.1)
    group.rmdir()


def _limited_cgroup(limit: int, name: str):
    if os.geteuid() != 0:
        pytest.skip("creating a memory cgroup needs root")
    made = _make_memory_cgroup(limit, name)
    if made is None:
        pytest.skip("no memory cgroup can be created here (neither v2 memory.max nor v1 "
                    "memory.limit_in_bytes under this process's group)")
    group, procs = made
    try:
        yield procs
    finally:
        _remove_cgroup(group)


@pytest.fixture(scope="module")
def memory_cgroup():
    yield from _limited_cgroup(CGROUP_LIMIT, "pressure")


# The child joins the cgroup before it imports anything, so the interpreter,
# NumPy and the input all count against the limit.
_CGROUP_CHILD = """
    import os
    open({procs!r}, "w").write(str(os.getpid()))
    import numpy as np
    import _kelvor_native as kn

    rng = np.random.default_rng(0)
    kn.ssa_decompose(rng.standard_normal(64), 8, 2)
    {setup}
    try:
        {call}
    except MemoryError as error:
        print("refused:", error)
    else:
        print("served")
    out = kn.ssa_decompose(rng.standard_normal(64), 8, 2)
    assert out["trend"].shape == (64,)
    print("alive")
"""

# Calls that pass an address-space check with ease and would be killed in a
# 2 GiB cgroup if the estimate left anything out.
OVER_THE_LIMIT = [
    pytest.param("y = rng.standard_normal(6_000_000)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd"),
    pytest.param("y = np.ones(50_000_000)", "kn.std_decompose(y, 52)", id="std"),
    pytest.param("y = np.ones(80_000_000)", "kn.ma_baseline_decompose(y, 13, 12)", id="ma"),
    pytest.param("y = rng.standard_normal(10_000)", "kn.ssa_decompose(y, 5000, 4)",
                 id="ssa-exact"),
    pytest.param("y = rng.standard_normal((9000, 2))", "kn.mssa_decompose(y, 4500, 4)",
                 id="mssa-exact"),
    pytest.param("w = np.hanning(64)",
                 "kn.gabor_istft_rfft(np.zeros((0, 33), np.complex64), 64, 16, 64, w, 2**28)",
                 id="istft"),
    # The spectrogram (4.1 bytes per sample at hop 8) is written straight
    # into its array: the series and its copy are most of the call.
    pytest.param("y = np.ones(60_000_000); w = np.hanning(64)",
                 "kn.gabor_stft_rfft(y, 64, 8, 64, w)", id="stft"),
    pytest.param(f"y = np.ones(20_000_000); w = np.hanning(64); C = {_CENTROIDS}",
                 "kn.gabor_cluster_decompose(y, C, np.zeros(3, np.float32), "
                 "np.ones(3, np.float32), 64, 8, 64, w, True)", id="cluster"),
    pytest.param("y = np.ones(30_000_000)", "kn.ssa_decompose(y, 2, 1, speed_mode='fast')",
                 id="ssa-fast"),
    # 2 * 5,564,362 = 4 * 281 * 9901: NumPy's convolution for the large prime
    # factor is what an estimate without it would meet.
    pytest.param("y = rng.standard_normal(5_564_362)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd-large-prime-K1"),
    pytest.param("y = rng.standard_normal(5_564_362)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 4, 0, 1, 1e-9, 3)", id="vmd-large-prime-K4"),
]

# Just under the limit: estimates of 1.2-1.5 GiB beside an input of up to
# 0.3 GiB and the interpreter, inside 2 GiB.
UNDER_THE_LIMIT = [
    pytest.param("y = rng.standard_normal(4_000_000)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd"),
    pytest.param("y = np.ones(36_000_000)", "kn.std_decompose(y, 52)", id="std"),
    pytest.param("y = np.ones(60_000_000)", "kn.ma_baseline_decompose(y, 13, 12)", id="ma"),
    pytest.param("y = rng.standard_normal(14_000_000)", "kn.ssa_decompose(y, 2, 2)",
                 id="ssa-exact"),
    pytest.param("y = np.ones(10_000_000)", "kn.ssa_decompose(y, 2, 1, speed_mode='fast')",
                 id="ssa-fast"),
    pytest.param("w = np.hanning(64)",
                 "kn.gabor_istft_rfft(np.zeros((0, 33), np.complex64), 64, 16, 64, w, 90_000_000)",
                 id="istft"),
    pytest.param("y = np.ones(20_000_000); w = np.hanning(64)",
                 "kn.gabor_stft_rfft(y, 64, 8, 64, w)", id="stft"),
    pytest.param("y = rng.standard_normal(1_000_006)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 1, 0, 1, 1e-9, 3)", id="vmd-large-prime-K1"),
    pytest.param("y = rng.standard_normal(1_000_006)",
                 "kn.vmd_decompose(y, 2000.0, 0.0, 4, 0, 1, 1e-9, 3)", id="vmd-large-prime-K4"),
]


def run_in_cgroup(procs: Path, setup: str, call: str) -> subprocess.CompletedProcess:
    return run_child(_CGROUP_CHILD.format(procs=str(procs), setup=setup, call=call))


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
@pytest.mark.parametrize("setup, call", OVER_THE_LIMIT)
def test_call_over_a_cgroup_limit_is_refused_and_the_child_lives(memory_cgroup, setup, call):
    done = run_in_cgroup(memory_cgroup, setup, call)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr[-2000:]}"
    assert "refused:" in done.stdout and "alive" in done.stdout, done.stdout
    function = re.search(r"kn\.(\w+)\(", call).group(1)
    assert re.search(rf"refused: {function} needs [0-9.]+ MiB .* [0-9.]+ MiB are available",
                     done.stdout), done.stdout


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
@pytest.mark.parametrize("setup, call", UNDER_THE_LIMIT)
def test_call_under_a_cgroup_limit_is_served(memory_cgroup, setup, call):
    done = run_in_cgroup(memory_cgroup, setup, call)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr[-2000:]}"
    assert "served" in done.stdout and "alive" in done.stdout, done.stdout


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
def test_an_input_copy_over_a_cgroup_limit_is_refused_before_it_is_made(memory_cgroup):
    # 0.7 GB of float32 whose float64 copy (1.4 GB), made while the arguments
    # are converted, does not fit beside it.
    done = run_in_cgroup(memory_cgroup, "y = np.ones(180_000_000, np.float32)",
                         "kn.ma_baseline_decompose(y, 13)")
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr[-2000:]}"
    assert re.search(r"refused: converting an array argument needs 1373\.3 MiB", done.stdout) \
        and "alive" in done.stdout, done.stdout


# Inactive file cache counts as room, but a cgroup's memory.stat is read only
# when a request does not fit under its limit less usage. Here it does not:
# 320 MiB of the child's own file cache fill a 512 MiB group, and a call of
# 183 MiB fits only once the cache is counted. The file goes to the test's
# temporary folder, which must be on a disk-backed file system (tmpfs pages
# are not file cache): the child reports how much cache it made.
_CACHE_CHILD = """
    import os
    open({procs!r}, "w").write(str(os.getpid()))
    import numpy as np
    import _kelvor_native as kn

    kn.ma_baseline_decompose(np.ones(64), 5)
    block = b"x" * 2**20
    with open({path!r}, "wb") as out:
        for _ in range(320):
            out.write(block)
        out.flush()
        os.fsync(out.fileno())
    with open({path!r}, "rb") as back:
        while back.read(2**20):
            pass
    stat = dict(line.split() for line in open({stat!r}))
    print("cache", int(stat.get("total_inactive_file", stat.get("inactive_file", 0))) // 2**20)
    y = np.ones(8_000_000)
    try:
        kn.ma_baseline_decompose(y, 13)
    except MemoryError as error:
        print("refused:", error)
    else:
        print("served")
"""


@pytest.fixture
def small_memory_cgroup():
    yield from _limited_cgroup(512 * 2**20, "cache")


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
def test_file_cache_in_a_cgroup_counts_as_room(small_memory_cgroup, tmp_path):
    done = run_child(_CACHE_CHILD.format(procs=str(small_memory_cgroup),
                                         path=str(tmp_path / "cache"),
                                         stat=str(small_memory_cgroup.parent / "memory.stat")))
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr[-2000:]}"
    cache = int(re.search(r"cache (\d+)", done.stdout).group(1))
    if cache < 250:
        pytest.skip(f"only {cache} MiB of file cache in the group: {tmp_path} is not on disk")
    assert "served" in done.stdout, done.stdout


# --- a cap by environment variable, and memory that only buys speed -----------------


def test_the_memory_cap_is_read_on_every_call(monkeypatch):
    y = np.ones(4_000_000)  # the call needs more than the 16 MiB the admission measures
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", "64M")  # below this process's own size
    with pytest.raises(MemoryError, match=r"^ma_baseline_decompose needs .* 0\.0 MiB are available"):
        kn.ma_baseline_decompose(y, 13)
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", "1T")
    served = kn.ma_baseline_decompose(y, 13)
    monkeypatch.delenv("KELVOR_NATIVE_MEMORY_LIMIT")
    assert bits(served) == bits(kn.ma_baseline_decompose(y, 13))


# One grammar: digits with at most one decimal point, then optionally K, M, G
# or T (powers of 1024), alone or followed by B or iB, or a bare B; letters in
# either case; no spaces. The small caps are below this process's own size.
CAP_FORMATS = [
    ("1099511627776", True), ("1099511627776B", True), ("1099511627776b", True),
    ("1T", True), ("1t", True), ("1TB", True), ("1tb", True), ("1TiB", True), ("1tib", True),
    ("0.5TB", True), ("2048g", True), ("1048576k", True),
    ("1048576", False), ("65536K", False), ("64MiB", False), ("64mb", False), ("1b", False),
    ("1e12", None), ("-1G", None), ("+1G", None), ("0", None), ("0.0K", None), ("2X", None),
    ("inf", None), ("nan", None), ("0x10000000000", None), ("G", None), ("", True),
    (" 1T", None), ("1T ", None), ("1 T", None), ("1 tib", None), ("1.5.0G", None),
    ("1TT", None), ("1iB", None), ("1KiBB", None), ("1Ti", None),
]


@pytest.mark.parametrize("cap, served", [pytest.param(*case, id=repr(case[0]))
                                         for case in CAP_FORMATS])
def test_memory_cap_formats(monkeypatch, cap, served):
    """Accepted caps are applied; anything else is refused by name and value.
    An empty value means no cap."""
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", cap)
    y = np.zeros(4_000_000)  # over the 16 MiB below which a call is not measured
    if served is None:
        with pytest.raises(ValueError, match=rf"^KELVOR_NATIVE_MEMORY_LIMIT must be .*"
                                             rf'got "{re.escape(cap)}"\.$'):
            kn.ma_baseline_decompose(y, 13)
    elif served:
        kn.ma_baseline_decompose(y, 13)
    else:
        with pytest.raises(MemoryError):
            kn.ma_baseline_decompose(y, 13)


_y100 = np.random.default_rng(1).standard_normal(100)
_window = np.hanning(16)
_centroids = np.array([[0.1, 0.05, 0.5], [0.9, 0.4, 0.1]], np.float32)

# Every function, on 100 samples: far below the size at which a call is measured.
SMALL_CALLS = [
    pytest.param(lambda: kn.ssa_decompose(_y100, 24, 4), id="ssa-exact"),
    pytest.param(lambda: kn.ssa_decompose(_y100, 24, 4, speed_mode="fast"), id="ssa-fast"),
    pytest.param(lambda: kn.mssa_decompose(np.stack([_y100, _y100[::-1]], 1), 24, 4),
                 id="mssa-exact"),
    pytest.param(lambda: kn.mssa_decompose(np.stack([_y100, _y100[::-1]], 1), 24, 4,
                                           speed_mode="fast"), id="mssa-fast"),
    pytest.param(lambda: kn.ma_baseline_decompose(_y100, 5, 12), id="ma"),
    pytest.param(lambda: kn.std_decompose(_y100, 12), id="std"),
    pytest.param(lambda: kn.vmd_decompose(_y100, 100.0, 0.0, 2, 0, 1, 1e-6, 5), id="vmd"),
    pytest.param(lambda: kn.gabor_stft_rfft(_y100, 16, 4, 16, _window), id="stft"),
    pytest.param(lambda: kn.gabor_istft_rfft(np.zeros((22, 9), np.complex64), 16, 4, 16,
                                             _window, 100), id="istft"),
    pytest.param(lambda: kn.gabor_cluster_decompose(
        _y100, _centroids, np.zeros(3, np.float32), np.ones(3, np.float32), 16, 4, 16,
        _window, True), id="cluster"),
]


@pytest.mark.parametrize("call", SMALL_CALLS)
@pytest.mark.parametrize("cap", ["garbage", "-1G", "0", "inf", "1G "])
def test_an_invalid_cap_is_refused_on_a_small_call(monkeypatch, call, cap):
    call()
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", cap)
    with pytest.raises(ValueError, match="^KELVOR_NATIVE_MEMORY_LIMIT must be"):
        call()


@pytest.mark.parametrize("call", SMALL_CALLS)
def test_a_small_call_is_left_to_the_allocator_under_a_valid_cap(monkeypatch, call):
    """Under 16 MiB nothing is measured: a cap far below this process's own
    size, once parsed, does not refuse a call of 100 samples."""
    expected = call()
    monkeypatch.setenv("KELVOR_NATIVE_MEMORY_LIMIT", "1K")
    assert bits(call()) == bits(expected)


# A short exact call asks for what its SVD touches. With room for 16 MiB past
# the 32 MiB margin, a window-24 SVD of 2000 samples (a few MiB) is served;
# it was refused while a flat 32 MiB stood for OpenBLAS's buffers. A
# 1000 x 1001 SVD (about 80 MiB) is still refused.
_ROOM_CHILD = """
    import os
    import numpy as np
    import _kelvor_native as kn

    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    rng = np.random.default_rng(0)
    y = rng.standard_normal(2000)
    kn.ssa_decompose(y, 24, 4)
    for call in ("kn.ssa_decompose(y, 24, 4)",
                 "kn.mssa_decompose(np.stack([y, y[::-1]], 1), 24, 4)",
                 "kn.ssa_decompose(y, 1000, 4)"):
        os.environ["KELVOR_NATIVE_MEMORY_LIMIT"] = str(resident() + 48 * 2**20)
        try:
            eval(call)
            print("served")
        except MemoryError:
            print("refused")
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
def test_a_short_exact_call_asks_for_what_its_svd_touches():
    done = run_child(_ROOM_CHILD)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.split() == ["served", "served", "refused"], done.stdout


# The fast solver's deflated matrix of 1500 x 1502 doubles (17.2 MiB) only
# buys speed: under a cap that leaves room for it, but not twice, beside the
# admission's 32 MiB margin, the call stays matrix-free; with room for twice
# it builds the matrix. Rank 10 passes the crossover after 8 triples.
# The children below run one call under caps that leave `room` MiB beside
# their resident memory, and without a cap (room None); each prints the room,
# the peak RSS growth of its call and a digest of the result.
_ROOM_SETUP = """
    import hashlib, os
    import numpy as np
    import _kelvor_native as kn

    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key):
                return int(line.split()[1]) * 1024

    def run_with_room(room, call):
        if room is None:
            os.environ.pop("KELVOR_NATIVE_MEMORY_LIMIT", None)
        else:
            os.environ["KELVOR_NATIVE_MEMORY_LIMIT"] = str(status("VmRSS:") + room * 2**20)
        open("/proc/self/clear_refs", "w").write("5")
        base = status("VmRSS:")
        parts = call()
        digest = hashlib.sha256(b"".join(part.tobytes() for part in parts))
        print(room, (status("VmHWM:") - base) / 2**20, len(parts), digest.hexdigest())
"""

_SPEED_BUFFER_CHILD = _ROOM_SETUP + """
    y = np.random.default_rng(0).standard_normal(3001)
    kn.ssa_decompose(y[:64], 8, 2, speed_mode="fast")
    def decompose():
        out = kn.ssa_decompose(y, 1500, 10, speed_mode="fast", power_iterations=3)
        return [out[key] for key in ("trend", "season", "residual")]

    for room in (58, 150, None):
        run_with_room(room, decompose)
"""


def rows_by_room(child: str) -> tuple[list[list[str]], dict[str, float]]:
    """The child's lines (room, peak MiB, result count, digest), and
    its peaks by room; the child must have ended well."""
    done = run_child(child)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = [line.split() for line in done.stdout.splitlines()]
    return rows, {room: float(peak) for room, peak, *_ in rows}


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
def test_a_buffer_that_only_buys_speed_takes_at_most_half_of_the_room():
    rows, peaks = rows_by_room(_SPEED_BUFFER_CHILD)
    assert peaks["58"] < 8 and peaks["150"] > 17 and peaks["None"] > 17, peaks
    assert len({tuple(row[2:]) for row in rows}) == 1, "the two paths gave different bits"


# The factors of the inverse of 1500-point frames, 1504 outputs by 1500 terms
# (34.4 MiB), only buy speed when the components of a decomposition share
# them: under a cap that leaves room for them but not twice, beside the
# admission's 32 MiB margin, every component builds its own tiles; with room
# for twice the table is built once.
_SHARED_FACTORS_CHILD = _ROOM_SETUP + """
    rng = np.random.default_rng(0)
    y = rng.standard_normal(6000)
    w = np.hanning(1500)
    C = np.array([[0.5, 0.0, 0.0], [0.5, 0.5, 0.0], [0.5, 1.0, 0.0]], np.float32)
    f32 = np.float32
    kn.gabor_cluster_decompose(y[:200], C, np.zeros(3, f32), np.ones(3, f32), 100, 25, 100, w[:100], False)

    def decompose():
        out = kn.gabor_cluster_decompose(y, C, np.zeros(3, f32), np.ones(3, f32), 1500, 375, 1500, w, False)
        return [out[key] for key in ("trend", "season", "residual")] + list(out["components"].values())

    for room in (55, 150, None):
        run_with_room(room, decompose)
"""


@pytest.mark.skipif(under_address_sanitizer(), reason="RSS under ASan is not the module's")
def test_shared_inverse_factors_take_at_most_half_of_the_room():
    rows, peaks = rows_by_room(_SHARED_FACTORS_CHILD)
    # The forward transform's own buffers may set the tiled call's peak; the
    # table adds far more than a tile either way.
    assert peaks["150"] > peaks["55"] + 12 and peaks["None"] > peaks["55"] + 12, peaks
    assert len({tuple(row[2:]) for row in rows}) == 1, "the two paths gave different bits"
    assert int(rows[0][2]) >= 3 + 2, "at least two components share the factors"


if __name__ == "__main__":
    print(f"{'call':24s} {'estimate MiB':>13s} {'peak MiB':>9s} {'ratio':>6s}")
    for case in ESTIMATE_CASES:
        estimate, peak = estimate_and_peak(*case.values)
        print(f"{case.id:24s} {estimate:13.1f} {peak:9.1f} {estimate / peak:6.2f}")

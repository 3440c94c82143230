"""Fast SSA at high rank with and without the deflated matrix, which the
solver builds after its first few triples only when it takes at most half of
the memory left (both ways give the same bits). Forces the matrix-free way
with a cap (KELVOR_NATIVE_MEMORY_LIMIT) that leaves too little room for it,
and prints, per case, the median wall-clock time and the peak RSS growth of
each way, measured alternately in fresh processes. A matrix under 16 MiB
(L * K < 2**21) is always built, so the cases are larger.

    python bench/bench_deflated_matrix.py [n L rank [repeats]]
"""
from __future__ import annotations

import statistics
import subprocess
import sys
import textwrap

_CHILD = """
    import os, time
    import numpy as np
    import _kelvor_native as kn

    def status(key):
        for line in open("/proc/self/status"):
            if line.startswith(key):
                return int(line.split()[1]) * 1024

    n, L, r, capped = {n}, {L}, {r}, {capped}
    y = np.random.default_rng(0).standard_normal(n)
    kn.ssa_decompose(y[:64], 8, 2, speed_mode="fast")
    if capped:
        # Room for the 32 MiB margin and 1.25 matrices: the matrix would fit,
        # but not twice, so the solver stays matrix-free.
        os.environ["KELVOR_NATIVE_MEMORY_LIMIT"] = str(status("VmRSS:") + 34 * 2**20
                                                       + 10 * L * (n - L + 1))
    open("/proc/self/clear_refs", "w").write("5")
    base = status("VmRSS:")
    start = time.perf_counter()
    kn.ssa_decompose(y, L, r, speed_mode="fast")
    print(time.perf_counter() - start, (status("VmHWM:") - base) / 2**20)
"""


def run(n: int, L: int, r: int, capped: bool) -> tuple[float, float]:
    script = textwrap.dedent(_CHILD.format(n=n, L=L, r=r, capped=capped))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True, env={"OPENBLAS_NUM_THREADS": "1", "PATH": ""}).stdout
    seconds, mib = out.split()
    return float(seconds), float(mib)


def main() -> None:
    args = [int(a) for a in sys.argv[1:]]
    cases = [tuple(args[:3])] if args else [(3000, 1500, 50), (6000, 3000, 50)]
    repeats = args[3] if len(args) > 3 else 3
    print(f"{'n':>7s} {'L':>6s} {'rank':>5s} {'matrix s':>9s} {'MiB':>7s} "
          f"{'matrix-free s':>14s} {'MiB':>7s} {'ratio':>6s}")
    for n, L, r in cases:
        with_m, without = [], []
        for _ in range(repeats):
            with_m.append(run(n, L, r, False))
            without.append(run(n, L, r, True))
        tm = statistics.median(t for t, _ in with_m)
        mm = statistics.median(m for _, m in with_m)
        tf = statistics.median(t for t, _ in without)
        mf = statistics.median(m for _, m in without)
        print(f"{n:7d} {L:6d} {r:5d} {tm:9.2f} {mm:7.1f} {tf:14.2f} {mf:7.1f} {tf / tm:6.2f}")


if __name__ == "__main__":
    main()

"""Many series decomposed where they are stored: Dask workers (or a plain
loop) read them from Parquet or Zarr, decompose them with a kernel of
_kelvor_native and write the results beside them; only a summary row per
partition returns to the client. A job's output is complete or absent: its
parts are staged beside the destination, a manifest is written last, and the
staged output moves into place in one rename. A rerun after a failure reuses
the staged parts whose input and parameters match.

    from dask.distributed import Client
    import kelvor_many_series as ms

    job = ms.Job("std_decompose", {"period": 52}, "series/wide", "out/std")
    with ms.local_client(4) as client:      # or Client("tcp://scheduler-host:8786")
        print(ms.run(client, job).line())
    ms.run_serial(job)                       # the same job in this process

The command line is `kelvor-many-series` (`python -m kelvor_many_series`).
Every worker, and the serial loop, keeps NumPy's BLAS to one thread.
"""

import importlib

# The names, each from its module, imported on first use: the command sets
# the BLAS thread counts before NumPy loads, and importing its module
# (kelvor_many_series.cli) must not load NumPy first.
_HOMES = {
    "local_client": "cluster", "local_cluster": "cluster", "process_cluster": "cluster",
    "Job": "job", "Progress": "job", "Summary": "job", "plan": "job", "read_output": "job",
    "run": "job", "run_serial": "job",
    "METHODS": "methods", "OptionError": "methods", "kernel_arguments": "methods",
    "kernel_parameters": "methods",
    "JobError": "partitions", "Layout": "partitions",
    "generate": "testset",
}

__all__ = sorted(_HOMES)


def __getattr__(name: str):
    if name not in _HOMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f".{_HOMES[name]}", __name__), name)


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_HOMES))

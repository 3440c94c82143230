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

from .cluster import local_client, local_cluster, process_cluster
from .job import Job, Progress, Summary, plan, read_output, run, run_serial
from .methods import METHODS, OptionError, kernel_arguments, kernel_parameters
from .partitions import JobError, Layout
from .testset import generate

__all__ = ["METHODS", "Job", "JobError", "Layout", "OptionError", "Progress", "Summary",
           "generate", "kernel_arguments", "kernel_parameters", "local_client",
           "local_cluster", "plan", "process_cluster", "read_output", "run", "run_serial"]

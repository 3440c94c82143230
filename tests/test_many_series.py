"""examples/many_series.py on a small local Dask cluster of two worker
processes gives exactly the serial loop's results."""

import importlib.util
import os
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("dask.distributed")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "many_series.py"


def load_example():
    spec = importlib.util.spec_from_file_location("many_series", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def example():
    return load_example()


@pytest.fixture(scope="module")
def client(example):
    from dask.distributed import Client

    with example.local_cluster(2, dashboard=False) as cluster, Client(cluster) as client:
        yield client


@pytest.mark.parametrize("method, parameter", [("std", 12), ("ssa_fast", 24)])
def test_cluster_results_equal_the_serial_loop(example, client, method, parameter):
    series = example.synthetic_series(36, 240, period=12, seed=3)
    parallel = example.decompose_on_cluster(client, series, method, parameter,
                                            rows_per_task=5, show_progress=False)
    serial = example.decompose_serial(series, method, parameter)
    for key in example.FIELDS:
        assert parallel[key].shape == (36, 240)
        np.testing.assert_array_equal(parallel[key], serial[key])


def test_workers_run_with_one_blas_thread(client):
    seen = client.run(lambda: os.environ.get("OPENBLAS_NUM_THREADS"))
    assert len(seen) == 2 and set(seen.values()) == {"1"}

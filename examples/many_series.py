"""A short recipe on top of the many-series job (the package
kelvor_many_series, installed with the extra `dask`; its command is
`kelvor-many-series`): write a small test set, decompose it on two local
Dask workers, check it against the plain loop and read the output back.

    .venv/bin/python examples/many_series.py [folder]     # default examples/output/recipe
"""

import sys
from pathlib import Path

import numpy as np
import pyarrow.parquet as pq

import kelvor_many_series as ms


def main() -> None:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else "examples/output/recipe").absolute()
    ms.generate(str(root / "data"), series=120, lengths=(240,), periods=(12,), files=4)
    job = ms.Job("std_decompose", {"period": 12}, str(root / "data" / "wide"), str(root / "std"))
    with ms.local_client(2) as client:
        print(ms.run(client, job).line())
    serial = ms.Job(job.method, job.params, job.input, str(root / "std-serial"))
    print(ms.run_serial(serial).line())

    # The output is whole once the command returns: every part and a manifest.
    table = pq.read_table(job.output).sort_by("series_id")
    same = pq.read_table(serial.output).sort_by("series_id")
    trend, trend_serial = (np.array(t["trend"].to_pylist()) for t in (table, same))
    print(f"{table.num_rows} rows; trend equal to the serial loop's: "
          f"{np.array_equal(trend, trend_serial, equal_nan=True)}")
    for row in table.select(["series_id", "group", "status", "has_nan", "meta_period"]
                            ).slice(0, 3).to_pylist():
        print(row)


if __name__ == "__main__":
    main()

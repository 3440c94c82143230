"""The command line: `kelvor-many-series generate | run | serial`.

Exit status: 0 when the output is committed; 1 when the job failed (the
message names the file, chunk or series); 2 for a bad option, refused before
anything starts; 128 + the signal's number when stopped (130 for Ctrl-C).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from pathlib import Path
from typing import Any

from .cluster import ALLOCATOR, SINGLE_THREAD

USAGE_ERROR = 2


class Parser(argparse.ArgumentParser):
    """A bad option is one line, not the usage block."""

    def error(self, message: str):
        self.exit(USAGE_ERROR, f"{self.prog}: error: {message} (see --help)\n")


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def read_params(path: str | None, pairs: list[str]) -> dict[str, Any]:
    """Parameters from a JSON or TOML file, then --param key=value (the value
    read as JSON when it parses, else as text), which wins."""
    from .methods import OptionError

    params: dict[str, Any] = {}
    if path:
        try:
            text = Path(path).read_bytes()
            if path.endswith(".toml"):
                try:
                    import tomllib
                except ModuleNotFoundError:  # Python 3.10
                    import tomli as tomllib
                params.update(tomllib.loads(text.decode()))
            else:
                params.update(json.loads(text))
        except (OSError, ValueError) as error:
            raise OptionError(f"--params {path}: {error}") from None
    for pair in pairs:
        key, equals, value = pair.partition("=")
        if not equals or not key:
            raise OptionError(f"--param {pair!r}: write it as key=value")
        try:
            params[key] = json.loads(value)
        except json.JSONDecodeError:
            params[key] = value
    return params


def local_path(path: str) -> str:
    """A path of this machine made absolute: local workers run in a directory
    of their own, and a relative path would mean another place to them. URLs
    (s3://...) pass unchanged."""
    return path if "://" in path else os.path.abspath(path)


def parser() -> Parser:
    from .methods import METHODS

    top = Parser(prog="kelvor-many-series",
                 description="Decompose many series stored as Parquet or Zarr, on Dask "
                             "workers or in a plain loop; the output is complete or absent.")
    commands = top.add_subparsers(dest="command", required=True, parser_class=Parser)
    make = commands.add_parser("generate", help="write a test set")
    make.add_argument("directory")
    make.add_argument("--series", type=positive, default=120)
    make.add_argument("--lengths", default="240,360", help="comma-separated lengths")
    make.add_argument("--periods", default="12,24", help="comma-separated periods")
    make.add_argument("--channels", type=positive, default=3, help="series per group")
    make.add_argument("--files", type=positive, default=4, help="files (and Zarr chunks) per format")
    make.add_argument("--nan-series", type=int, default=3)
    make.add_argument("--formats", default="wide,long,zarr")
    for name in ("run", "serial"):
        job = commands.add_parser(name, help="decompose on a Dask cluster" if name == "run"
                                  else "decompose in a plain loop, without Dask")
        job.add_argument("method", choices=list(METHODS))
        job.add_argument("--input", required=True, help="Parquet folder or file, or Zarr store")
        job.add_argument("--output", required=True, help="folder or Zarr store to write")
        job.add_argument("--output-format", choices=("parquet", "zarr"), default="parquet")
        job.add_argument("--component", help="the array in a Zarr group, e.g. n240")
        job.add_argument("--params", help="JSON or TOML file of kernel parameters")
        job.add_argument("--param", action="append", default=[], metavar="KEY=VALUE")
        job.add_argument("--channels", type=positive, default=3,
                         help="mssa_decompose on Zarr: consecutive rows per call")
        job.add_argument("--rows-per-block", type=positive, help="Zarr: rows per task")
        job.add_argument("--restart", action="store_true",
                         help="discard the parts a failed run staged, compute everything")
        if name == "run":
            job.add_argument("--scheduler", help="a running scheduler, tcp://scheduler-host:8786")
            job.add_argument("--workers", type=positive, default=2, help="local worker processes")
            job.add_argument("--same-session", action="store_true",
                             help="local workers of a LocalCluster in this session (slower "
                                  "where Linux shares CPU time by session)")
    return top


def main(argv: list[str] | None = None) -> int:
    os.environ.update(SINGLE_THREAD)  # before this process loads NumPy's BLAS
    for name, value in ALLOCATOR.items():  # and pyarrow's allocator
        os.environ.setdefault(name, value)
    from .cluster import Stopped, stop_on_signals
    from .job import Job, Progress, run, run_local, run_serial
    from .methods import OptionError
    from .partitions import JobError
    from .testset import generate

    args = parser().parse_args(argv)
    prog = "kelvor-many-series"
    if args.command == "generate":
        generate(args.directory, args.series, tuple(map(int, args.lengths.split(","))),
                 tuple(map(int, args.periods.split(","))), args.channels, args.files,
                 args.nan_series, tuple(args.formats.split(",")))
        print(f"test set written to {args.directory}")
        return 0
    stop_on_signals()
    try:
        job = Job(args.method, read_params(args.params, args.param), local_path(args.input),
                  local_path(args.output), args.output_format, component=args.component,
                  channels=args.channels, rows_per_block=args.rows_per_block)
        progress = Progress(sys.stderr)

        def started(client) -> None:
            print(f"dashboard: {client.dashboard_link}", flush=True)

        if args.command == "serial":
            summary = run_serial(job, restart=args.restart, progress=progress)
        elif args.scheduler:
            from .job import plan

            plan(job)  # a bad option is refused before the client connects
            from dask.distributed import Client

            with Client(args.scheduler) as client:
                started(client)
                summary = run(client, job, restart=args.restart, progress=progress)
        else:  # the workers start once the job is planned and staged
            summary = run_local(job, args.workers, args.same_session, restart=args.restart,
                                progress=progress, started=started)
        print(summary.line())
        return 0
    except OptionError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return USAGE_ERROR
    except JobError as error:
        print(f"{prog}: failed: {str(error).rstrip('.')}; {args.output} is left as it was",
              file=sys.stderr)
        return 1
    except Stopped as stop:
        print(f"{prog}: stopped by signal {stop.signum}; {args.output} is left as it was, "
              "and a rerun reuses what was staged", file=sys.stderr)
        return 128 + stop.signum


def command() -> None:
    """The console command. Once the output is committed and the workers
    are gone, what is left is the interpreter's own clean-up of Dask and
    bokeh, 0.4 s that nothing needs: leave without it."""
    status = main()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)

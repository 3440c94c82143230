"""A job's output is complete or absent: parts go to a staging folder beside
the destination, the manifest is written last, and the staged output then
takes the destination's place in one rename.

    <parent>/.<name>.staging/     beside the destination, same file system
        job.json                  what the job is: method, parameters, versions, input
        lock                      held (flock) by the job writing here
        parts/<index>.json        per partition, once its part is whole: its inputs,
                                  files and counts
        output/                   becomes <parent>/<name>: the parts (Parquet) or the
                                  store (Zarr), then _manifest.json, last
    <parent>/<name>               the destination: a complete earlier output, or absent

Commit: where the destination does not exist, rename(2) moves output/ into
place. Where it does (an earlier output), renameat2(2) with RENAME_EXCHANGE
swaps the two directories in one step, so that a reader of the destination
path sees the old output or the new one, never neither and never a mix; the
old one, now in the staging folder, is removed with it. On a file system
without the exchange, the old output is renamed aside first: between that
rename and the next the destination is absent, never partial.

Nothing is fsync'ed: the guarantee is against a job that fails, is stopped
or killed, or loses a worker, not against the machine losing power (an
fsync of the manifest flushed every part and cost seconds per job).
"""

from __future__ import annotations

import contextlib
import ctypes
import errno
import fcntl
import json
import os
import shutil
import uuid
from pathlib import Path
from typing import Any

from .methods import OptionError

MANIFEST = "_manifest.json"
JOB = "job.json"


def staging_path(output: str) -> Path:
    destination = Path(output)
    return destination.with_name(f".{destination.name}.staging")


def write_json(path: Path, data: Any) -> None:
    temporary = path.with_name(f".{path.name}.{uuid.uuid4().hex}.tmp")
    try:
        with open(temporary, "w") as file:
            json.dump(data, file, indent=1, default=plain)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)


def plain(value: Any) -> Any:
    """JSON for NumPy values among the parameters (a Gabor window)."""
    if hasattr(value, "tolist"):
        return value.tolist()
    raise TypeError(f"cannot record {type(value).__name__} in the manifest")


def read_json(path: Path) -> Any:
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


def check_destination(output: str) -> None:
    """Only an earlier output of a job (it has a manifest), an empty folder or
    nothing may stand at the destination: the commit replaces it whole."""
    destination = Path(output)
    if not destination.parent.is_dir():
        raise OptionError(f"--output {output}: the folder {destination.parent} does not exist")
    if not destination.exists():
        return
    if not destination.is_dir():
        raise OptionError(f"--output {output} exists and is not a folder")
    if (destination / MANIFEST).is_file() or not any(destination.iterdir()):
        return
    raise OptionError(f"--output {output} exists and holds no {MANIFEST}, so it is not a "
                      "job's output; remove it or write elsewhere")


class Staging:
    """The staging folder of one destination, for one run of a job: locked
    while the run lasts, kept when the run fails (a rerun reuses its parts),
    removed once its output has been committed."""

    def __init__(self, output: str, identity: dict[str, Any], restart: bool = False):
        self.destination = Path(output)
        self.path = staging_path(output)
        self.output = self.path / "output"
        self.parts = self.path / "parts"
        # As it reads back from job.json: lists for tuples and arrays.
        self.identity = json.loads(json.dumps(identity, default=plain))
        self.restart = restart
        self.lock_file = None
        self.job_id = ""

    def open(self, create_output) -> None:
        """Takes the folder for this run: reuses a staging of the same job,
        discards one of another job (or all, with `restart`), creates what is
        missing (`create_output(path)` makes an empty output)."""
        self.path.mkdir(exist_ok=True)
        self.lock_file = open(self.path / "lock", "a")
        try:
            fcntl.flock(self.lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self.lock_file.close()
            self.lock_file = None
            raise OptionError(f"another job is writing {self.destination} "
                              f"(its staging folder {self.path} is locked)") from None
        staged = read_json(self.path / JOB)
        committed = read_json(self.destination / MANIFEST)
        stale = (self.restart or staged is None or staged.get("identity") != self.identity
                 # A run that committed and was stopped before it removed this folder.
                 or (committed or {}).get("job_id") == staged.get("job_id"))
        if stale:
            for entry in self.path.iterdir():
                if entry.name != "lock":
                    remove(entry)
            staged = None
        self.parts.mkdir(exist_ok=True)
        if staged is None or not self.output.is_dir():
            remove(self.output)
            self.output.mkdir()
            create_output(self.output)
            for record in self.parts.iterdir():
                record.unlink()
            staged = {"job_id": uuid.uuid4().hex, "identity": self.identity}
            write_json(self.path / JOB, staged)
        self.job_id = staged["job_id"]
        self.remove_leftovers()

    def remove_leftovers(self) -> None:
        """Files of writes that died with their process (ours, and Zarr's for
        its chunk files): of an earlier run, or of a worker lost in this one
        while its partition ran again elsewhere."""
        for pattern in (".*.tmp", "**/.*.tmp", "**/*.partial"):
            for leftover in self.output.glob(pattern):
                leftover.unlink(missing_ok=True)

    def has_parts(self) -> bool:
        return self.parts.is_dir() and any(self.parts.glob("*.json"))

    def commit(self, manifest: dict[str, Any]) -> None:
        """The manifest last, then the staged output into place."""
        self.remove_leftovers()
        write_json(self.output / MANIFEST, {**manifest, "job_id": self.job_id})
        if not self.destination.exists():
            os.rename(self.output, self.destination)
        elif not exchange(self.output, self.destination):
            aside = self.destination.with_name(f".{self.destination.name}.old-{uuid.uuid4().hex}")
            os.rename(self.destination, aside)
            os.rename(self.output, self.destination)
            remove(aside)
        self.close(remove_all=True)

    def close(self, remove_all: bool = False) -> None:
        """Ends the run: the folder goes when `remove_all`, or when the run
        wrote nothing worth keeping."""
        if self.lock_file is None:
            return
        if remove_all or not self.has_parts():
            remove(self.path)
        self.lock_file.close()
        self.lock_file = None


def remove(path: Path) -> None:
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path, ignore_errors=True)
    else:
        with contextlib.suppress(FileNotFoundError):
            path.unlink()


RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange(a: Path, b: Path) -> bool:
    """Swaps two paths in one step (renameat2 with RENAME_EXCHANGE); False
    where the C library or the file system has no such rename."""
    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = getattr(libc, "renameat2", None)
    if renameat2 is None:
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_uint]
    if renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    raise OSError(code, os.strerror(code), str(b))

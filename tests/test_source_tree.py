"""The commands the docs give write nothing into the tracked source tree, and
the sdist built afterwards is whole: every tracked file, nothing generated.

The test runs them in a fresh copy of the tracked files (a git repository of
its own): the many-series recipe of docs/many-series.md as printed there, at
a small size; then `git status` must be empty and the sdist, built by
scikit-build-core's own hook in that copy, must hold exactly the tracked
files. The demo (what `make demo` runs) then runs from the unpacked sdist,
with the installed module, and writes only under examples/output/.
"""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]

pytest.importorskip("dask")
pytest.importorskip("zarr")
pytest.importorskip("scikit_build_core")
if not (ROOT / ".git").exists():
    pytest.skip("not a git checkout", allow_module_level=True)

# The small test set: `generate` takes these on top of the documented command.
SMALL = ["--series", "12", "--lengths", "240", "--files", "2", "--nan-series", "1"]


def git(*args: str, cwd: Path) -> str:
    identity = ["-c", "user.name=test", "-c", "user.email=test@localhost",
                "-c", "commit.gpgsign=false"]
    return subprocess.run(["git", *identity, *args], cwd=cwd, check=True, text=True,
                          capture_output=True).stdout


def fresh_copy(target: Path) -> Path:
    """The files git tracks (or would: new, not ignored), as they are now, in
    a repository of their own: a clone with the work tree's changes."""
    listed = git("ls-files", "-z", "--cached", "--others", "--exclude-standard", cwd=ROOT)
    for name in filter(None, listed.split("\0")):
        source = ROOT / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)
    git("init", "-q", cwd=target)
    git("add", "-A", cwd=target)
    git("commit", "-q", "-m", "copy", cwd=target)
    return target


def documented_laptop_commands() -> list[list[str]]:
    """The laptop block of docs/many-series.md, one argument list per command,
    run with this interpreter (the installed command is its module):
    `run` as `serial` (the same reads and writes, without starting a
    cluster; tests/test_many_series.py shows they write the same files),
    `generate` at the small size."""
    page = (ROOT / "docs" / "many-series.md").read_text()
    block = page.split("On a laptop", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    commands = []
    for line in block.replace("\\\n", " ").splitlines():
        words = shlex.split(line, comments=True)
        if not words:
            continue
        assert words[0] == ".venv/bin/kelvor-many-series", line
        words = [sys.executable, "-m", "kelvor_many_series", *words[1:]]
        if words[3] == "generate":
            words += SMALL
        if words[3] == "run":
            words[3] = "serial"
            if "--workers" in words:
                del words[words.index("--workers"):words.index("--workers") + 2]
        commands.append(words)
    assert [c[3] for c in commands] == ["generate", "serial", "serial", "serial"]
    return commands


def test_documented_commands_leave_the_tree_clean_and_the_sdist_is_whole(tmp_path):
    copy = fresh_copy(tmp_path / "clone")
    for command in documented_laptop_commands():
        done = subprocess.run(command, cwd=copy, text=True, capture_output=True)
        assert done.returncode == 0, (command, done.stdout, done.stderr)
    written = copy / "examples" / "output"
    assert (written / "data" / "wide").is_dir() and (written / "std").is_dir()
    # The folders older recipes wrote to are ignored too.
    for old in ("data", "out"):
        (copy / old / "x").mkdir(parents=True)
        (copy / old / "x" / "part.0.parquet").write_bytes(b"")

    assert git("status", "--porcelain", "--untracked-files=all", cwd=copy) == ""

    from scikit_build_core.build import build_sdist

    previous = Path.cwd()
    os.chdir(copy)
    try:
        name = build_sdist(str(copy / "dist"))
    finally:
        os.chdir(previous)
    unpacked = tmp_path / "sdist"
    with tarfile.open(copy / "dist" / name) as sdist:
        members = [m.name.split("/", 1)[1] for m in sdist.getmembers() if m.isfile()]
        # The extraction filter came with 3.10.12; the sdist is our own anyway.
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        sdist.extractall(unpacked, **safe)
    tracked = set(filter(None, git("ls-files", "-z", cwd=copy).split("\0")))
    assert set(members) == tracked | {"PKG-INFO"}
    assert {"examples/data/mauna_loa_co2_weekly.csv", "examples/params/ssa.toml"} <= tracked

    pytest.importorskip("matplotlib")
    tree = unpacked / name.removesuffix(".tar.gz")
    before = {path for path in tree.rglob("*") if path.is_file()}
    done = subprocess.run([sys.executable, "examples/demo.py"], cwd=tree, text=True,
                          capture_output=True, env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, (done.stdout, done.stderr)
    new = {path.relative_to(tree) for path in tree.rglob("*") if path.is_file()} - \
        {path.relative_to(tree) for path in before}
    assert new and all(path.parts[:2] == ("examples", "output") for path in new), new

"""Every Python block of the pages users read (README.md, DESCRIPTION.md,
docs/*.md) runs, as written, in a fresh interpreter from the project root,
with warnings as errors, and must end without an error.

A block that cannot run here (it needs a cluster, or runs for minutes) opens
with a comment line that the reader sees too:

    # not run by tests/test_docs.py: needs a Dask cluster

Such a block is only compiled, so a syntax error still fails.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PAGES = [ROOT / "README.md", ROOT / "DESCRIPTION.md", *sorted((ROOT / "docs").glob("*.md"))]
SKIP = re.compile(r"# not run by tests/test_docs\.py: (?P<reason>\S.*)")
# Generous: the slowest block (the README's SSA) takes well under a second.
TIMEOUT_SECONDS = 300


def python_blocks(page: Path) -> list[tuple[int, str]]:
    """(line of the opening fence, code) for each ```python block of a page."""
    blocks = []
    lines = page.read_text().splitlines()
    opened = None
    for number, line in enumerate(lines, start=1):
        if opened is None and re.fullmatch(r"\s*```\s*(python|py)\s*", line):
            opened, body = number, []
        elif opened is not None and re.fullmatch(r"\s*```\s*", line):
            blocks.append((opened, "\n".join(body) + "\n"))
            opened = None
        elif opened is not None:
            body.append(line)
    assert opened is None, f"{page.name}:{opened}: the block is never closed"
    return blocks


BLOCKS = [pytest.param(code, id=f"{page.relative_to(ROOT)}:{line}")
          for page in PAGES for line, code in python_blocks(page)]


def test_the_pages_have_python_blocks():
    """The block search finds the README's example (a broken search would
    otherwise pass every page)."""
    assert any("README.md" in block.id for block in BLOCKS)


@pytest.mark.parametrize("code", BLOCKS)
def test_python_block_runs(code):
    compile(code, "<block>", "exec")
    marked = SKIP.match(code.lstrip().splitlines()[0])
    if marked:
        pytest.skip(marked["reason"])
    env = {**os.environ, "MPLBACKEND": "Agg"}
    done = subprocess.run([sys.executable, "-W", "error", "-c", code], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    assert done.returncode == 0, done.stderr

"""Randomized properties of all eight functions (property_cases.py), each run
in its own child interpreter: a crash or a sanitizer abort fails the test
with the example that was running, instead of taking the test run down."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from property_cases import PROPERTIES

# A few hundred examples per function; the sanitizer run lowers it.
EXAMPLES = int(os.environ.get("KELVOR_PROPERTY_EXAMPLES", "300"))

HERE = Path(__file__).resolve().parent


@pytest.mark.parametrize("name", sorted(PROPERTIES))
def test_property_holds_in_a_child(name):
    done = subprocess.run(
        [sys.executable, "-X", "faulthandler", str(HERE / "property_cases.py"), name,
         str(EXAMPLES)],
        capture_output=True, text=True, timeout=1200,
        env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    assert done.returncode == 0, (
        f"exit code {done.returncode}\n{done.stdout[-4000:]}\n{done.stderr[-8000:]}")

"""The installed module's binary: what it exports and which instructions it
holds. The development build and the wheel (make wheel-check runs the suite
against the wheel) come from different compilers and C++ libraries; these
hold for both."""

from __future__ import annotations

import re
import shutil
import subprocess

import pytest

import _kelvor_native as kn


def _tool_output(name: str, *arguments: str) -> str:
    program = shutil.which(name)
    if program is None:
        pytest.skip(f"{name} is not installed")
    return subprocess.run([program, *arguments, kn.__file__], capture_output=True, text=True,
                          check=True).stdout


def test_module_exports_only_its_entry_function():
    """Nothing of the numerics library or of a statically linked C++ runtime
    is visible to the libraries loaded beside it."""
    listed = _tool_output("nm", "--dynamic", "--defined-only")
    assert [line.split()[-1] for line in listed.splitlines() if line.strip()] == \
        ["PyInit__kelvor_native"]


def test_module_holds_no_fused_multiply_add():
    """No path may fuse a multiply with an add (one rounding where the
    formulas round twice), whatever flags the compiler was given."""
    disassembly = _tool_output("objdump", "--disassemble", "--no-show-raw-insn")
    fused = sorted(set(re.findall(r"\tv?f(?:n?madd|n?msub|maddsub|msubadd)\w*", disassembly)))
    assert not fused


def test_module_takes_its_transcendental_functions_from_the_system_libm():
    """sincos, exp, log and log1pf are the machine's own libm, whichever
    compiler built the module: a copy linked in (zig's runtime has one) would
    give other last bits than the development build."""
    imported = _tool_output("nm", "--dynamic", "--undefined-only")
    names = {line.split()[-1].split("@")[0] for line in imported.splitlines() if line.strip()}
    assert {"sincos", "exp", "log", "log1pf"} <= names

import importlib.metadata
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _kelvor_native as kn
import numerics_programs

def test_docstring():
    assert kn.__doc__ == "Native C++ kernels for Kelvor."


def other_interpreters():
    """Installed CPython interpreters of another minor version than this one."""
    found = []
    roots = [Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"]
    for root in roots:
        for exe in sorted(root.glob("3.*/bin/python3.*")):
            if exe.name.count(".") == 1 and not exe.name.startswith("python3.10"):
                found.append(str(exe))
    for name in ("python3.11", "python3.12", "python3.13", "python3.9"):
        path = shutil.which(name)
        if path:
            found.append(path)
    return found


def working_other_interpreter():
    for exe in other_interpreters():
        probe = subprocess.run([exe, "-c", "import sys; print(sys.version.split()[0])"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and not probe.stdout.startswith("3.10"):
            return exe, probe.stdout.strip()
    return None, None


def test_import_under_another_interpreter_is_refused():
    exe, version = working_other_interpreter()
    if exe is None:
        pytest.skip("no CPython other than 3.10 is installed here")
    # Load the built file by path: another interpreter would not pick up a
    # cpython-310 extension by name.
    script = (
        "import importlib.machinery, importlib.util, sys\n"
        "loader = importlib.machinery.ExtensionFileLoader('_kelvor_native', sys.argv[1])\n"
        "spec = importlib.util.spec_from_file_location('_kelvor_native', sys.argv[1], loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
        "else:\n"
        "    print('imported')\n"
    )
    out = subprocess.run([exe, "-c", script, kn.__file__], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == (
        "ImportError: Python version mismatch: module was compiled for Python 3.10, "
        f"but the interpreter version is incompatible: {sys_version_string(exe)}."
    )


def sys_version_string(exe):
    return subprocess.run([exe, "-c", "import sys; print(sys.version)"],
                          capture_output=True, text=True).stdout.rstrip("\n")


def test_import_under_this_interpreter():
    assert sys.version.startswith("3.10.")
    assert kn.__spec__.name == "_kelvor_native"


# --- argument conversion at the boundary (pybind11's own) ------------------------

Y = np.arange(12, dtype=float) ** 1.5


def test_positional_and_keyword_calls_agree():
    a = kn.ma_baseline_decompose(Y, 5)
    b = kn.ma_baseline_decompose(y=Y, trend_window=5, season_period=None)
    for key in ("trend", "season", "residual"):
        np.testing.assert_array_equal(a[key], b[key])
    assert a["meta"] == b["meta"]


@pytest.mark.parametrize("call", [
    lambda: kn.ma_baseline_decompose(Y, 5.0),
    lambda: kn.ma_baseline_decompose(Y, 2**31),
    lambda: kn.ma_baseline_decompose(Y),
    lambda: kn.ma_baseline_decompose(Y, 5, bogus=1),
    lambda: kn.std_decompose(Y, None, "STD", 128.0),
    lambda: kn.std_decompose(Y, None, "STD", 128, "tiny"),
    lambda: kn.std_decompose(Y, None, 3),
    lambda: kn.ma_baseline_decompose(object(), 5),
], ids=["float-for-int", "int-overflow", "missing", "unknown-keyword", "float-for-int-2",
        "str-for-float", "int-for-str", "not-an-array"])
def test_conversion_failures_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_numpy_integers_and_other_array_likes_are_accepted():
    ref = kn.ma_baseline_decompose(np.arange(10, dtype=float), 3)
    for y in (list(range(10)), np.arange(10, dtype=np.int64), np.arange(10, dtype=np.float32)):
        out = kn.ma_baseline_decompose(y, np.int64(3), season_period=np.int32(4))
        np.testing.assert_array_equal(out["trend"], ref["trend"])
    assert kn.std_decompose(np.arange(10.0), variant=b"stdr")["meta"]["method"] == "STDR_NATIVE"


@pytest.mark.parametrize("period", [12.0, "12", 2**40, np.float64(3.0), np.float32(12.5),
                                    __import__("decimal").Decimal("12.5")])
def test_object_that_does_not_cast_to_int_raises_runtime_error(period):
    with pytest.raises(RuntimeError):
        kn.ma_baseline_decompose(Y, 3, season_period=period)
    with pytest.raises(RuntimeError):
        kn.std_decompose(Y, period=period)


@pytest.mark.parametrize("call, python_type, cpp_type", [
    (lambda: kn.std_decompose(Y, period=2**31), "int", "int"),
    (lambda: kn.ma_baseline_decompose(Y, 3, season_period=-2**31 - 1), "int", "int"),
    (lambda: kn.std_decompose(Y, period=np.float64(12.0)), "numpy.float64", "int"),
    (lambda: kn.ssa_decompose(Y, 4, 2, primary_period="12"), "str", "double"),
    (lambda: kn.ssa_decompose(Y, 4, 2, primary_period=4, trend_freq_threshold=[0.1]), "list",
     "double"),
], ids=["period-2**31", "season-period-below-int", "period-float64", "primary-period-str",
        "threshold-list"])
def test_cast_errors_name_the_python_and_the_cpp_type(call, python_type, cpp_type):
    message = (rf"^Unable to cast Python instance of type <class '{re.escape(python_type)}'> "
               rf"to C\+\+ type '{cpp_type}'$")
    with pytest.raises(RuntimeError, match=message):
        call()


@pytest.mark.parametrize("bad", [np.float64(3.0), np.zeros((4, 1)), np.zeros((2, 2, 2))],
                         ids=["0-d", "2-d", "3-d"])
@pytest.mark.parametrize("fn", [lambda y: kn.ma_baseline_decompose(y, 3),
                                lambda y: kn.std_decompose(y)], ids=["ma", "std"])
def test_arrays_of_other_than_one_dimension_are_refused(fn, bad):
    with pytest.raises(ValueError, match=r"^Input series must be a 1D float64 array\.$"):
        fn(np.asarray(bad))


def test_strided_input_is_read_element_by_element():
    base = np.arange(20, dtype=float) ** 2
    out = kn.ma_baseline_decompose(base[::2], 1)
    np.testing.assert_array_equal(out["trend"], base[::2])
    out = kn.ma_baseline_decompose(base[::-3], 1)
    np.testing.assert_array_equal(out["trend"], base[::-3])


def test_changelog_starts_at_the_installed_version():
    changelog = (Path(__file__).resolve().parents[1] / "CHANGELOG.md").read_text()
    newest = re.search(r"^## (\S+)", changelog, re.M).group(1)
    assert newest == importlib.metadata.version("kelvor-native")


def _defines_only_its_own(symbol: str, suffix: str, table: str) -> bool:
    """A mangled definition is the file's one table or names a namespace
    <something>_<suffix> (a length-prefixed source name in the mangling)."""
    if symbol == table:
        return True
    return any(re.fullmatch(rf"[A-Za-z_]\w*_{suffix}",
                            symbol[length.end():length.end() + int(length.group())])
               for length in re.finditer(r"\d+", symbol))


@pytest.mark.parametrize("directory", [None, numerics_programs.WHEEL_BUILD],
                         ids=["development", "wheel"])
def test_vector_kernels_define_nothing_outside_their_namespace(cpp_target, directory):
    """Each per-instruction-set object of the numerics library defines its own
    namespace's functions and its one kernel table, nothing else. An inline
    helper emitted there under its ordinary name could be the copy the linker
    keeps for every caller, and run wider instructions on a CPU without them.
    The wheel's objects (make wheel, another compiler and C++ library) are
    checked when they are there."""
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    if directory is not None and not (directory / "CMakeFiles").is_dir():
        pytest.skip("no wheel build: make wheel has not run")
    cpp_target("vector_paths")
    cmake = numerics_programs.tool("cmake")
    for _, suffix, _ in numerics_programs.vector_paths():
        objects = numerics_programs.vector_objects(cmake, suffix, directory)
        assert objects, f"no objects of *_{suffix}.cpp"
        for path in objects:
            family = path.name.removesuffix(f"_{suffix}.cpp.o")
            table = f"{suffix}_{family}"
            listed = subprocess.run([nm, "--defined-only", "--extern-only", str(path)],
                                    capture_output=True, text=True, check=True)
            symbols = [line.split()[-1] for line in listed.stdout.splitlines() if line.strip()]
            assert table in symbols, f"{path.name} does not define {table}"
            strays = [s for s in symbols if not _defines_only_its_own(s, suffix, table)]
            assert not strays, f"{path.name} defines outside its namespace: {strays}"

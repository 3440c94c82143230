"""The type stub shipped beside the module describes the module as built:
the same functions with the same argument names, order and defaults, argument
types of the same kind, and the stub is where type checkers look for it."""

import ast
import importlib.metadata
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _kelvor_native as kn
from test_registry import FUNCTIONS, REQUIRED, signature_of, split_top_level

DISTRIBUTION = "kelvor-native"
STUB_PACKAGE = "_kelvor_native-stubs"

# Generated argument type -> the stub's annotation for it. The stub is stricter
# than the generated text where the conversion is: int arguments refuse floats
# (SupportsIndex, not SupportsInt), and `object` arguments are read as a number.
STUB_TYPE = {
    "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]": {"ArrayLike"},
    "typing.Annotated[numpy.typing.ArrayLike, numpy.float32]": {"ArrayLike"},
    "typing.Annotated[numpy.typing.ArrayLike, numpy.complex64]": {"ArrayLike"},
    "typing.SupportsInt | typing.SupportsIndex": {"SupportsIndex"},
    "typing.SupportsFloat | typing.SupportsIndex": {"SupportsFloat"},
    "collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]":
        {"Iterable[SupportsIndex]"},
    "object": {"SupportsFloat | None", "SupportsIndex | None"},
    # speed_mode's two accepted strings; variant takes any letter case, so str.
    "str": {"str", "Literal['exact', 'fast']"},
    "bool": {"bool"},
}
STUB_RETURN = {
    "dict": lambda text: text.startswith("_") and text.endswith("Result"),
    "numpy.typing.NDArray[numpy.complex64]": lambda text: text == "NDArray[np.complex64]",
    "numpy.typing.NDArray[numpy.float64]": lambda text: text == "_Float64Array",
}


def installed_stub() -> Path:
    files = importlib.metadata.files(DISTRIBUTION) or []
    (stub,) = [f for f in files if str(f) == f"{STUB_PACKAGE}/__init__.pyi"]
    return Path(stub.locate())


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(installed_stub().read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def stub_arguments(node: ast.FunctionDef) -> list[tuple[str, object, str]]:
    """(name, default, annotation) in order; REQUIRED when there is no default."""
    args = node.args
    assert not (args.posonlyargs or args.kwonlyargs or args.vararg or args.kwarg)
    defaults = [REQUIRED] * (len(args.args) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    return [(a.arg, d, ast.unparse(a.annotation)) for a, d in zip(args.args, defaults)]


def generated_types(function) -> tuple[list[str], str]:
    line = function.__doc__.strip()
    inner, _, returned = line[len(function.__name__) + 1:].rpartition(") -> ")
    types = [part.split(":", 1)[1].split(" = ")[0].strip() for part in split_top_level(inner)]
    return types, returned


def test_stub_and_marker_are_installed_with_the_module():
    files = {str(f) for f in importlib.metadata.files(DISTRIBUTION) or []}
    assert {f"{STUB_PACKAGE}/__init__.pyi", f"{STUB_PACKAGE}/py.typed"} <= files


def test_stub_declares_exactly_the_modules_functions_in_order():
    assert list(stub_functions()) == list(FUNCTIONS)


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_stub_signature_matches_the_generated_one(name):
    function = getattr(kn, name)
    stub = stub_arguments(stub_functions()[name])
    assert [(n, d) for n, d, _ in stub] == signature_of(function)
    types, returned = generated_types(function)
    for (argument, _, annotation), generated in zip(stub, types):
        assert annotation in STUB_TYPE[generated], argument
        if argument == "speed_mode":
            assert annotation == "Literal['exact', 'fast']"
    assert STUB_RETURN[returned](ast.unparse(stub_functions()[name].returns))


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_stub_documents_every_argument(name):
    doc = ast.get_docstring(stub_functions()[name])
    sections = doc.split("Parameters\n----------\n")[1].split("Returns\n-------\n")
    described = sections[0]
    for argument, _ in FUNCTIONS[name]:
        assert argument in described, argument
    assert "Raises\n------\n" in sections[1]


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    # Finds the stub as a type checker does, through site-packages.
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_kelvor_native"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


USER_SCRIPT = Path(__file__).parent / "typecheck" / "user_script.py"


def test_user_script_runs():
    result = subprocess.run([sys.executable, str(USER_SCRIPT)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def type_check_command(checker: str, folder: Path) -> tuple[list[str], dict[str, str]]:
    if checker == "mypy":
        # --strict includes --warn-unused-ignores: every deliberate mistake in
        # the script must still be an error.
        return [sys.executable, "-m", "mypy", "--strict", "user_script.py"], dict(os.environ)
    (folder / "pyrightconfig.json").write_text(json.dumps({
        "pythonVersion": "3.10", "typeCheckingMode": "standard",
        "reportUnnecessaryTypeIgnoreComment": "error"}))
    # The PyPI package carries pyright's JavaScript and runs it on the machine's
    # node; without the version check it never leaves the machine.
    environment = dict(os.environ, PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    return [sys.executable, "-m", "pyright", "--pythonpath", sys.executable,
            "user_script.py"], environment


@pytest.mark.parametrize("checker", ["mypy", "pyright"])
def test_type_checkers_accept_the_user_script(checker, tmp_path):
    pytest.importorskip(checker)
    shutil.copy(USER_SCRIPT, tmp_path)
    command, environment = type_check_command(checker, tmp_path)
    result = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path,
                            env=environment)
    assert result.returncode == 0, result.stdout + result.stderr

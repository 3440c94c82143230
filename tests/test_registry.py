"""The module's namespace: exactly eight functions, in registration order, with
their argument names and defaults as the generated signatures show them."""

from __future__ import annotations

import ast

import pytest

import _kelvor_native as kn

REQUIRED = object()

SSA_ARGUMENTS = [("y", REQUIRED), ("window", REQUIRED), ("rank", REQUIRED),
                 ("trend_components", []), ("season_components", []), ("fs", 1.0),
                 ("primary_period", None), ("season_freq_tol_ratio", 0.25),
                 ("trend_freq_threshold", None), ("speed_mode", "exact"),
                 ("power_iterations", 12), ("seed", 42)]

FUNCTIONS = {
    "ssa_decompose": SSA_ARGUMENTS,
    "std_decompose": [("y", REQUIRED), ("period", None), ("variant", "STD"),
                      ("max_period_search", 128), ("eps", 1e-12)],
    "ma_baseline_decompose": [("y", REQUIRED), ("trend_window", REQUIRED), ("season_period", None)],
    "mssa_decompose": SSA_ARGUMENTS,
    "vmd_decompose": [("y", REQUIRED), ("alpha", REQUIRED), ("tau", REQUIRED), ("K", REQUIRED),
                      ("DC", REQUIRED), ("init", REQUIRED), ("tol", REQUIRED), ("max_iter", 500),
                      ("seed", 42)],
    "gabor_stft_rfft": [("x", REQUIRED), ("win_len", REQUIRED), ("hop", REQUIRED),
                        ("n_fft", REQUIRED), ("window", REQUIRED)],
    "gabor_istft_rfft": [("Z", REQUIRED), ("win_len", REQUIRED), ("hop", REQUIRED),
                         ("n_fft", REQUIRED), ("window", REQUIRED), ("length", REQUIRED)],
    "gabor_cluster_decompose": [("x", REQUIRED), ("centroids", REQUIRED), ("mu", REQUIRED),
                                ("sigma", REQUIRED), ("win_len", REQUIRED), ("hop", REQUIRED),
                                ("n_fft", REQUIRED), ("window", REQUIRED),
                                ("use_log_amp", REQUIRED), ("max_clusters", -1),
                                ("trend_freq_thr", 0.08)],
}


def split_top_level(text: str) -> list[str]:
    """Split on commas that are not inside brackets (type hints contain some)."""
    parts, depth, current = [], 0, ""
    for char in text:
        depth += char in "[("
        depth -= char in "])"
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    return parts + [current.strip()] if current.strip() else parts


def signature_of(function) -> list[tuple[str, object]]:
    """(name, default) pairs from the first line of a generated docstring."""
    line = function.__doc__.strip().splitlines()[0]
    assert line.startswith(function.__name__ + "(")
    inner = line[len(function.__name__) + 1:line.rindex(") ->")]
    arguments = []
    for part in split_top_level(inner):
        name = part.split(":", 1)[0].strip()
        default = ast.literal_eval(part.rpartition(" = ")[2]) if " = " in part else REQUIRED
        arguments.append((name, default))
    return arguments


def test_namespace_holds_exactly_the_eight_functions_in_order():
    public = [name for name in vars(kn) if not name.startswith("__")]
    assert public == list(FUNCTIONS)


@pytest.mark.parametrize("name", list(FUNCTIONS))
def test_signature_names_and_defaults(name):
    function = getattr(kn, name)
    got = signature_of(function)
    expected = FUNCTIONS[name]
    assert [n for n, _ in got] == [n for n, _ in expected]
    for (argument, default), (_, wanted) in zip(got, expected):
        if wanted is REQUIRED:
            assert default is REQUIRED, argument
        else:
            assert type(default) is type(wanted) and default == wanted, argument
    # The generated signature is the whole docstring.
    assert function.__doc__.strip().count("\n") == 0

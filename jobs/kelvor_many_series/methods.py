"""The decompositions a job can run: what each writes (its result arrays and
its meta, flattened to "meta_<key>" columns), and the check of a job's
parameters against the kernel's own signature, run before any worker starts."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any

import numpy as np
import pyarrow as pa

import _kelvor_native as kn

STRING, INT, BOOL = pa.string(), pa.int64(), pa.bool_()
FLOATS, INTS = pa.list_(pa.float64()), pa.list_(pa.int64())
SSA_META = {"method": STRING, "window": INT, "rank": INT, "components": INT,
            "singular_values": FLOATS, "trend_components": INTS,
            "season_components": INTS, "native_solver": STRING, "speed_mode": STRING}
TREND_SEASON = ("trend", "season", "residual")


class OptionError(ValueError):
    """A bad option or parameter: refused before any work starts (the command
    line exits with status 2)."""


@dataclass(frozen=True)
class Method:
    """What the job writes for one kernel: its result arrays (one per series,
    or per channel) and its meta, flattened to "meta_<key>" columns (a nested
    dict's keys joined with "_")."""
    arrays: tuple[str, ...]
    meta: dict[str, pa.DataType]
    multichannel: bool = False


METHODS: dict[str, Method] = {
    "ma_baseline_decompose": Method(
        TREND_SEASON,
        {"method": STRING, "params_trend_window": INT, "params_season_period": INT}),
    "std_decompose": Method(
        TREND_SEASON,
        {"method": STRING, "period": INT, "n_cycles": INT, "incomplete_cycle": BOOL}),
    "ssa_decompose": Method(TREND_SEASON, SSA_META),
    "mssa_decompose": Method(
        TREND_SEASON,
        {**{k: t for k, t in SSA_META.items() if k != "components"},  # n_channels instead
         "n_channels": INT, "dominant_frequencies": FLOATS}, multichannel=True),
    "vmd_decompose": Method(("modes",), {"method": STRING, "iterations": INT, "omega": FLOATS}),
    "gabor_cluster_decompose": Method(
        TREND_SEASON,
        {"method": STRING, "n_clusters": INT, "used_clusters": INTS, "max_clusters": INT}),
}

# What a kernel refuses a series with; recorded, the job goes on. TypeError
# (a mistyped parameter) and RuntimeError (an `object` parameter that is not
# a number) depend on the parameters alone and are caught before the job
# starts; anything else (MemoryError) ends the job, naming the series.
REFUSALS = (ValueError, np.linalg.LinAlgError)


def kernel_parameters(method: str) -> dict[str, bool]:
    """The kernel's keyword parameters after the series, in order, each with
    whether it is required, read from the signature line the binding writes
    at the head of the function's docstring."""
    doc = getattr(kn, method).__doc__ or ""
    signature = doc.split("\n", 1)[0]
    inside = signature[signature.index("(") + 1:signature.rindex(") ->")]
    # Split at the commas between parameters, not those inside brackets
    # (Annotated[...], Sequence[...]) or a default's list.
    parts, depth, start = [], 0, 0
    for i, char in enumerate(inside):
        if char in "[(":
            depth += 1
        elif char in "])":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(inside[start:i])
            start = i + 1
    parts.append(inside[start:])
    named = [re.match(r"\s*(\w+)\s*:", part) for part in parts]
    return {match.group(1): "=" not in part
            for match, part in zip(named[1:], parts[1:]) if match}


def kernel_arguments(method: str, params: dict[str, Any]) -> dict[str, Any]:
    """The keyword arguments of the kernel call, checked on the client before
    any work starts: an unknown method, a misspelt or missing parameter, or
    one of the wrong type raises OptionError here rather than on every worker."""
    if method not in METHODS:
        raise OptionError(f"unknown method {method!r}; one of {', '.join(METHODS)}")
    accepted = kernel_parameters(method)
    unknown = [name for name in params if name not in accepted]
    if unknown:
        raise OptionError(
            f"{method} has no parameter {', '.join(map(repr, unknown))}; "
            f"its parameters are {', '.join(accepted)}")
    arguments = dict(params)
    if method == "gabor_cluster_decompose":
        # The window may be left out, or named, rather than listed.
        window = arguments.get("window", "hann")
        if isinstance(window, str):
            if window != "hann":
                raise OptionError(f"unknown window {window!r}: 'hann' or a list of floats")
            if "win_len" in arguments:
                # The symmetric Hann window without its two zero end points.
                window = np.hanning(int(arguments["win_len"]) + 2)[1:-1]
        arguments["window"] = np.asarray(window, dtype=np.float64)
        for name in ("centroids", "mu", "sigma"):
            if name in arguments:
                arguments[name] = np.asarray(arguments[name], dtype=np.float32)
    missing = [name for name, required in accepted.items()
               if required and name not in arguments]
    if missing:
        raise OptionError(f"{method} needs the parameters {', '.join(missing)}")
    # One call on a short flat series: the binding checks the types; what the
    # kernel refuses for such a series says nothing about real ones.
    probe = np.zeros((16, 2) if METHODS[method].multichannel else 16)
    try:
        getattr(kn, method)(probe, **arguments)
    except (TypeError, RuntimeError) as error:
        raise OptionError(f"{method}: {error}") from None
    except REFUSALS:
        pass
    return arguments


def call_form(method: str, arguments: dict[str, Any]) -> tuple[tuple, dict[str, Any]]:
    """The arguments as the longest run of leading parameters passed by
    position, the rest by name: the binding matches positions faster than
    names, and the call is made once per series."""
    order = list(kernel_parameters(method))
    leading = 0
    while leading < len(order) and order[leading] in arguments:
        leading += 1
    positional = tuple(arguments[name] for name in order[:leading])
    return positional, {k: v for k, v in arguments.items() if k not in order[:leading]}

"""What the stub and docs/arguments.md say about the inputs users trip over (NaN
and ±inf samples, empty or short series, how a period is found), checked sentence by
sentence against the module.

Each row of DOCUMENTED is one sentence and the check that makes it true. The
stub's Notes bullets and the argument table of docs/arguments.md must hold exactly these
sentences, in this order, so neither can say something the module does not do.
"""

from __future__ import annotations

import ast
import re
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import numpy as np
import pytest

import _kelvor_native as kn
from references import bits
from test_registry import FUNCTIONS
from test_stub import installed_stub

ROOT = Path(__file__).resolve().parents[1]

T = np.arange(240.0)
# Period 24 samples and a slight trend; sample 100 is where a bad value goes.
SERIES = np.sin(2 * np.pi * T / 24) + 0.01 * T
BAD_AT = 100
NON_FINITE = (np.nan, np.inf, -np.inf)

# Moving-average window 25: h = 12 samples either side.
WINDOW, HALF = 25, 12
# STD cycle of 24 samples: sample 100 lies in cycle 4, samples 96 ... 119.
CYCLE = slice(96, 120)
# Gabor frames of 32 samples, 8 apart: frames 9 ... 12 cover sample 100, and
# together they span samples 72 ... 127.
WIN, HOP, NFFT = 32, 8, 32
HANN = np.hanning(WIN)
COVERING_FRAMES = slice(9, 13)
COVERED = slice(72, 128)
# Cluster 0 sits at the top of the band (season), cluster 1 at zero frequency
# (trend), cluster 2 half-way; features are taken as they come (mu 0, sigma 1).
CENTROIDS = np.float32([[0.5, 1.0, 0.0], [0.5, 0.0, 0.0], [0.5, 0.5, 0.0]])
MU, SIGMA = np.zeros(3, np.float32), np.ones(3, np.float32)


def with_sample(value: float, at: int = BAD_AT, series: np.ndarray = SERIES) -> np.ndarray:
    y = np.array(series, dtype=np.float64)
    y[at] = value
    return y


def outside(span: slice, n: int = len(T)) -> np.ndarray:
    keep = np.ones(n, bool)
    keep[span] = False
    return keep


# --- ma_baseline_decompose --------------------------------------------------------


def ma_nan_trend():
    trend = kn.ma_baseline_decompose(with_sample(np.nan), WINDOW)["trend"]
    assert np.isfinite(trend[:BAD_AT - HALF]).all()
    assert np.isnan(trend[BAD_AT - HALF:]).all()


def ma_nan_season():
    r = kn.ma_baseline_decompose(with_sample(np.nan), WINDOW, 24)
    assert np.isnan(r["season"]).all() and np.isnan(r["residual"]).all()


def ma_inf_trend():
    for value in (np.inf, -np.inf):
        trend = kn.ma_baseline_decompose(with_sample(value), WINDOW)["trend"]
        assert np.isfinite(trend[:BAD_AT - HALF]).all()
        assert (trend[BAD_AT - HALF:BAD_AT + HALF + 1] == value).all()
        assert np.isnan(trend[BAD_AT + HALF + 1:]).all()


def ma_any_length():
    for n in (0, 1, 2, 3):
        r = kn.ma_baseline_decompose(SERIES[:n], WINDOW, 24)
        assert [r[key].shape for key in ("trend", "season", "residual")] == [(n,)] * 3


def ma_no_detection():
    r = kn.ma_baseline_decompose(SERIES, WINDOW)
    assert r["meta"]["params"]["season_period"] is None
    assert not r["season"].any()


def ma_whole_number_profile():
    t = np.arange(2284)

    def left_in_residual(cycle: float) -> float:
        y = np.sin(2 * np.pi * t / cycle)
        residual = kn.ma_baseline_decompose(y, 53, 52)["residual"]
        core = slice(100, -100)  # away from the zero-padded ends of the trend
        return float(np.std(residual[core]) / np.std(y[core]))

    assert left_in_residual(52.0) < 0.02
    assert 0.2 < left_in_residual(365.25 / 7) < 0.3


# --- std_decompose ----------------------------------------------------------------


def std_flat_cycle():
    for value in NON_FINITE:
        for variant in ("STD", "STDR"):
            r = kn.std_decompose(with_sample(value), 24, variant)
            assert not r["components"]["dispersion"][CYCLE].any()
            assert not r["season"][CYCLE].any()
            assert not np.isfinite(r["trend"][CYCLE]).any()
            assert not np.isfinite(r["residual"][CYCLE]).any()


def std_other_cycles():
    rest = outside(CYCLE)
    for variant in ("STD", "STDR"):
        clean = kn.std_decompose(SERIES, 24, variant)
        for value in NON_FINITE:
            r = kn.std_decompose(with_sample(value), 24, variant)
            assert bits(r["trend"][rest]) == bits(clean["trend"][rest])
            dispersion = r["components"]["dispersion"]
            assert bits(dispersion[rest]) == bits(clean["components"]["dispersion"][rest])
            if variant == "STD":
                assert bits(r["season"][rest]) == bits(clean["season"][rest])


def std_detection_non_finite():
    def detected(n: int, value: float, at: int) -> int:
        y = with_sample(value, at, np.sin(2 * np.pi * np.arange(n) / 24))
        return kn.std_decompose(y)["meta"]["period"]

    for n in (100, 240):
        quarter, clamp = max(2, min(n // 4, 128)), min(128, n)
        assert detected(n, np.nan, 0) == detected(n, np.nan, n // 2) == quarter
        assert detected(n, np.inf, 0) == detected(n, -np.inf, 0) == quarter
        for at in (1, n // 2, n - 1):
            assert detected(n, np.inf, at) == detected(n, -np.inf, at) == clamp


def std_empty():
    for period in (None, 12):
        for variant in ("STD", "STDR"):
            r = kn.std_decompose(np.zeros(0), period, variant)
            assert r["trend"].shape == r["season"].shape == r["residual"].shape == (0,)
            assert r["meta"]["period"] == 0


def std_very_short():
    assert [kn.std_decompose(SERIES[:n])["meta"]["period"] for n in (1, 2, 3)] == [1, 2, 3]


def std_detection_rule():
    def sine(cycle: float, n: int = 240) -> np.ndarray:
        return np.sin(2 * np.pi * np.arange(n) / cycle)

    assert kn.std_decompose(sine(24))["meta"]["period"] == 24
    assert kn.std_decompose(sine(2))["meta"]["period"] == 2
    assert kn.std_decompose(sine(40), max_period_search=10)["meta"]["period"] == 10
    # 7 cycles in 240 samples: bin 7, round(240 / 7) = 34.
    assert kn.std_decompose(sine(240 / 7))["meta"]["period"] == 34


TRENDED = 0.05 * np.arange(600.0) + np.sin(2 * np.pi * np.arange(600.0) / 12)


def std_trend_wins():
    assert kn.std_decompose(TRENDED)["meta"]["period"] == 128
    assert kn.std_decompose(TRENDED, max_period_search=500)["meta"]["period"] == 500


def std_detect_on_changes():
    assert kn.std_decompose(np.diff(TRENDED))["meta"]["period"] == 12
    demo = (ROOT / "examples" / "demo.py").read_text()
    assert "kn.std_decompose(np.diff(" in demo


# --- ssa_decompose and mssa_decompose ---------------------------------------------


def ssa_exact_raises():
    with pytest.raises(np.linalg.LinAlgError, match="SVD did not converge"):
        kn.ssa_decompose(with_sample(np.nan), 48, 4)
    for value in (np.inf, -np.inf):
        with pytest.raises(np.linalg.LinAlgError,
                           match="^SSA input holds an infinite value; numpy.linalg.svd cannot"):
            kn.ssa_decompose(with_sample(value), 48, 4)


def ssa_fast_returns_nothing():
    for value in NON_FINITE:
        y = with_sample(value)
        r = kn.ssa_decompose(y, 48, 4, speed_mode="fast", primary_period=24)
        assert r["meta"]["components"] == 0 and r["meta"]["singular_values"] == []
        assert not r["trend"].any() and not r["season"].any()
        assert bits(r["residual"]) == bits(y)


def ssa_short():
    for n, window in ((3, 2), (10, 1), (10, 10)):
        with pytest.raises(ValueError):
            kn.ssa_decompose(SERIES[:n], window, 2)
    assert kn.ssa_decompose(SERIES[:4], 2, 2)["residual"].shape == (4,)


def positional_grouping(decompose: Callable, y: np.ndarray) -> dict:
    meta = decompose(y, 48, 6)["meta"]
    assert (meta["trend_components"], meta["season_components"]) == ([0, 1], [2, 3])
    return meta


def ssa_positional():
    # Two cycles and no trend: the stronger cycle's pair, 0 and 1, is the "trend".
    y = np.sin(2 * np.pi * T / 24) + 0.3 * np.sin(2 * np.pi * T / 6)
    assert positional_grouping(kn.ssa_decompose, y)["components"] == 4


CHANNELS = np.column_stack([SERIES, np.cos(2 * np.pi * T / 24) + 0.02 * T])


def mssa_as_ssa():
    for value in NON_FINITE:
        y = CHANNELS.copy()
        y[BAD_AT, 1] = value
        with pytest.raises(np.linalg.LinAlgError):
            kn.mssa_decompose(y, 48, 4)
        r = kn.mssa_decompose(y, 48, 4, speed_mode="fast")
        assert r["components"]["modes"].shape == (0, 240, 2)
        assert not r["trend"].any() and not r["season"].any()
        assert bits(r["residual"]) == bits(y)


def mssa_short():
    for shape, window in (((3, 2), 2), ((10, 1), 4), ((10, 2), 10), ((10, 2), 1)):
        with pytest.raises(ValueError):
            kn.mssa_decompose(np.ones(shape), window, 2)
    assert kn.mssa_decompose(CHANNELS[:4], 2, 2)["residual"].shape == (4, 2)


def mssa_positional():
    meta = positional_grouping(kn.mssa_decompose, CHANNELS)
    assert len(meta["dominant_frequencies"]) == len(meta["singular_values"]) >= 4


# --- vmd_decompose ----------------------------------------------------------------


def vmd(y: np.ndarray, **options) -> dict:
    arguments = dict(alpha=2000.0, tau=0.0, K=3, DC=0, init=1, tol=1e-7) | options
    return kn.vmd_decompose(y, **arguments)


def vmd_nan():
    r = vmd(with_sample(np.nan))
    assert np.isnan(r["modes"]).all()
    assert r["meta"]["omega"] == [0.0, 0.0, 0.0] and r["meta"]["iterations"] == 1


def vmd_inf():
    for value in (np.inf, -np.inf):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match="invalid value encountered in fft"):
                vmd(with_sample(value))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = vmd(with_sample(value))
        assert np.isnan(r["modes"]).all()
        assert r["meta"]["omega"] == [0.0, 0.0, 0.0] and r["meta"]["iterations"] == 1


def vmd_short():
    with pytest.raises(ValueError):
        vmd(SERIES[:3])
    assert vmd(SERIES[:5])["modes"].shape == (3, 4)


def vmd_frequency_unit():
    # One cycle every 8 samples.
    y = np.cos(2 * np.pi * np.arange(32) / 8)
    r = vmd(y, K=1)
    assert abs(r["meta"]["omega"][0] - 1 / 8) < 1e-3


# --- Gabor ------------------------------------------------------------------------


def stft(x: np.ndarray) -> np.ndarray:
    return kn.gabor_stft_rfft(x, WIN, HOP, NFFT, HANN)


def stft_non_finite():
    clean = stft(SERIES)
    rest = outside(COVERING_FRAMES, len(clean))
    for value in NON_FINITE:
        Z = stft(with_sample(value))
        assert not np.isfinite(Z[COVERING_FRAMES]).any()
        assert bits(Z[rest]) == bits(clean[rest])


def stft_short():
    for n in (0, 1, WIN - 1):
        Z = stft(SERIES[:n])
        assert Z.shape == (1, NFFT // 2 + 1)
        padded = np.concatenate([SERIES[:n], np.zeros(WIN - n)])
        assert bits(Z) == bits(stft(padded))


def stft_bin_unit():
    # 5 cycles every 32 samples: bin 5 of a 32-point transform.
    Z = stft(np.cos(2 * np.pi * 5 * np.arange(256) / 32))
    assert (np.abs(Z).argmax(axis=1) == 5).all()


def istft(Z: np.ndarray, length: int = len(T)) -> np.ndarray:
    return kn.gabor_istft_rfft(Z, WIN, HOP, NFFT, HANN, length)


def istft_non_finite():
    Z = stft(SERIES)
    clean = istft(Z)
    frame = slice(10 * HOP, 10 * HOP + WIN)
    for value in NON_FINITE:
        bad = Z.copy()
        bad[10, 3] = value
        x = istft(bad)
        assert not np.isfinite(x[frame]).any()
        assert np.isnan(x[frame]).all() or not np.isnan(value)
        assert bits(x[outside(frame)]) == bits(clean[outside(frame)])
    # Sample 0 is covered only by the window's zero first value: 0.0, NaN or not.
    bad = Z.copy()
    bad[0] = np.nan
    assert istft(bad)[0] == 0.0


def istft_short():
    Z = stft(SERIES)
    assert istft(Z, 0).shape == (0,)
    assert bits(istft(Z[:0], 7)) == bits(np.zeros(7))


def cluster(x: np.ndarray, centroids: np.ndarray = CENTROIDS, mu=MU, sigma=SIGMA, **options) -> dict:
    return kn.gabor_cluster_decompose(x, centroids, mu, sigma, WIN, HOP, NFFT, HANN,
                                      True, **options)


def cluster_non_finite_cells():
    for value in NON_FINITE:
        r = cluster(with_sample(value))
        assert r["meta"]["used_clusters"] == [0, 1, 2]
        assert np.isnan(r["components"]["Cluster_0"][COVERED]).all()
        assert np.isfinite(r["components"]["Cluster_1"]).all()
        assert np.isfinite(r["components"]["Cluster_2"]).all()


def cluster_nan_spreads():
    rest = outside(COVERED)
    for value in NON_FINITE:
        r = cluster(with_sample(value))
        # Cluster 0 is a season cluster here: the season is NaN, the trend is not.
        for key in ("season", "residual"):
            assert np.isnan(r[key][COVERED]).all() and np.isfinite(r[key][rest]).all()
        assert np.isfinite(r["trend"]).all()


def cluster_short():
    r = cluster(np.zeros(0))
    assert r["trend"].shape == r["season"].shape == r["residual"].shape == (0,)
    assert all(c.shape == (0,) for c in r["components"].values())
    # One frame: every cell has time feature 0, so a centroid at time 1 never wins.
    by_time = np.float32([[0.0, 0.5, 0.0], [1.0, 0.5, 0.0]])
    r = cluster(SERIES[:WIN - 1], by_time)
    assert r["meta"]["used_clusters"] == [0]


def cluster_threshold_unit():
    # sigma 0.1 on the frequency feature stretches it to 0 ... 10: a centroid at
    # 10 is a season cluster even for a threshold of 0.5 cycles per sample.
    sigma = np.float32([1.0, 0.1, 1.0])
    centroids = np.float32([[0.5, 0.0, 0.0], [0.5, 10.0, 0.0]])
    r = cluster(SERIES, centroids, sigma=sigma, trend_freq_thr=0.5)
    assert r["meta"]["used_clusters"] == [0, 1]
    assert r["season"].any() and bits(r["season"]) == bits(r["components"]["Cluster_1"])


# --- the table --------------------------------------------------------------------

NAN, SHORT, PERIOD = "NaN, ±inf", "Short series", "Period"


@dataclass(frozen=True)
class Documented:
    function: str
    topic: str
    sentence: str
    check: Callable[[], None]


DOCUMENTED = [
    Documented("ssa_decompose", NAN,
               "In 'exact' mode a NaN raises NumPy's numpy.linalg.LinAlgError ('SVD did not "
               "converge'), and a ±inf the same class with the module's own message.",
               ssa_exact_raises),
    Documented("ssa_decompose", NAN,
               "In 'fast' mode nothing is raised: no triple passes, so meta components is 0, "
               "trend and season are zeros and the residual is y, NaN included.",
               ssa_fast_returns_nothing),
    Documented("ssa_decompose", SHORT,
               "n < 4, or a window outside 2 ... n - 1, is refused (ValueError); n = 4 with "
               "window 2 works.", ssa_short),
    Documented("ssa_decompose", PERIOD,
               "Nothing is detected: with primary_period None the grouping is by position "
               "(trend 0, 1; season 2, 3), whatever the components' frequencies.",
               ssa_positional),
    Documented("std_decompose", NAN,
               "A NaN or ±inf sample makes its cycle flat (dispersion 0, season 0), with a "
               "non-finite trend and residual.", std_flat_cycle),
    Documented("std_decompose", NAN,
               "The other cycles keep their trend and dispersion, and in STD their season.",
               std_other_cycles),
    Documented("std_decompose", NAN,
               "With period None, a NaN anywhere or an infinite first sample gives P = max(2, "
               "min(n // 4, max_period_search)); an infinite sample elsewhere makes bin 1 win, "
               "so P = min(max_period_search, n).", std_detection_non_finite),
    Documented("std_decompose", SHORT,
               "An empty series gives empty arrays and period 0, whether period is given or "
               "not.", std_empty),
    Documented("std_decompose", SHORT,
               "With period None, n = 1 gives P = 1, and n = 2 or 3 gives P = n.",
               std_very_short),
    Documented("std_decompose", PERIOD,
               "With period None, P comes from the strongest bin k = 1 ... n // 2 of the DFT "
               "of the raw series: P = round(n / k), clamped to 2 ... min(max_period_search, "
               "n).", std_detection_rule),
    Documented("std_decompose", PERIOD,
               "A trend or a strong slow swing makes bin 1 the strongest, and P falls silently "
               "to the clamp: 0.05 t + sin(2 pi t / 12) over 600 samples gives 128.",
               std_trend_wins),
    Documented("std_decompose", PERIOD,
               "Pass period, or detect on a differenced or detrended series: "
               "std_decompose(numpy.diff(y)) finds 12 there, as examples/demo.py does.",
               std_detect_on_changes),
    Documented("ma_baseline_decompose", NAN,
               "A NaN at sample j makes every trend value from max(j - h, 0) on NaN, "
               "h = (w - 1) // 2, and leaves the values before finite: the prefix sums carry "
               "it.", ma_nan_trend),
    Documented("ma_baseline_decompose", NAN,
               "With a season_period the season and the residual are then NaN everywhere.",
               ma_nan_season),
    Documented("ma_baseline_decompose", NAN,
               "A ±inf sample makes the trend infinite within h of it and NaN after that.",
               ma_inf_trend),
    Documented("ma_baseline_decompose", SHORT,
               "Any length is accepted; an empty series gives three empty arrays.",
               ma_any_length),
    Documented("ma_baseline_decompose", PERIOD,
               "season_period is never detected: None means no season.", ma_no_detection),
    Documented("ma_baseline_decompose", PERIOD,
               "The profile is a whole number of samples long, its phase counted from the "
               "first sample, so a cycle of 52.18 samples (weeks in a year) drifts against a "
               "profile of 52 and about a quarter of its amplitude stays in the residual.",
               ma_whole_number_profile),
    Documented("mssa_decompose", NAN,
               "A NaN or ±inf in any channel acts as in ssa_decompose: 'exact' raises "
               "numpy.linalg.LinAlgError; 'fast' gives no components (modes of shape "
               "(0, N, M)), zero trend and season, and the residual y.", mssa_as_ssa),
    Documented("mssa_decompose", SHORT,
               "N < 4, fewer than 2 channels, or a window outside 2 ... N - 1 is refused "
               "(ValueError).", mssa_short),
    Documented("mssa_decompose", PERIOD,
               "Nothing is detected: with primary_period None the grouping is by position, "
               "and meta dominant_frequencies only reports each component's frequency (that of "
               "its channel mean).", mssa_positional),
    Documented("vmd_decompose", NAN,
               "A NaN makes every mode all NaN and every centre frequency 0.0, after 1 "
               "iteration.", vmd_nan),
    Documented("vmd_decompose", NAN,
               "A ±inf does the same, but NumPy's FFT first warns 'invalid value encountered "
               "in fft', an exception where warnings are errors (pytest -W error).", vmd_inf),
    Documented("vmd_decompose", SHORT,
               "n < 4 is refused (ValueError); an odd n loses its last sample, so modes has "
               "n - 1 columns.", vmd_short),
    Documented("vmd_decompose", PERIOD,
               "No period is detected: centre frequencies are in cycles per sample, 0 ... 0.5, "
               "so a cycle of P samples sits at 1 / P.", vmd_frequency_unit),
    Documented("gabor_stft_rfft", NAN,
               "A NaN or ±inf sample makes every bin of the frames that cover it non-finite; "
               "the other frames are unchanged.", stft_non_finite),
    Documented("gabor_stft_rfft", SHORT,
               "A series shorter than win_len, empty included, gives one frame, the missing "
               "samples taken as 0.0.", stft_short),
    Documented("gabor_stft_rfft", PERIOD,
               "No period is detected: bin k is k / n_fft cycles per sample.", stft_bin_unit),
    Documented("gabor_istft_rfft", NAN,
               "A NaN or ±inf in a row of Z makes every sample of that row's frame non-finite "
               "(NaN for a NaN), except where the summed squared window is not above 1e-12 "
               "(0.0 there).",
               istft_non_finite),
    Documented("gabor_istft_rfft", SHORT,
               "length 0 gives an empty array; a Z with no rows gives length zeros.",
               istft_short),
    Documented("gabor_cluster_decompose", NAN,
               "A NaN or ±inf sample makes the cells of every frame that covers it "
               "non-finite, and they all go to cluster 0, whatever its centroid.",
               cluster_non_finite_cells),
    Documented("gabor_cluster_decompose", NAN,
               "Cluster 0's component, the group it joins and the residual are then NaN over "
               "those frames; the other components stay finite.", cluster_nan_spreads),
    Documented("gabor_cluster_decompose", SHORT,
               "An empty series gives arrays of length 0; a series shorter than win_len gives "
               "one frame, so the time feature is 0 for every cell.", cluster_short),
    Documented("gabor_cluster_decompose", PERIOD,
               "No period is detected: trend_freq_thr is compared with each centroid's stored "
               "frequency coordinate, in the space normalised by mu and sigma, not with a "
               "frequency in cycles per sample.", cluster_threshold_unit),
]


def documented_text(function: str) -> dict[str, str]:
    """Topic -> the table's sentences for it, joined, in table order."""
    topics: dict[str, list[str]] = {}
    for row in DOCUMENTED:
        if row.function == function:
            topics.setdefault(row.topic, []).append(row.sentence)
    return {topic: " ".join(sentences) for topic, sentences in topics.items()}


def plain(text: str) -> str:
    """Markup and line breaks removed, so the stub and the docs compare as text."""
    text = text.replace("<br>", " ").replace("`", "").replace("*", "")
    return " ".join(text.split())


def stub_notes(function: str) -> dict[str, str]:
    """The "- Topic: text" bullets of a function's Notes section in the stub."""
    tree = ast.parse(installed_stub().read_text())
    (node,) = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == function]
    notes = ast.get_docstring(node).split("Notes\n-----\n", 1)[1]
    bullets = re.findall(r"^- (.*?)(?=^- |^\s*$|\Z)", notes, re.M | re.S)
    return dict(plain(b).split(": ", 1) for b in bullets)


def docs_cell(function: str) -> str:
    """The last cell of the function's row in the argument table of the docs."""
    page = (ROOT / "docs" / "arguments.md").read_text()
    section = page.split("\n## Arguments", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith(f"| `{function}` |")]
    assert len(rows) == 1, rows
    return plain(rows[0].rstrip(" |").rsplit(" | ", 1)[1])


TOPIC_IDS = {NAN: "non-finite", SHORT: "short", PERIOD: "period"}


@pytest.mark.parametrize("row", DOCUMENTED, ids=[f"{r.function}-{TOPIC_IDS[r.topic]}-{i}"
                                                 for i, r in enumerate(DOCUMENTED)])
def test_documented_outcome(row):
    row.check()


@pytest.mark.parametrize("function", list(FUNCTIONS))
def test_stub_notes_say_exactly_the_checked_sentences(function):
    assert stub_notes(function) == {topic: plain(text)
                                    for topic, text in documented_text(function).items()}


@pytest.mark.parametrize("function", list(FUNCTIONS))
def test_docs_column_says_exactly_the_checked_sentences(function):
    expected = " ".join(f"{topic}: {text}" for topic, text in documented_text(function).items())
    assert docs_cell(function) == plain(expected)

"""Decompose the weekly Mauna Loa CO2 record with each kernel of _kelvor_native.

Prints one summary line per method (period found, share of the series'
variance in trend, season and residual, time taken) and writes one PNG per
method to examples/output/. Each figure names the method's parameters and the
variance shares; the series panel marks the weeks that were interpolated.
"""

from __future__ import annotations

import csv
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np

import _kelvor_native as kn

HERE = Path(__file__).resolve().parent
DATA = HERE / "data" / "mauna_loa_co2_weekly.csv"
OUTPUT = HERE / "output"
WEEKS_PER_YEAR = 52


@dataclass
class Decomposition:
    name: str
    period: int | None
    trend: np.ndarray
    season: np.ndarray
    residual: np.ndarray
    params: str = ""
    seconds: float = 0.0
    note: str = ""
    # Panels shown instead of trend / season / residual (VMD shows its modes).
    panels: dict[str, np.ndarray] | None = None
    # Samples at each end that the method computes from zero padding.
    padded_edge: int = 0
    # (log amplitude, cluster labels, frame times, bin frequencies per year,
    # each cluster's role: trend, season or unused)
    spectrogram: tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, list[str]] | None = None


def load_series() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Weekly dates (as decimal years), CO2 values with the missing weeks filled
    by linear interpolation between their neighbours, and the mask of those weeks."""
    dates, values = [], []
    with DATA.open(newline="") as handle:
        for row in csv.DictReader(handle):
            stamp = row["date"]
            year, month, day = int(stamp[:4]), int(stamp[4:6]), int(stamp[6:])
            dates.append(year + (month - 1) / 12 + (day - 1) / 365.25)
            values.append(float(row["co2"]) if row["co2"] else np.nan)
    t = np.asarray(dates)
    y = np.asarray(values)
    missing = np.isnan(y)
    y[missing] = np.interp(np.flatnonzero(missing), np.flatnonzero(~missing), y[~missing])
    return t, y, missing


def timed(fn: Callable[[], Decomposition]) -> Decomposition:
    start = time.perf_counter()
    result = fn()
    result.seconds = time.perf_counter() - start
    return result


# --- one function per method; each returns trend / season / residual -------------


def ma_baseline(y: np.ndarray) -> Decomposition:
    r = kn.ma_baseline_decompose(y, trend_window=WEEKS_PER_YEAR, season_period=WEEKS_PER_YEAR)
    params = r["meta"]["params"]
    window = params["trend_window"]  # 52 is made odd: 53
    return Decomposition("ma_baseline", params["season_period"],
                         r["trend"], r["season"], r["residual"],
                         params=f"trend_window=52 (effective {window}), season_period=52",
                         note="trend falls off at both ends: the window is zero-padded",
                         padded_edge=(window - 1) // 2)


def std(y: np.ndarray) -> Decomposition:
    # On the level itself the strongest frequency is the rising trend (one cycle
    # over the record); on the week-to-week changes it is the yearly cycle.
    period = kn.std_decompose(np.diff(y), period=None)["meta"]["period"]
    r = kn.std_decompose(y, period=period, variant="STD")
    return Decomposition("std", r["meta"]["period"], r["trend"], r["season"], r["residual"],
                         params=f"variant=STD, period={period} (detected on weekly changes)",
                         note=f"period detected on weekly changes, {r['meta']['n_cycles']} cycles")


def stdr(y: np.ndarray) -> Decomposition:
    r = kn.std_decompose(y, period=WEEKS_PER_YEAR, variant="STDR")
    return Decomposition("stdr", r["meta"]["period"], r["trend"], r["season"], r["residual"],
                         params="variant=STDR, period=52",
                         note="average yearly shape scaled by each year's dispersion")


def ssa(y: np.ndarray) -> Decomposition:
    # Two years of weeks per lagged vector; the yearly cycle shows up as a pair
    # of components at 1/52 cycles per week, which the period rule puts in the season.
    r = kn.ssa_decompose(y, window=2 * WEEKS_PER_YEAR, rank=6, primary_period=WEEKS_PER_YEAR)
    meta = r["meta"]
    return Decomposition("ssa", WEEKS_PER_YEAR, r["trend"], r["season"], r["residual"],
                         params="window=104, rank=6, primary_period=52, speed_mode=exact",
                         note=f"{meta['components']} components, trend {meta['trend_components']}"
                              f", season {meta['season_components']}")


def mssa(y: np.ndarray) -> Decomposition:
    # The record is one series; the other two channels are made from it: CO2
    # lagged by half a year (the first half-year held at the first value) and
    # the log of CO2 relative to its first value, scaled to percent.
    lag = WEEKS_PER_YEAR // 2
    lagged = np.concatenate([np.full(lag, y[0]), y[:-lag]])
    relative = 100.0 * np.log(y / y[0])
    channels = np.column_stack([y, lagged, relative])
    r = kn.mssa_decompose(channels, window=2 * WEEKS_PER_YEAR, rank=6,
                          primary_period=WEEKS_PER_YEAR)
    meta = r["meta"]
    return Decomposition("mssa", WEEKS_PER_YEAR, r["trend"][:, 0], r["season"][:, 0],
                         r["residual"][:, 0],
                         params="3 channels, window=104, rank=6, primary_period=52",
                         note=f"channel 0 of 3 (CO2, lagged 26 weeks, log-relative); "
                              f"trend {meta['trend_components']}, season {meta['season_components']}")


def vmd(y: np.ndarray) -> Decomposition:
    r = kn.vmd_decompose(y, alpha=2000.0, tau=0.0, K=4, DC=1, init=1, tol=1e-7)
    modes, omega = r["modes"], r["omega"][0]
    # The lowest-centre mode carries the trend, the one nearest one cycle per
    # year the season; the other modes (half-yearly, noise) stay in the residual.
    trend_k = int(np.argmin(omega))
    season_k = int(np.argmin(np.abs(omega - 1.0 / WEEKS_PER_YEAR)))
    # An odd-length series loses its last sample; compare on the kept span.
    kept = y[: modes.shape[1]]
    residual = (kept - modes[trend_k]) - modes[season_k]
    role = {trend_k: " = trend", season_k: " = season"}
    panels = {f"mode {k}{role.get(k, '')}\n{w * WEEKS_PER_YEAR:.2f}/yr": modes[k]
              for k, w in enumerate(omega)}
    panels["residual"] = residual
    return Decomposition("vmd", round(1.0 / omega[season_k]), modes[trend_k], modes[season_k],
                         residual, params="alpha=2000, tau=0, K=4, DC=1, init=1, tol=1e-7",
                         note=f"K=4, {r['meta']['iterations']} iterations", panels=panels)


def gabor_model(Z: np.ndarray, n_fft: int, iterations: int = 5):
    """A nearest-centroid model of the spectrogram cells, fitted here in NumPy.

    Features as the kernel forms them: time and frequency position in [0, 1]
    and log(1 + |X|). The frequency unit is one bin and the amplitude unit one
    standard deviation; time is left unscaled and so hardly counts. One
    centroid sits at each of the first yearly harmonics (0 = trend, 1, 2 and
    3 cycles a year) and one mid-band for the noise; their frequencies stay
    fixed while a few k-means steps fit their time and amplitude coordinates.
    """
    frames, bins = Z.shape
    log_amp = np.log1p(np.abs(Z).astype(np.float32))
    mu = np.float32([0.0, 0.0, log_amp.mean()])
    sigma = np.float32([1.0, 1.0 / (bins - 1), log_amp.std()])
    time_pos = np.broadcast_to((np.arange(frames) / max(frames - 1, 1))[:, None], Z.shape)
    freq_pos = np.broadcast_to((np.arange(bins) / (bins - 1))[None, :], Z.shape)
    z = (np.stack([time_pos, freq_pos, log_amp], axis=-1).reshape(-1, 3) - mu) / sigma
    yearly_bin = n_fft * 7 / 365.25
    centroids = np.array([[0.5, h * yearly_bin, 0.0] for h in (0, 1, 2, 3)] + [[0.5, bins / 2, 0.0]])
    def nearest(centroids: np.ndarray) -> np.ndarray:
        return ((z[:, None, :] - centroids[None]) ** 2).sum(axis=-1).argmin(axis=1)

    for _ in range(iterations):
        labels = nearest(centroids)
        for j in range(len(centroids)):
            if (labels == j).any():
                centroids[j, [0, 2]] = z[labels == j][:, [0, 2]].mean(axis=0)
    # The cells' labels under the final model, as the kernel assigns them.
    labels = nearest(centroids.astype(np.float32)).reshape(Z.shape)
    return centroids.astype(np.float32), mu, sigma, yearly_bin, log_amp, labels


def gabor_cluster(y: np.ndarray) -> Decomposition:
    win_len, hop, n_fft = 5 * WEEKS_PER_YEAR, 4, 512
    window = np.hanning(win_len + 2)[1:-1]
    # Odd reflection continues the rise past both ends, so every real sample
    # sits under whole frames; the padding is cut off again below.
    mean = y.mean()
    x = np.pad(y - mean, win_len, mode="reflect", reflect_type="odd")
    Z = kn.gabor_stft_rfft(x, win_len, hop, n_fft, window)
    centroids, mu, sigma, yearly_bin, log_amp, labels = gabor_model(Z, n_fft)
    # Only the three clusters of highest energy become components; the
    # threshold, in the model's frequency unit, lies halfway to one cycle a year.
    r = kn.gabor_cluster_decompose(x, centroids, mu, sigma, win_len, hop, n_fft, window,
                                   use_log_amp=True, max_clusters=3,
                                   trend_freq_thr=yearly_bin / 2)
    keep = slice(win_len, win_len + len(y))
    trend = r["trend"][keep] + mean
    season = r["season"][keep]
    used = r["meta"]["used_clusters"]
    # Frame centres in weeks from the first real sample; bins in cycles a year.
    frame_week = np.arange(Z.shape[0]) * hop + win_len / 2 - win_len
    per_year = np.arange(Z.shape[1]) * WEEKS_PER_YEAR / n_fft
    roles = [("unused" if j not in used else
              "trend" if centroids[j, 1] <= yearly_bin / 2 else "season")
             for j in range(len(centroids))]
    return Decomposition("gabor_cluster", None, trend, season, y - trend - season,
                         params=f"win_len={win_len}, hop={hop}, n_fft={n_fft}, Hann window, "
                                f"use_log_amp, max_clusters=3, trend_freq_thr={yearly_bin / 2:.2f} bins "
                                f"(half a cycle a year)",
                         note=f"clusters {used} of {r['meta']['n_clusters']} used",
                         spectrogram=(log_amp, labels, frame_week, per_year, roles))


METHODS: list[Callable[[np.ndarray], Decomposition]] = [
    ma_baseline, std, stdr, ssa, mssa, vmd, gabor_cluster,
]


# --- reporting ------------------------------------------------------------------


def variance_shares(y: np.ndarray, d: Decomposition) -> tuple[float, float, float]:
    total = float(np.var(y))
    return tuple(float(np.var(part)) / total for part in (d.trend, d.season, d.residual))


def plot(t: np.ndarray, y: np.ndarray, missing: np.ndarray, d: Decomposition) -> Path:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch

    panels = d.panels or {"trend": d.trend, "season": d.season, "residual": d.residual}
    images = 2 if d.spectrogram is not None else 0
    heights = [1.0] + [1.6] * images + [1.0] * len(panels)
    fig, axes = plt.subplots(len(heights), 1, figsize=(10, 1.9 * sum(heights) + 0.6),
                             sharex=True, gridspec_kw={"height_ratios": heights})

    series_ax = axes[0]
    series_ax.plot(t, y, linewidth=0.8)
    series_ax.plot(t[missing], y[missing], "o", markersize=3, color="tab:red",
                   label=f"{int(missing.sum())} interpolated weeks")
    series_ax.legend(loc="upper left", fontsize=8)
    series_ax.set_ylabel("series")

    if d.spectrogram is not None:
        plot_spectrogram(axes[1], axes[2], t, d.spectrogram)

    edge = d.padded_edge
    for ax, (label, values) in zip(axes[1 + images:], panels.items()):
        ax.plot(t[: len(values)], values, linewidth=0.8)
        ax.set_ylabel(label)
        if edge:
            # Limits from the interior: the zero-padded ends would flatten the panel.
            interior = values[edge:-edge]
            low, high = interior.min(), interior.max()
            margin = 0.08 * (high - low)
            ax.set_ylim(low - margin, high + margin)
            ax.axvspan(t[0], t[edge], color="grey", alpha=0.25, linewidth=0)
            ax.axvspan(t[-edge - 1], t[-1], color="grey", alpha=0.25, linewidth=0)
    if edge:
        axes[1].legend(handles=[Patch(color="grey", alpha=0.25,
                                      label=f"zero-padded ends ({edge} weeks each)")],
                       loc="upper left", fontsize=8)

    trend, season, resid = variance_shares(y, d)
    fig.suptitle(f"{d.name}: weekly CO2 at Mauna Loa (ppmv)\n{d.params}\n"
                 f"variance shares: trend {trend:.1%}, season {season:.1%}, residual {resid:.1%}",
                 fontsize=10)
    axes[-1].set_xlabel("year")
    axes[-1].set_xlim(t[0], t[-1])
    fig.tight_layout()
    OUTPUT.mkdir(exist_ok=True)
    path = OUTPUT / f"{d.name}.png"
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


def plot_spectrogram(amp_ax, label_ax, t: np.ndarray, spectrogram) -> None:
    """Log amplitude of the cells and the cluster each cell belongs to, up to a
    few cycles a year (the rest of the band is noise)."""
    import matplotlib.pyplot as plt
    from matplotlib.colors import BoundaryNorm
    from matplotlib.patches import Patch

    log_amp, labels, frame_week, per_year, roles = spectrogram
    shown = per_year <= 4.5
    years = np.interp(frame_week, np.arange(len(t)), t, left=np.nan, right=np.nan)
    inside = ~np.isnan(years)
    extent = (years[inside][0], years[inside][-1], 0.0, per_year[shown][-1])
    amp_ax.imshow(log_amp[inside][:, shown].T, origin="lower", aspect="auto", extent=extent,
                  cmap="magma")
    amp_ax.set_ylabel("log(1+|X|)\ncycles / year")
    n_clusters = int(labels.max()) + 1
    colours = plt.get_cmap("tab10")
    label_ax.imshow(labels[inside][:, shown].T, origin="lower", aspect="auto", extent=extent,
                    cmap=colours, norm=BoundaryNorm(np.arange(11) - 0.5, 10),
                    interpolation="nearest")
    label_ax.set_ylabel("cluster\ncycles / year")
    label_ax.legend(handles=[Patch(color=colours(j), label=f"cluster {j}: {roles[j]}")
                             for j in range(n_clusters)],
                    loc="upper left", fontsize=7, ncol=n_clusters)


def main() -> None:
    t, y, missing = load_series()
    print(f"Mauna Loa weekly CO2: {len(y)} samples, {t[0]:.1f} to {t[-1]:.1f}")
    print(f"{'method':<14}{'period':>7}{'trend':>9}{'season':>9}{'resid':>9}{'ms':>9}  note")
    for method in METHODS:
        d = timed(lambda: method(y))
        trend, season, resid = variance_shares(y, d)
        period = "-" if d.period is None else str(d.period)
        print(f"{d.name:<14}{period:>7}{trend:>9.1%}{season:>9.1%}{resid:>9.1%}"
              f"{d.seconds * 1e3:>9.1f}  {d.note}")
        plot(t, y, missing, d)
    print(f"plots written to {OUTPUT}")


if __name__ == "__main__":
    main()

"""Decompose real series with each kernel of _kelvor_native.

The single-series methods take the weekly Mauna Loa CO2 record; multichannel
SSA takes four daily weather series from Seattle (examples/data/README.md
gives both sources and licences). Prints one summary line per method (period,
how much each part varies compared with the series, time taken) and writes
one PNG per method to examples/output/: the full span on the left, one year
on the right, and under each figure a caption saying what the method is meant
to show and what its residual should look like.
"""

from __future__ import annotations

import csv
import textwrap
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np

import _kelvor_native as kn

HERE = Path(__file__).resolve().parent
CO2_DATA = HERE / "data" / "mauna_loa_co2_weekly.csv"
WEATHER_DATA = HERE / "data" / "seattle_weather_daily.csv"
OUTPUT = HERE / "output"
WEEKS_PER_YEAR = 52
CO2_UNIT = "ppmv"
DAYS_PER_YEAR = 365.25
# The year shown beside the full span: mid-record, with no interpolated week.
ZOOM_YEAR = 1990
# The spectrogram panels' top, in cycles a year (the band reaches 26).
SPECTROGRAM_TOP = 4.5
SHARES_NOTE = ("var(part) / var(y): the parts are correlated, so the three need not add up "
               "to 100 %, and one part may vary more than the series")


@dataclass
class Decomposition:
    name: str
    period: int | None
    trend: np.ndarray
    season: np.ndarray
    residual: np.ndarray
    params: str = ""
    # One line under the figure: what the method shows, what its residual should look like.
    caption: str = ""
    seconds: float = 0.0
    note: str = ""
    # Panels shown instead of trend / season / residual (VMD shows its modes).
    panels: dict[str, np.ndarray] | None = None
    # Samples at each end that the method computes from zero padding.
    padded_edge: int = 0
    # Dashed lines drawn over a panel, by panel label: (legend label, values).
    overlays: dict[str, tuple[str, np.ndarray]] = field(default_factory=dict)
    # (log amplitude, cluster labels, frame times, bin frequencies per year,
    # each cluster's role: trend, season or unused)
    spectrogram: tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, list[str]] | None = None


@dataclass
class Channels:
    """A multichannel decomposition, in each channel's own unit."""
    names: list[str]
    units: list[str]
    t: np.ndarray
    y: np.ndarray
    trend: np.ndarray
    season: np.ndarray
    residual: np.ndarray
    params: str
    caption: str
    note: str
    seconds: float = 0.0
    peaks: list[str] = field(default_factory=list)


def decimal_year(year: int, month: int, day: int) -> float:
    return year + (month - 1) / 12 + (day - 1) / 365.25


def load_co2() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Weekly dates (as decimal years), CO2 values with the missing weeks filled
    by linear interpolation between their neighbours, and the mask of those weeks."""
    dates, values = [], []
    with CO2_DATA.open(newline="") as handle:
        for row in csv.DictReader(handle):
            stamp = row["date"]
            dates.append(decimal_year(int(stamp[:4]), int(stamp[4:6]), int(stamp[6:])))
            values.append(float(row["co2"]) if row["co2"] else np.nan)
    t = np.asarray(dates)
    y = np.asarray(values)
    missing = np.isnan(y)
    y[missing] = np.interp(np.flatnonzero(missing), np.flatnonzero(~missing), y[~missing])
    return t, y, missing


WEATHER_CHANNELS = [("temp_max", "°C"), ("temp_min", "°C"), ("precipitation", "mm"),
                    ("wind", "m/s")]


def load_weather() -> tuple[np.ndarray, np.ndarray]:
    """Daily dates (decimal years) and the four numeric channels, one column each."""
    dates, rows = [], []
    with WEATHER_DATA.open(newline="") as handle:
        for row in csv.DictReader(handle):
            year, month, day = (int(part) for part in row["date"].split("/"))
            dates.append(decimal_year(year, month, day))
            rows.append([float(row[name]) for name, _ in WEATHER_CHANNELS])
    return np.asarray(dates), np.asarray(rows)


def timed(fn: Callable[[], Decomposition | Channels]) -> Decomposition | Channels:
    start = time.perf_counter()
    result = fn()
    result.seconds = time.perf_counter() - start
    return result


# --- one function per method; each returns trend / season / residual -------------


def inner_profile(detrended: np.ndarray, period: int, edge: int) -> np.ndarray:
    """The mean of each phase of `detrended` over the samples at least `edge`
    from both ends, centred like the kernel's profile, repeated over the series."""
    phase = np.arange(len(detrended)) % period
    inner = slice(edge, len(detrended) - edge)
    profile = np.array([detrended[inner][phase[inner] == p].mean() for p in range(period)])
    return (profile - profile.mean())[phase]


def ma_baseline(y: np.ndarray) -> Decomposition:
    r = kn.ma_baseline_decompose(y, trend_window=WEEKS_PER_YEAR, season_period=WEEKS_PER_YEAR)
    params = r["meta"]["params"]
    window = params["trend_window"]  # 52 is made odd: 53
    edge = (window - 1) // 2
    # The kernel's profile averages y - trend over every cycle, the zero-padded
    # ends too, where the trend falls towards zero and y - trend nears the
    # level: those phases come out off. The inner samples' profile shows by how much.
    reference = inner_profile(y - r["trend"], WEEKS_PER_YEAR, edge)
    off = float(np.abs(r["season"] - reference).max())
    first, last = (y - r["trend"])[[0, -1]]
    return Decomposition(
        "ma_baseline", params["season_period"], r["trend"], r["season"], r["residual"],
        params=f"trend_window=52 (effective {window}), season_period=52",
        caption="Moving-average trend and mean 52-week profile of y - trend. The profile "
                "averages every cycle, the zero-padded ends too, where y - trend rises to "
                f"{first:.0f} and {last:.0f} ppmv at the first and last sample: the phases "
                f"the ends cover come out up to {off:.1f} ppmv off the profile of the inner "
                "samples (dashed), a notch in every cycle. A year is also 52.18 weeks, so the "
                "profile slips against the calendar: the residual keeps a yearly pattern.",
        note="trend falls off at both ends: the window is zero-padded",
        padded_edge=edge,
        overlays={"season": ("profile of the inner samples", reference)})


def std(y: np.ndarray) -> Decomposition:
    # On the level itself the strongest frequency is the rising trend (one cycle
    # over the record); on the week-to-week changes it is the yearly cycle.
    period = kn.std_decompose(np.diff(y), period=None)["meta"]["period"]
    r = kn.std_decompose(y, period=period, variant="STD")
    return Decomposition(
        "std", r["meta"]["period"], r["trend"], r["season"], r["residual"],
        params=f"variant=STD, period={period} (detected on weekly changes)",
        caption="STD: each cycle's mean is the trend and its own centred values the season, "
                "so the residual is rounding noise (below 1e-15 ppmv) by design, not a sign "
                "of a perfect fit.",
        note=f"period detected on weekly changes, {r['meta']['n_cycles']} cycles")


def stdr(y: np.ndarray) -> Decomposition:
    r = kn.std_decompose(y, period=WEEKS_PER_YEAR, variant="STDR")
    return Decomposition(
        "stdr", r["meta"]["period"], r["trend"], r["season"], r["residual"],
        params="variant=STDR, period=52",
        caption="STDR: one average 52-week shape scaled by each cycle's spread; the residual "
                "is what that shape misses: no trend, larger at both ends, where the cycles "
                "drift off the 52.18-week year.",
        note="average yearly shape scaled by each year's dispersion")


def ssa(y: np.ndarray) -> Decomposition:
    # Two years of weeks per lagged vector; the yearly cycle shows up as a pair
    # of components at 1/52 cycles per week, which the period rule puts in the season.
    r = kn.ssa_decompose(y, window=2 * WEEKS_PER_YEAR, rank=6, primary_period=WEEKS_PER_YEAR)
    meta = r["meta"]
    return Decomposition(
        "ssa", WEEKS_PER_YEAR, r["trend"], r["season"], r["residual"],
        params="window=104, rank=6, primary_period=52, speed_mode=exact",
        caption="SSA: components of 104-week lagged windows, slow ones as trend, those near "
                "one cycle a year as season; the residual should be noise and the half-yearly"
                " harmonic, no trend.",
        note=f"{meta['components']} components, trend {meta['trend_components']}"
             f", season {meta['season_components']}")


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
    return Decomposition(
        "vmd", round(1.0 / omega[season_k]), modes[trend_k], modes[season_k], residual,
        params="alpha=2000, tau=0, K=4, DC=1, init=1, tol=1e-7",
        caption="VMD: band-limited modes around their centre frequencies (cycles a year in "
                "the labels); the residual is the two modes left out, half-yearly harmonic "
                "and noise, no trend.",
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
    centroids = np.array([[0.5, h * yearly_bin, 0.0] for h in (0, 1, 2, 3)]
                         + [[0.5, bins / 2, 0.0]])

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
    return Decomposition(
        "gabor_cluster", None, trend, season, y - trend - season,
        params=f"win_len={win_len}, hop={hop}, n_fft={n_fft}, Hann window, use_log_amp, "
               f"max_clusters=3, trend_freq_thr={yearly_bin / 2:.2f} "
               "(normalised frequency feature)",
        caption="Gabor clusters: each spectrogram cell goes to its nearest centroid, the 3 "
                "strongest clusters become trend and season; the residual is every other "
                "cell: small, no trend. trend_freq_thr is compared with the centroids' "
                f"frequency feature after mu and sigma, (bin / {n_fft // 2} - 0) / "
                f"(1 / {n_fft // 2}) in this model: {yearly_bin / 2:.2f} is the bin of half a "
                "cycle a year.",
        note=f"clusters {used} of {r['meta']['n_clusters']} used",
        spectrogram=(log_amp, labels, frame_week, per_year, roles))


def mssa_weather(t: np.ndarray, y: np.ndarray) -> Channels:
    # Each channel divided by its standard deviation, so that no unit (mm
    # against °C) dominates the joint decomposition; the levels stay, and the
    # slowest component carries them into the trend. Results go back to each
    # channel's unit.
    scale = y.std(axis=0)
    r = kn.mssa_decompose(y / scale, window=365, rank=5, primary_period=DAYS_PER_YEAR)
    meta = r["meta"]
    trend, season, residual = (r[key] * scale for key in ("trend", "season", "residual"))
    # The yearly peak of each channel's season, as a month of the zoomed year.
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    year = (t >= 2014) & (t < 2015)
    peaks = [months[int((t[year][np.argmax(season[year, j])] - 2014) * 12)]
             for j in range(y.shape[1])]
    return Channels(
        [name for name, _ in WEATHER_CHANNELS], [unit for _, unit in WEATHER_CHANNELS],
        t, y, trend, season, residual,
        params="4 channels, each divided by its standard deviation for the call, the results "
               "scaled back to °C, mm and m/s; window=365 days, rank=5, primary_period=365.25",
        caption="MSSA: one set of components for all four series, so one yearly pair makes "
                "every channel's season (peaks differ in sign and size); the residual is day-"
                "to-day weather, no yearly cycle.",
        note=f"trend {meta['trend_components']}, season {meta['season_components']} "
             f"shared by all 4 channels",
        peaks=peaks)


METHODS: list[Callable[[np.ndarray], Decomposition]] = [
    ma_baseline, std, stdr, ssa, vmd, gabor_cluster,
]


# --- reporting ------------------------------------------------------------------


def variance_shares(y: np.ndarray, trend: np.ndarray, season: np.ndarray,
                    residual: np.ndarray, edge: int = 0) -> tuple[float, float, float]:
    """var(part) / var(y) for trend, season and residual, over the samples the
    method computes from data: the zero-padded ends are left out."""
    keep = slice(edge, len(trend) - edge)
    total = float(np.var(y[: len(trend)][keep]))
    return tuple(float(np.var(part[keep])) / total for part in (trend, season, residual))


def zoom_mask(t: np.ndarray, year: float) -> np.ndarray:
    return (t >= year) & (t < year + 1)


def wrapped(caption: str, width: int = 200) -> str:
    """The caption in lines that fit the figure's width at its font size."""
    return "\n".join(textwrap.fill(line, width) for line in caption.splitlines())


def figure(rows: list[float], width: float = 12.0, caption_lines: int = 1):
    """A figure of len(rows) rows, a wide column for the full span and a narrow
    one for the zoomed year, with room for the caption at the bottom."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    extra = 0.15 * (caption_lines - 1)
    height = 1.7 * sum(rows) + 1.4 + extra
    fig = plt.figure(figsize=(width, height))
    grid = fig.add_gridspec(len(rows), 2, height_ratios=rows, width_ratios=[3.3, 1],
                            left=0.08, right=0.98, top=1 - 0.95 / height,
                            bottom=(0.75 + extra) / height,
                            hspace=0.25, wspace=0.12)
    return fig, grid, height


def line_row(fig, grid, row: int, t: np.ndarray, values: np.ndarray, label: str,
             zoom: np.ndarray, full_axes: list, zoom_axes: list, **style) -> tuple:
    full = fig.add_subplot(grid[row, 0], sharex=full_axes[0] if full_axes else None)
    part = fig.add_subplot(grid[row, 1], sharex=zoom_axes[0] if zoom_axes else None)
    full.plot(t[: len(values)], values, linewidth=0.8, **style)
    shown = zoom[: len(values)]
    part.plot(t[: len(values)][shown], values[shown], linewidth=1.0, **style)
    full.set_ylabel(label)
    full_axes.append(full)
    zoom_axes.append(part)
    return full, part


def month_ticks(axes: list, year: int) -> None:
    """The zoomed year's axis in months rather than decimal years."""
    for ax in axes:
        ax.set_xticks([year + quarter / 4 for quarter in range(5)])
    axes[-1].set_xticklabels(["Jan", "Apr", "Jul", "Oct", "Jan"])


def finish(fig, height: float, title: str, caption: str, name: str) -> Path:
    import matplotlib.pyplot as plt

    fig.suptitle(title, fontsize=10, y=1 - 0.08 / height, va="top")
    fig.text(0.01, 0.12 / height, caption, fontsize=8, va="bottom")
    OUTPUT.mkdir(exist_ok=True)
    path = OUTPUT / f"{name}.png"
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


def plot(t: np.ndarray, y: np.ndarray, missing: np.ndarray, d: Decomposition) -> Path:
    from matplotlib.patches import Patch

    panels = d.panels or {"trend": d.trend, "season": d.season, "residual": d.residual}
    images = 2 if d.spectrogram is not None else 0
    rows = [1.0] + [1.6] * images + [1.0] * len(panels)
    caption = wrapped(d.caption)
    fig, grid, height = figure(rows, caption_lines=caption.count("\n") + 1)
    zoom = zoom_mask(t, ZOOM_YEAR)
    full_axes: list = []
    zoom_axes: list = []

    series_ax, series_zoom = line_row(fig, grid, 0, t, y, f"series\n{CO2_UNIT}", zoom,
                                      full_axes, zoom_axes)
    for ax, mask in ((series_ax, missing), (series_zoom, missing & zoom)):
        ax.plot(t[mask], y[mask], "o", markersize=3, color="tab:red")
    series_ax.legend(handles=[Patch(color="tab:red", label=f"{int(missing.sum())} "
                                    "interpolated weeks")], loc="upper left", fontsize=8)
    series_zoom.set_title(f"{ZOOM_YEAR}, week by week", fontsize=9)

    if d.spectrogram is not None:
        plot_spectrogram(fig, grid, t, d.spectrogram, full_axes)

    edge = d.padded_edge
    for row, (label, values) in enumerate(panels.items(), start=1 + images):
        if edge and label != "season":
            # Not drawn over the zero-padded ends: there the trend falls towards
            # zero and the residual rises to the level, far off the panel.
            values = values.copy()
            values[:edge] = values[-edge:] = np.nan
        ax, part = line_row(fig, grid, row, t, values, f"{label}\n{CO2_UNIT}", zoom,
                            full_axes, zoom_axes)
        if label in d.overlays:
            name, reference = d.overlays[label]
            for target, shown in ((ax, np.ones_like(zoom)), (part, zoom)):
                target.plot(t[shown], reference[shown], "--", color="black", linewidth=0.8,
                            label=name)
            part.legend(loc="lower center", fontsize=7)
        if edge:
            ax.axvspan(t[0], t[edge], color="grey", alpha=0.25, linewidth=0)
            ax.axvspan(t[-edge - 1], t[-1], color="grey", alpha=0.25, linewidth=0)
    if edge:
        full_axes[1].legend(handles=[Patch(color="grey", alpha=0.25,
                                           label=f"zero-padded ends ({edge} weeks each): "
                                                 "trend and residual not drawn")],
                            loc="upper left", fontsize=8)
    for ax in full_axes[:-1]:
        ax.tick_params(labelbottom=False)
    for ax in zoom_axes[:-1]:
        ax.tick_params(labelbottom=False)
    full_axes[-1].set_xlabel("year")
    full_axes[-1].set_xlim(t[0], t[-1])
    month_ticks(zoom_axes, ZOOM_YEAR)

    trend, season, resid = variance_shares(y, d.trend, d.season, d.residual, edge)
    where = " (without the zero-padded ends)" if edge else ""
    title = (f"{d.name}: weekly CO2 at Mauna Loa (ppmv)\n{d.params}\n"
             f"var(part) / var(y){where}: trend {trend:.1%}, season {season:.2%}, "
             f"residual {resid:.2%} (correlated parts need not add up to 100 %)")
    return finish(fig, height, title, caption, d.name)


def plot_spectrogram(fig, grid, t: np.ndarray, spectrogram, full_axes: list) -> None:
    """Log amplitude of the cells and the cluster each cell belongs to, up to a
    few cycles a year (the rest of the band is noise). The colour bar and the
    cluster legend sit in the zoom column beside them."""
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch

    log_amp, labels, frame_week, per_year, roles = spectrogram
    # Above the third harmonic the band holds only noise: the panels stop at
    # 4.5 cycles a year and say so.
    shown = per_year <= SPECTROGRAM_TOP
    years = np.interp(frame_week, np.arange(len(t)), t, left=np.nan, right=np.nan)
    inside = ~np.isnan(years)
    extent = (years[inside][0], years[inside][-1], 0.0, per_year[shown][-1])

    amp_ax = fig.add_subplot(grid[1, 0], sharex=full_axes[0])
    image = amp_ax.imshow(log_amp[inside][:, shown].T, origin="lower", aspect="auto",
                          extent=extent, cmap="magma")
    amp_ax.set_ylabel("spectrogram\ncycles / year")
    cut = (f"shown: 0 to {SPECTROGRAM_TOP} of the 0 to {per_year[-1]:.0f} cycles a year "
           "(above: noise only)")
    amp_ax.text(0.995, 0.96, cut, transform=amp_ax.transAxes, ha="right", va="top",
                fontsize=8, color="white")
    bar_cell = fig.add_subplot(grid[1, 1])
    bar_cell.axis("off")
    fig.colorbar(image, cax=bar_cell.inset_axes([0.0, 0.05, 0.06, 0.9]),
                 label="log(1 + |X|), |X|: STFT\nmagnitude in ppmv")

    # Used clusters in their own colours; every unused cluster's cells in one
    # grey, since they all end up in the residual.
    colours = plt.get_cmap("tab10")
    palette = [colours(j) if role != "unused" else (0.82, 0.82, 0.82, 1.0)
               for j, role in enumerate(roles)]
    label_ax = fig.add_subplot(grid[2, 0], sharex=full_axes[0])
    label_ax.imshow(labels[inside][:, shown].T, origin="lower", aspect="auto", extent=extent,
                    cmap=ListedColormap(palette), vmin=-0.5, vmax=len(roles) - 0.5,
                    interpolation="nearest")
    label_ax.set_ylabel("cluster\ncycles / year")
    label_ax.text(0.995, 0.96, cut, transform=label_ax.transAxes, ha="right", va="top",
                  fontsize=8)
    legend_cell = fig.add_subplot(grid[2, 1])
    legend_cell.axis("off")
    handles = [Patch(color=palette[j], label=f"cluster {j}: {role}")
               for j, role in enumerate(roles) if role != "unused"]
    if "unused" in roles:
        handles.append(Patch(color=palette[roles.index("unused")],
                             label="not used: residual"))
    legend_cell.legend(handles=handles, loc="center left", fontsize=8, frameon=False)
    full_axes += [amp_ax, label_ax]


def plot_channels(c: Channels) -> Path:
    channels = len(c.names)
    rows = [1.1, 0.7] * channels
    caption = wrapped(mssa_caption(c))
    fig, grid, height = figure(rows, caption_lines=caption.count("\n") + 1)
    zoom = zoom_mask(c.t, 2014)
    full_axes: list = []
    zoom_axes: list = []
    for j, (name, unit) in enumerate(zip(c.names, c.units)):
        ax, part = line_row(fig, grid, 2 * j, c.t, c.y[:, j], f"{name}\n{unit}", zoom,
                            full_axes, zoom_axes, color="0.7")
        ax.lines[0].set_label("daily value")
        trend, season, resid = variance_shares(c.y[:, j], c.trend[:, j], c.season[:, j],
                                               c.residual[:, j])
        ax.text(0.995, 0.95, f"var(part) / var(y): trend {trend:.1%}, season {season:.1%}, "
                f"residual {resid:.1%}", transform=ax.transAxes, ha="right", va="top",
                fontsize=8, bbox={"facecolor": "white", "alpha": 0.8, "linewidth": 0})
        for target in (ax, part):
            shown = zoom if target is part else np.ones_like(zoom)
            target.plot(c.t[shown], c.trend[shown, j], color="tab:blue", linewidth=1.0,
                        label="trend")
            target.plot(c.t[shown], (c.trend + c.season)[shown, j], color="tab:orange",
                        linewidth=1.0, label="trend + season")
        part.set_title(f"2014: season peaks in {c.peaks[j]}", fontsize=9)
        residual_ax, _ = line_row(fig, grid, 2 * j + 1, c.t, c.residual[:, j], f"residual\n{unit}",
                                  zoom, full_axes, zoom_axes, color="tab:green")
        residual_ax.lines[0].set_label("residual")
        if j == 0:
            # Every line drawn, the residual's (the row below) included.
            handles = ax.get_legend_handles_labels()[0] + \
                residual_ax.get_legend_handles_labels()[0]
            ax.legend(handles=handles, loc="upper left", fontsize=8, ncol=4)
    for ax in full_axes[:-1] + zoom_axes[:-1]:
        ax.tick_params(labelbottom=False)
    full_axes[-1].set_xlabel("year")
    full_axes[-1].set_xlim(c.t[0], c.t[-1])
    # Whole years on the full span, as on the CO2 figures, not 2012.5 and the like.
    full_axes[-1].set_xticks(range(int(np.ceil(c.t[0])), int(c.t[-1]) + 1))
    full_axes[-1].xaxis.set_major_formatter("{x:.0f}")
    month_ticks(zoom_axes, 2014)
    title = (f"mssa: daily weather in Seattle, 2012 to 2015\n{c.params}\n{c.note}")
    return finish(fig, height, title, caption, "mssa")


def mssa_caption(c: Channels) -> str:
    """The caption, plus the channels whose season explains little: there the
    residual is most of the series, and the figure says so."""
    mostly_residual = [name for j, name in enumerate(c.names)
                       if variance_shares(c.y[:, j], c.trend[:, j], c.season[:, j],
                                          c.residual[:, j])[2] > 0.5]
    if not mostly_residual:
        return c.caption
    return (c.caption + "\n" + " and ".join(mostly_residual) +
            f": the yearly cycle explains little; most of {'their' if len(mostly_residual) > 1 else 'its'} "
            "variance is day-to-day weather, left in the residual (shares in each panel).")


def summary_line(name: str, period: int | None, shares: tuple[float, float, float],
                 seconds: float | None, note: str) -> str:
    trend, season, resid = shares
    shown = "-" if period is None else str(period)
    took = "" if seconds is None else f"{seconds * 1e3:.1f}"
    return f"{name:<22}{shown:>7}{trend:>9.1%}{season:>9.2%}{resid:>9.2%}{took:>9}  {note}"


def main() -> None:
    t, y, missing = load_co2()
    print(f"Mauna Loa weekly CO2: {len(y)} samples, {t[0]:.1f} to {t[-1]:.1f}")
    print(f"shares are {SHARES_NOTE}")
    print(f"{'method':<22}{'period':>7}{'trend':>9}{'season':>9}{'resid':>9}{'ms':>9}  note")
    for method in METHODS:
        d = timed(lambda: method(y))
        shares = variance_shares(y, d.trend, d.season, d.residual, d.padded_edge)
        print(summary_line(d.name, d.period, shares, d.seconds, d.note))
        plot(t, y, missing, d)

    days, weather = load_weather()
    print(f"Seattle daily weather: {len(days)} days, {len(WEATHER_CHANNELS)} channels")
    c = timed(lambda: mssa_weather(days, weather))
    for j, name in enumerate(c.names):
        shares = variance_shares(c.y[:, j], c.trend[:, j], c.season[:, j], c.residual[:, j])
        # One call decomposes all four channels: its time shows once.
        print(summary_line(f"mssa {name}", 365, shares, c.seconds if j == 0 else None,
                           f"season peaks in {c.peaks[j]}"))
    print(f"  {c.note}")
    plot_channels(c)
    print(f"plots written to {OUTPUT}")


if __name__ == "__main__":
    main()

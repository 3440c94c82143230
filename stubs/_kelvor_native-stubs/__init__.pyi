"""Native C++ kernels for Kelvor.

Every function holds the interpreter lock from start to end and starts no
threads; a pending Ctrl-C is honoured between bounded chunks of work, except
inside the NumPy calls some kernels make (the SVD, the FFT), which run to their
end first. Every array in a result is new and shares memory with nothing else.

Errors common to all functions:

- ``TypeError``: an argument cannot be converted to its declared type (a float
  where an int goes, a negative ``seed``, an unknown keyword); no work is done.
- ``ValueError``: the kernel refuses an argument; the message names the method.
  A series that is not one-dimensional gives "Input series must be a 1D
  float64 array." in every function that takes one.
- ``RuntimeError``: an argument typed ``object`` (a period, a threshold) must
  be read as a number and cannot be.
- ``MemoryError``: the call needs more memory than the machine has.
- ``KeyboardInterrupt``: Ctrl-C during a long call; no partial result.
"""

from collections.abc import Iterable
from typing import Literal, SupportsFloat, SupportsIndex, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import NotRequired, ReadOnly

_Float64Array = NDArray[np.float64]
_SpeedMode = Literal["exact", "fast"]

# The keys every decomposition result has, so that code over several methods
# type-checks. "meta" and its "method" are read-only here: each result narrows
# them to its own meta and method string. The names exist for type checkers
# only; import them under `if typing.TYPE_CHECKING:`.
class _DecompositionMeta(TypedDict):
    method: ReadOnly[str]

class _DecompositionResult(TypedDict):
    meta: ReadOnly[_DecompositionMeta]

# Every result but vmd_decompose's (modes and centre frequencies instead).
class _TrendSeasonResult(_DecompositionResult):
    trend: _Float64Array
    season: _Float64Array
    residual: _Float64Array

class _SSAMeta(_DecompositionMeta):
    method: Literal["SSA_NATIVE"]
    window: int
    rank: int
    components: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    native_solver: Literal["jacobi-eigen", "power-iteration"]
    speed_mode: _SpeedMode

class _SSAResult(_TrendSeasonResult):
    meta: _SSAMeta

class _STDComponents(TypedDict):
    average_seasonal_shape: NotRequired[_Float64Array]
    dispersion: _Float64Array
    seasonal_shape: _Float64Array

class _STDMeta(_DecompositionMeta):
    method: Literal["STD_NATIVE", "STDR_NATIVE"]
    period: int
    n_cycles: int
    incomplete_cycle: bool

class _STDResult(_TrendSeasonResult):
    components: _STDComponents
    meta: _STDMeta

class _MABaselineParams(TypedDict):
    trend_window: int
    season_period: int | None

class _MABaselineMeta(_DecompositionMeta):
    method: Literal["MA_BASELINE_NATIVE"]
    params: _MABaselineParams

class _MABaselineResult(_TrendSeasonResult):
    meta: _MABaselineMeta

class _ModesComponents(TypedDict):
    modes: _Float64Array

class _MSSAMeta(_DecompositionMeta):
    method: Literal["MSSA_NATIVE"]
    window: int
    rank: int
    n_channels: int
    singular_values: list[float]
    trend_components: list[int]
    season_components: list[int]
    dominant_frequencies: list[float]
    native_solver: Literal["numpy-svd", "power-iteration"]
    speed_mode: _SpeedMode

class _MSSAResult(_TrendSeasonResult):
    components: _ModesComponents
    meta: _MSSAMeta

class _VMDMeta(_DecompositionMeta):
    method: Literal["VMD_NATIVE"]
    iterations: int
    omega: list[float]

class _VMDResult(_DecompositionResult):
    modes: _Float64Array
    omega: _Float64Array
    components: _ModesComponents
    meta: _VMDMeta

class _GaborClusterMeta(_DecompositionMeta):
    method: Literal["GABOR_CLUSTER_NATIVE"]
    n_clusters: int
    used_clusters: list[int]
    max_clusters: int | None

class _GaborClusterResult(_TrendSeasonResult):
    # "Cluster_<index>" for every cluster that yielded a component, ascending.
    components: dict[str, _Float64Array]
    meta: _GaborClusterMeta

def ssa_decompose(
    y: ArrayLike,
    window: SupportsIndex,
    rank: SupportsIndex,
    trend_components: Iterable[SupportsIndex] = [],
    season_components: Iterable[SupportsIndex] = [],
    fs: SupportsFloat = 1.0,
    primary_period: SupportsFloat | None = None,
    season_freq_tol_ratio: SupportsFloat = 0.25,
    trend_freq_threshold: SupportsFloat | None = None,
    speed_mode: Literal["exact", "fast"] = "exact",
    power_iterations: SupportsIndex = 12,
    seed: SupportsIndex = 42,
) -> _SSAResult:
    """Singular spectrum analysis of one series into trend, season and residual.

    The series is embedded in its L x K trajectory matrix (L = ``window``,
    K = n - L + 1), its leading singular triples are found, each triple is
    turned back into an elementary component by diagonal averaging, and the
    components are summed into a trend group and a season group.

    Parameters
    ----------
    y : array_like, shape (n,)
        The series, cast to float64; n >= 4. NaN and ±inf are not filtered
        (see Notes).
    window : int
        Embedding window L in samples, 2 <= window < n; refused otherwise.
    rank : int
        Number of singular triples wanted. Adjusted: values <= 0 ask for one,
        values above min(L, K) are cut to min(L, K). Reported in ``meta`` as
        passed. Components with a negligible singular value (<= 1e-12 exact,
        |sigma| <= 1e-10 fast) are dropped, so fewer may come back.
    trend_components, season_components : iterable of int, default []
        Component indices (solver order, 0 = largest) summed into the trend
        and the season. If either is non-empty both are used exactly as given:
        not sorted, repeats added twice, indices outside 0 ... m - 1 skipped
        silently. If both are empty the grouping is automatic (below).
    fs : float, default 1.0
        Sampling rate, samples per unit of time; the components' dominant
        frequencies are in cycles per unit of time. fs <= 0 makes every
        frequency 0.
    primary_period : float or None, default None
        None: positional grouping, trend = components 0 and 1, season = 2 and 3
        (those that exist), frequencies never computed. A positive finite
        period, in units of time (samples when fs = 1): a component goes to the
        trend if its frequency is <= the trend threshold, else to the season if
        it lies within the tolerance of 1 / period. Zero, negative, NaN or
        infinite: trend by threshold only. Either way an empty trend becomes
        [0] and an empty season takes the first index not in the trend.
    season_freq_tol_ratio : float, default 0.25
        Season tolerance as a fraction of 1 / ``primary_period``; floored at
        1e-8 absolute.
    trend_freq_threshold : float or None, default None
        Absolute frequency limit of the trend, floored at 1e-8. None means
        0.25 / ``primary_period`` (usable period) or 0.05 (otherwise). Ignored,
        and not even read, under positional grouping.
    speed_mode : {"exact", "fast"}, default "exact"
        "exact": ``numpy.linalg.svd`` of the trajectory matrix. "fast": native
        seeded power iteration with deflation. Case-sensitive; any other
        string is refused.
    power_iterations : int, default 12
        Power sweeps per triple in "fast" mode; values below 2 mean 2.
    seed : int, default 42
        Seed (0 ... 2**32 - 1) of the start vectors in "fast" mode; the same
        seed gives bit-identical results.

    Returns
    -------
    _SSAResult
        ``trend``, ``season``, ``residual``: float64 arrays of shape (n,),
        residual = (y - trend) - season. ``meta``: ``method`` "SSA_NATIVE",
        ``window``, ``rank`` (as passed), ``components`` (m, the number of
        components found), ``singular_values`` (m floats), the
        ``trend_components`` and ``season_components`` used, ``native_solver``
        ("jacobi-eigen" for exact, "power-iteration" for fast) and
        ``speed_mode`` as passed.

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.", "SSA requires series
        length >= 4.", "SSA window must satisfy 2 <= window < len(y).", "SSA
        native speed_mode must be 'exact' or 'fast'.", in that order.
    RuntimeError
        ``primary_period`` or ``trend_freq_threshold`` is needed and is not a
        number.
    numpy.linalg.LinAlgError
        "exact" mode: NumPy's SVD does not converge (a NaN in y), passed
        through; or y holds ±inf, refused with the module's own message
        before NumPy is called.

    Notes
    -----
    - NaN, ±inf: In 'exact' mode a NaN raises NumPy's numpy.linalg.LinAlgError
      ('SVD did not converge'), and a ±inf the same class with the module's own
      message. In 'fast' mode nothing is raised: no triple passes, so meta
      components is 0, trend and season are zeros and the residual is y, NaN
      included.
    - Short series: n < 4, or a window outside 2 ... n - 1, is refused
      (ValueError); n = 4 with window 2 works.
    - Period: Nothing is detected: with primary_period None the grouping is by
      position (trend 0, 1; season 2, 3), whatever the components' frequencies.
    """

def std_decompose(
    y: ArrayLike,
    period: SupportsIndex | None = None,
    variant: str = "STD",
    max_period_search: SupportsIndex = 128,
    eps: SupportsFloat = 1e-12,
) -> _STDResult:
    """Seasonal-trend decomposition cycle by cycle (STD, or STDR with the average shape).

    The series is cut into consecutive cycles of P samples; each cycle's mean
    is its trend, the norm of the centred cycle its dispersion d, and the
    centred cycle divided by d its shape. STD keeps every cycle's own shape
    (residual zero up to rounding); STDR uses the shape averaged over cycles.

    Parameters
    ----------
    y : array_like, shape (n,)
        The series, cast to float64. An empty series gives empty arrays.
    period : int or None, default None
        Cycle length in samples. Adjusted: cut to n, and values below 2 mean
        P = 1 (every cycle flat). None detects it from the raw series (see
        Notes: a trend makes it fall to ``max_period_search``). A float, even
        12.0, is refused.
    variant : str, default "STD"
        "STD" or "STDR" in any letter case; anything else is refused.
    max_period_search : int, default 128
        Upper bound on a detected period; values below 2 give P = 2.
    eps : float, default 1e-12
        A cycle whose dispersion is not above eps is flat: dispersion 0, shape
        and season 0.

    Returns
    -------
    _STDResult
        ``trend``, ``season``, ``residual``: float64 arrays of shape (n,).
        ``components``: for STDR first ``average_seasonal_shape`` (shape (P,),
        absent for an empty series), then ``dispersion`` and
        ``seasonal_shape`` (shape (n,)). ``meta``: ``method`` ("STD_NATIVE" or
        "STDR_NATIVE"), ``period`` (P, 0 for an empty series), ``n_cycles``
        (ceil(n / P)), ``incomplete_cycle`` (n not a multiple of P).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.", "STD native kernel variant
        must be 'STD' or 'STDR'.".
    RuntimeError
        ``period`` is neither None nor an integer that fits in 32 bits.

    Notes
    -----
    - NaN, ±inf: A NaN or ±inf sample makes its cycle flat (dispersion 0,
      season 0), with a non-finite trend and residual. The other cycles keep
      their trend and dispersion, and in STD their season. With period None, a
      NaN anywhere or an infinite first sample gives P = max(2, min(n // 4,
      max_period_search)); an infinite sample elsewhere makes bin 1 win, so P =
      min(max_period_search, n).
    - Short series: An empty series gives empty arrays and period 0, whether
      period is given or not. With period None, n = 1 gives P = 1, and n = 2 or
      3 gives P = n.
    - Period: With period None, P comes from the strongest bin k = 1 ... n // 2
      of the DFT of the raw series: P = round(n / k), clamped to 2 ...
      min(max_period_search, n). A trend or a strong slow swing makes bin 1 the
      strongest, and P falls silently to the clamp: 0.05 t + sin(2 pi t / 12)
      over 600 samples gives 128. Pass period, or detect on a differenced or
      detrended series: std_decompose(numpy.diff(y)) finds 12 there, as
      examples/demo.py does.

    Detection usually costs O(n log n) (a screening transform of every bin,
    then a direct sum of the few that can win): at n = 10**5 about 20 ms on a
    busy 2-core machine (8 ms on a quiet one), against about 1 ms for the
    decomposition itself with ``period`` given. A constant or nearly constant
    series costs O(n**2): when the samples vary by less than about 1e-9 of
    their level (a constant, 1 + 1e-9 * noise), every bin but the mean holds
    only rounding noise, no bin can be told from the largest within the
    screening's error bound, and each is summed directly, n sine-cosine pairs
    per bin, since the result must be the direct sum's to the last bit. That
    takes 0.9 s at n = 10**4 and 3.5 s at 2 * 10**4 (13.9 s at 4 * 10**4 on
    a loaded machine, past 30 s from about 65,000 samples); Ctrl-C stops it.
    Pass ``period`` for such a series, or detect on ``numpy.diff(y)``.
    """

def ma_baseline_decompose(
    y: ArrayLike,
    trend_window: SupportsIndex,
    season_period: SupportsIndex | None = None,
) -> _MABaselineResult:
    """Centred moving-average trend, periodic mean season, and residual.

    Parameters
    ----------
    y : array_like, shape (n,)
        The series, cast to float64. Any length, empty included.
    trend_window : int
        Moving-average window in samples. Adjusted: values below 1 become 1,
        even values are raised by one (4 -> 5). The average treats the series
        as zero outside its ends but still divides by the full window, so the
        first and last (w - 1) / 2 trend values are pulled towards zero.
    season_period : int or None, default None
        Period of the mean profile in samples, phase counted from the first
        sample. None or a value below 1: no season (zeros). A float, even 12.0,
        is refused.

    Returns
    -------
    _MABaselineResult
        ``trend``, ``season``, ``residual``: float64 arrays of shape (n,);
        the season is centred to mean zero over the n samples.
        ``meta``: ``method`` "MA_BASELINE_NATIVE" and ``params`` with the
        effective odd ``trend_window`` and the ``season_period`` used (None
        when no season was estimated).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.".
    RuntimeError
        ``season_period`` is neither None nor an integer that fits in 32 bits.

    Notes
    -----
    - NaN, ±inf: A NaN at sample j makes every trend value from max(j - h, 0)
      on NaN, h = (w - 1) // 2, and leaves the values before finite: the prefix
      sums carry it. With a season_period the season and the residual are then
      NaN everywhere. A ±inf sample makes the trend infinite within h of it and
      NaN after that.
    - Short series: Any length is accepted; an empty series gives three empty
      arrays.
    - Period: season_period is never detected: None means no season. The
      profile is a whole number of samples long, its phase counted from the
      first sample, so a cycle of 52.18 samples (weeks in a year) drifts
      against a profile of 52 and about a quarter of its amplitude stays in the
      residual.
    """

def mssa_decompose(
    y: ArrayLike,
    window: SupportsIndex,
    rank: SupportsIndex,
    trend_components: Iterable[SupportsIndex] = [],
    season_components: Iterable[SupportsIndex] = [],
    fs: SupportsFloat = 1.0,
    primary_period: SupportsFloat | None = None,
    season_freq_tol_ratio: SupportsFloat = 0.25,
    trend_freq_threshold: SupportsFloat | None = None,
    speed_mode: Literal["exact", "fast"] = "exact",
    power_iterations: SupportsIndex = 12,
    seed: SupportsIndex = 42,
) -> _MSSAResult:
    """Multichannel singular spectrum analysis of channels sharing one time axis.

    The M channels are embedded in one block trajectory matrix of M * L rows
    and K = N - L + 1 columns; each singular triple gives one elementary
    component per channel. Grouping follows ``ssa_decompose``, with each
    component's frequency taken from its channel mean.

    Parameters
    ----------
    y : array_like, shape (N, M)
        N samples (axis 0) of M channels (axis 1), cast to float64; N >= 4,
        M >= 2. NaN and ±inf are not rejected (see Notes).
    window : int
        Window L in samples, 2 <= window < N; refused otherwise.
    rank : int
        Components wanted. Adjusted to r = min(max(rank, 1), M * L, K); meta
        reports r.
    trend_components, season_components, fs, primary_period, season_freq_tol_ratio, trend_freq_threshold
        As in ``ssa_decompose``. Under positional grouping the trend is
        [0, 1] and the season [2, 3], cut to the components found.
    speed_mode : {"exact", "fast"}, default "exact"
        "exact": ``numpy.linalg.svd``; "fast": seeded power iteration.
        Case-sensitive.
    power_iterations : int, default 12
        Sweeps per triple in "fast" mode; values below 2 mean 2.
    seed : int, default 42
        Seed of the "fast" mode start vectors.

    Returns
    -------
    _MSSAResult
        ``trend``, ``season``, ``residual``: float64 arrays of shape (N, M).
        ``components``: ``modes``, float64 of shape (count, N, M), every
        component in solver order. ``meta``: ``method`` "MSSA_NATIVE",
        ``window``, ``rank`` (the effective r), ``n_channels`` (M),
        ``singular_values`` and ``dominant_frequencies`` (count floats each),
        the ``trend_components`` and ``season_components`` used,
        ``native_solver`` ("numpy-svd" or "power-iteration") and
        ``speed_mode`` as passed.

    Raises
    ------
    ValueError
        "MSSA native input must be a 2D float64 array.", "MSSA requires length
        >= 4.", "MSSA requires at least two channels.", "MSSA window must
        satisfy 2 <= window < len(y).", "MSSA native speed_mode must be
        'exact' or 'fast'.", in that order.
    RuntimeError
        ``primary_period`` or ``trend_freq_threshold`` is needed and is not a
        number.
    numpy.linalg.LinAlgError
        "exact" mode: NumPy's SVD does not converge (a NaN in y), passed
        through; or y holds ±inf, refused with the module's own message
        before NumPy is called.

    Notes
    -----
    - NaN, ±inf: A NaN or ±inf in any channel acts as in ssa_decompose: 'exact'
      raises numpy.linalg.LinAlgError; 'fast' gives no components (modes of
      shape (0, N, M)), zero trend and season, and the residual y.
    - Short series: N < 4, fewer than 2 channels, or a window outside 2 ... N -
      1 is refused (ValueError).
    - Period: Nothing is detected: with primary_period None the grouping is by
      position, and meta dominant_frequencies only reports each component's
      frequency (that of its channel mean).
    """

def vmd_decompose(
    y: ArrayLike,
    alpha: SupportsFloat,
    tau: SupportsFloat,
    K: SupportsIndex,
    DC: SupportsIndex,
    init: SupportsIndex,
    tol: SupportsFloat,
    max_iter: SupportsIndex = 500,
    seed: SupportsIndex = 42,
) -> _VMDResult:
    """Variational mode decomposition into band-limited modes and their centre frequencies.

    The series is mirrored at both ends, taken to the frequency domain with
    ``numpy.fft.fft``, and the mode spectra, centre frequencies and Lagrange
    multiplier are updated alternately until the modes stop changing;
    ``numpy.fft.ifft`` brings each mode back. Frequencies are in cycles per
    sample (0 ... 0.5).

    Parameters
    ----------
    y : array_like, shape (n,)
        The series, cast to float64; n >= 4. An odd-length series loses its
        last sample: the modes have N = n - (n % 2) samples.
    alpha : float
        Bandwidth penalty of each mode's Wiener filter; used unchanged.
    tau : float
        Dual ascent step; 0 keeps the multiplier at zero.
    K : int
        Number of modes; values below 1 mean 1 (K' below).
    DC : int
        Nonzero holds the first mode's centre frequency at 0.
    init : int
        Initial centre frequencies: 1 evenly spaced (k * 0.5 / K'), 2
        log-uniform random between 1 / N and 0.5 (seeded, ascending), any
        other value all zero.
    tol : float
        Stop when the change of the mode spectra (machine epsilon plus, over
        all modes, the mean squared difference from the previous iteration)
        is <= tol. NaN, infinite or |tol| >= 4 runs no iteration (modes all
        zero, ``omega`` the initial centres); tol <= 0 runs the whole budget.
    max_iter : int, default 500
        Iteration budget: at most max(max_iter, 2) - 1 iterations.
    seed : int, default 42
        Seed of the random start (``init`` = 2).

    Returns
    -------
    _VMDResult
        ``modes``: float64 array of shape (K', N), in mode index order (not
        sorted by frequency). ``omega``: float64 array of shape (1, K'), the
        final centre frequencies. ``components``: ``modes``, a separate copy
        of ``modes``. ``meta``: ``method`` "VMD_NATIVE", ``iterations`` (int)
        and ``omega`` (K' floats).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.", "VMD requires series
        length >= 4.", "Expected a 1D complex array." (a NumPy FFT result of
        the wrong shape).
    Exception
        Whatever ``numpy.fft`` raises, passed through.

    Notes
    -----
    - NaN, ±inf: A NaN makes every mode all NaN and every centre frequency 0.0,
      after 1 iteration. A ±inf does the same, but NumPy's FFT first warns
      'invalid value encountered in fft', an exception where warnings are
      errors (pytest -W error).
    - Short series: n < 4 is refused (ValueError); an odd n loses its last
      sample, so modes has n - 1 columns.
    - Period: No period is detected: centre frequencies are in cycles per
      sample, 0 ... 0.5, so a cycle of P samples sits at 1 / P.
    """

def gabor_stft_rfft(
    x: ArrayLike,
    win_len: SupportsIndex,
    hop: SupportsIndex,
    n_fft: SupportsIndex,
    window: ArrayLike,
) -> NDArray[np.complex64]:
    """Short-time Fourier transform of a real series with a caller-supplied window.

    Frame f covers samples f * hop ... f * hop + win_len - 1, with no centring
    and no padding before the first sample; each frame is multiplied by
    ``window``, zero-padded to ``n_fft`` and transformed with the unscaled
    kernel exp(-2 pi i k j / n_fft).

    Parameters
    ----------
    x : array_like, shape (n,)
        The series, cast to float64.
    win_len : int
        Frame length in samples, >= 1.
    hop : int
        Frame step in samples, >= 1.
    n_fft : int
        Transform length, >= ``win_len``. A power of two takes the O(n log n)
        radix-2 path. Any other length returns the direct sums' bits: frames
        are screened in O(n_fft log n_fft) and only the parts the screening
        cannot settle are summed directly, which a frame with a large offset
        under small detail, or a tone at an exact bin, makes nearly all of
        them (O(n_fft**2) per frame then).
    window : array_like, shape (win_len,)
        Analysis window, cast to float64.

    Returns
    -------
    numpy.ndarray of complex64, shape (frames, n_fft // 2 + 1)
        One row per frame, column k at k / n_fft cycles per sample. frames =
        (n - win_len) // hop + 1, or 1 when n < win_len (missing samples count
        as zero); samples after the last whole frame are not covered.

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.", "Gabor STFT requires
        win_len > 0, hop > 0, and n_fft >= win_len.", "Gabor window must be
        1D.", "Gabor window length must match win_len.", in that order.

    Notes
    -----
    - NaN, ±inf: A NaN or ±inf sample makes every bin of the frames that cover
      it non-finite; the other frames are unchanged.
    - Short series: A series shorter than win_len, empty included, gives one
      frame, the missing samples taken as 0.0.
    - Period: No period is detected: bin k is k / n_fft cycles per sample.
    """

def gabor_istft_rfft(
    Z: ArrayLike,
    win_len: SupportsIndex,
    hop: SupportsIndex,
    n_fft: SupportsIndex,
    window: ArrayLike,
    length: SupportsIndex,
) -> _Float64Array:
    """Inverse of ``gabor_stft_rfft`` by weighted overlap-add.

    Each row is completed by Hermitian symmetry, inverse transformed (scaled
    by 1 / n_fft), multiplied by ``window`` and added at f * hop; the sum is
    divided by the summed squared window. Samples whose squared-window sum is
    not above 1e-12 (not covered by any frame) come back as 0.0.

    Parameters
    ----------
    Z : array_like, shape (frames, n_fft // 2 + 1)
        Spectrogram, cast to complex64.
    win_len, hop, n_fft : int
        As in ``gabor_stft_rfft``: win_len > 0, hop > 0, n_fft >= win_len.
    window : array_like, shape (win_len,)
        Synthesis window, cast to float64.
    length : int
        Samples to return, >= 0.

    Returns
    -------
    numpy.ndarray of float64, shape (length,)

    Raises
    ------
    ValueError
        "Gabor ISTFT spectrum must be 2D.", "Gabor ISTFT requires valid
        win_len, hop, n_fft, and length.", "Gabor window must be 1D.", "Gabor
        window length must match win_len.", "Gabor ISTFT spectrum bin count
        must equal n_fft / 2 + 1.", in that order.

    Notes
    -----
    - NaN, ±inf: A NaN or ±inf in a row of Z makes every sample of that row's
      frame non-finite (NaN for a NaN), except where the summed squared window
      is not above 1e-12 (0.0 there).
    - Short series: length 0 gives an empty array; a Z with no rows gives
      length zeros.
    """

def gabor_cluster_decompose(
    x: ArrayLike,
    centroids: ArrayLike,
    mu: ArrayLike,
    sigma: ArrayLike,
    win_len: SupportsIndex,
    hop: SupportsIndex,
    n_fft: SupportsIndex,
    window: ArrayLike,
    use_log_amp: bool,
    max_clusters: SupportsIndex = -1,
    trend_freq_thr: SupportsFloat = 0.08,
) -> _GaborClusterResult:
    """Decomposition by clustering the cells of the Gabor spectrogram with a given model.

    Every cell of ``gabor_stft_rfft(x, win_len, hop, n_fft, window)`` is
    described by (time, frequency, amplitude) features, each scaled to 0 ... 1
    over the frames and bins (amplitude raw or log(1 + |X|)), normalised by
    ``mu`` and ``sigma`` and assigned to the nearest centroid (ties to the
    lower index). Each used cluster's masked spectrogram is inverted with
    ``gabor_istft_rfft`` into one component.

    Parameters
    ----------
    x : array_like, shape (n,)
        The series, cast to float64.
    centroids : array_like, shape (n_clusters, 3)
        Centroids in the normalised feature space, cast to float32; at least
        one row.
    mu, sigma : array_like, shape (3,)
        Feature offsets and scales, cast to float32. A scale whose magnitude
        is not above 1e-12, or NaN, acts as 1.0.
    win_len, hop, n_fft, window
        As in ``gabor_stft_rfft``.
    use_log_amp : bool
        Amplitude feature log(1 + |X|) instead of |X|.
    max_clusters : int, default -1
        Only the clusters of highest energy (sum of |X|**2 over their cells)
        yield components, at most this many; negative means no limit, 0 none.
    trend_freq_thr : float, default 0.08
        A cluster whose centroid frequency coordinate (normalised space, as
        stored) is <= this goes to the trend, otherwise to the season.

    Returns
    -------
    _GaborClusterResult
        ``trend``, ``season``: float64 arrays of shape (n,), sums of the
        components; ``residual``: x minus all components. ``components``:
        "Cluster_<i>" -> float64 array of shape (n,) for each used cluster,
        ascending. ``meta``: ``method`` "GABOR_CLUSTER_NATIVE", ``n_clusters``,
        ``used_clusters`` (ascending; non-empty clusters only) and
        ``max_clusters`` (None when negative).

    Raises
    ------
    ValueError
        "Input series must be a 1D float64 array.", "Gabor centroids must have
        shape (n_clusters, 3).", "Gabor mu and sigma must have shape (3,).",
        "Gabor model must contain at least one centroid.", then the messages
        of ``gabor_stft_rfft``.

    Notes
    -----
    - NaN, ±inf: A NaN or ±inf sample makes the cells of every frame that
      covers it non-finite, and they all go to cluster 0, whatever its
      centroid. Cluster 0's component, the group it joins and the residual are
      then NaN over those frames; the other components stay finite.
    - Short series: An empty series gives arrays of length 0; a series shorter
      than win_len gives one frame, so the time feature is 0 for every cell.
    - Period: No period is detected: trend_freq_thr is compared with each
      centroid's stored frequency coordinate, in the space normalised by mu and
      sigma, not with a frequency in cycles per sample.
    """

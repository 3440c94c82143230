// How far the direct sum of one part can lie from the exact DFT (u = 2^-53,
// a[j] the windowed samples of a frame, w = win_len, S0 = sum |a[j]|,
// S1 = sum j |a[j]|, sincos within 2u of the true values):
// - The imaginary inputs are +0.0 and the padding past w is zeros, so the
//   real part's terms are a[j] c[j] - 0 s[j] and the imaginary part's
//   a[j] s[j] + 0 c[j]: in value the rounded products fl(a[j] c[j]) and
//   fl(a[j] s[j]), and zeros. Adding a zero changes no nonzero sum, and a sum
//   that ends nonzero has the value of the sum of the nonzero terms alone
//   (only the sign of a zero can differ). So a part that is not zero is the
//   sequential sum over j < w of t[j] = fl(a[j] f[j]), f the cosine or sine
//   factor. Its first addition, to 0.0, is exact; addition i >= 1 rounds
//   s_i = s_(i-1) + t[i] by at most u |s_i|, and |s_i| <= (1 + gamma_w)
//   sum_(j<=i) |t[j]|. Summed over i, term j counts w - j times at most, and
//   once more for its product's rounding: the sum lies within
//   u (1 + gamma_(w+5)) sum_j (w + 1 - j) |a[j]| = u (1 + gamma_(w+5))
//   ((w + 1) S0 - S1) of sum a[j] f[j], as |f[j]| <= 1 + 2u. A term's error
//   weighs by the additions after it, not by all w of them as in the usual
//   gamma_w S0: for a symmetric window that is half as much.
// - Factors: with p = fl(k * two_pi), the angle fl(fl(j p) / n) rounds twice
//   more, so it lies within (j / n)(|p - 2 pi k| + (2u + u^2) |p|) of
//   2 pi j k / n. p - 2 pi k is known per bin: the rounding of k * two_pi,
//   exact by splitting two_pi (angle_per_term), plus k (two_pi - 2 pi). A
//   factor part, within its angle's error plus 2u of the exact cosine or
//   sine, contributes A_k j |a[j]| + 2u |a[j]|, A_k the bin's bound per term.
// So either part of the direct sum lies within
//   D_k = 2u S0 + u (1 + gamma_(w+5)) ((w + 1) S0 - S1) + A_k S1
// of the exact part, plus products that underflow (at most 2^-1075 each,
// within underflow_allowance). The screening transform's output lies within
// its bound E of the exact one; separating the two real frames of a lane,
// (Z[k] +- conj Z[n - k]) / 2, keeps that bound and adds one rounding of the
// value. The direct sum thus lies within E + D_k + 8u |v| of the computed
// value v (the 8u covering the separation's and these bounds' roundings, with
// S0 raised and S1 lowered or raised by measured_sum_inflation as each term
// needs, and the whole raised by a relative 1e-12). Rounding to single
// precision is monotonic: when both ends of that interval round to the same
// float and the interval excludes zero (so that no sign of a zero is left
// open), the direct sum rounds to it too.
#include "gabor/stft_screened.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>

#include "common/constants.h"
#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "common/unset_vector.h"
#include "gabor/direct_dft_kernels.h"
#include "gabor/frame_transform.h"
#include "spectrum/error_bounds.h"
#include "spectrum/frame_screen.h"

namespace {

// Two real frames a lane: frame f0 + l in the real parts of lane l, frame
// f0 + screen_lanes + l in the imaginary parts, so slot b of an element is
// frame f0 + b.
constexpr std::size_t frames_per_screen = 2 * screen_lanes;

// Frames whose windowed values are all finite and below this magnitude are
// screened: nothing in the transform or the bounds can then overflow.
constexpr double screened_limit = 0x1p449;

// A_k of the bound above: how far the angle of factor (k, j) of the direct
// sums can lie from 2 pi j k / n, per unit of j. With two_pi = hi + lo, hi
// its leading 26 bits (the rest zero), the products k * hi and k * lo are exact for
// k < 2^26, fl(k * two_pi) - k * hi is exact (Sterbenz: the two are within a
// factor two), and so is the rest: the rounding error of a product is a
// double. two_pi - 2 pi is representation_error to within 2^-105, and the
// last roundings here are covered by raising |p - 2 pi k| by 2u and k 2^-104.
// Larger k take the plain first-order bound 3.4u * 2 pi k / n.
double angle_per_term(std::size_t k, std::size_t n) {
    constexpr double hi = 0x1.921fb5p+2;  // two_pi's leading 26 bits
    constexpr double lo = two_pi - hi;    // the other 27, exactly
    constexpr double representation_error = -0x1.1a62633145c07p-52;  // two_pi - 2 pi
    const double kd = static_cast<double>(k);
    const double nd = static_cast<double>(n);
    const double p = kd * two_pi;
    if (k >= (std::size_t{1} << 26)) return 3.4 * unit_roundoff * two_pi * kd / nd;
    const double product_error = (p - kd * hi) - kd * lo;  // fl(k two_pi) - k two_pi
    const double offset = std::fabs(product_error + kd * representation_error) *
                              (1.0 + 2.0 * unit_roundoff) +
                          kd * 0x1p-104;
    return (offset + (2.0 * unit_roundoff + unit_roundoff * unit_roundoff) * p) / nd;
}

// A part the screening left open, to be summed directly. Screened frames
// have finite direct sums, and frames that are not screened are open whole,
// so the marker is never mistaken for a result.
constexpr float open_part = std::numeric_limits<float>::quiet_NaN();

// Open parts of one frame within a group above which the group's kernel sums
// all of them at once (it sums sixteen parts for about the price of four).
constexpr std::size_t sparse_parts = 4;

// Bits set in a 16-bit mask, without the POPCNT instruction the baseline
// lacks (the compiler's builtin becomes a library call there).
unsigned bits_set(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0f0fu;
    return (mask + (mask >> 8)) & 0x1fu;
}

// Windowed sample i of frame f; past the end of the series 0.0 times the window.
struct windowed_frames {
    const double* x;
    std::size_t size;  // samples at x
    const stft_geometry& g;
    const std::vector<double>& window;
    double operator()(std::size_t f, std::size_t i) const {
        const std::size_t t = f * g.hop + i;
        return (t < size ? x[t] : 0.0) * window[i];
    }
};

// Screens every frame: stores the parts it settles, marks the others
// open_part and flags their groups of direct_group bins in `needed`. A part
// is settled when every double within its bound of the computed value (with
// 8u of that value for the roundings since) rounds to one float and the
// interval excludes zero; the two ends are rounded and compared, all slots
// of a bin at once and without branches. Tells whether every part it left
// open may be summed one by one: no frame was left open whole, and few bins
// are open, so that no group of a frame has many.
bool screen_frames(const windowed_frames& sample, std::size_t n_frames, float* cells,
                   std::vector<unsigned char>& needed, interrupt_meter& meter) {
    const stft_geometry& g = sample.g;
    const std::size_t n = g.n_fft;
    const std::size_t w = g.win_len;
    const std::size_t bins = stft_bin_count(n);
    constexpr std::size_t slots = frames_per_screen;
    constexpr std::size_t half = screen_lanes;
    const frame_screen_plan plan = make_frame_screen_plan(n);
    unset_vector<double> data(n * slots);
    unset_vector<double> work(screen_work_elements(plan) * slots);
    const double inflation = measured_sum_inflation(w);
    const double factor_error = 2.0 * unit_roundoff * inflation;
    const double accumulation = unit_roundoff * (1.0 + gamma_of(static_cast<double>(w + 5)));
    const double additions = static_cast<double>(w + 1) * inflation;  // (w + 1), times S0's raise
    const double value_rounding = 8.0 * unit_roundoff;
    std::vector<double> angle(bins);
    for (std::size_t k = 0; k < bins; ++k) angle[k] = angle_per_term(k, n);
    const float open = open_part;
    const direct_dft_kernels& kernels = select_direct_dft_kernels();
    static_assert(settle_slots == slots, "the settling kernels take one batch's slots");
    // Batches skipped after one that left most parts open: such frames (a
    // large offset under small detail, a tone at an exact bin) go to the
    // group kernel anyway, and screening them would only add its cost. The
    // skip doubles while the screened batches keep failing, so that a series
    // whose detail grows is looked at again.
    std::size_t skip = 0;
    std::size_t backoff = 0;
    bool whole_frames = false;
    std::size_t open_bins = 0;
    for (std::size_t f0 = 0; f0 < n_frames; f0 += slots) {
        const std::size_t count = std::min(slots, n_frames - f0);
        if (skip > 0) {
            whole_frames = true;
            --skip;
            std::fill(cells + 2 * f0 * bins, cells + 2 * (f0 + count) * bins, open);
            std::fill(needed.begin(), needed.end(), 1);
            meter.add(std::uint64_t{count} * bins);
            continue;
        }
        double s0[slots];
        double s1[slots];
        double squares[slots];
        double largest[slots];
        const bool inside = count == slots && (f0 + slots - 1) * g.hop + w <= sample.size;
        for (std::size_t j = 0; j < w; ++j) {
            double* row = data.data() + j * slots;
            if (inside) {
                const double* at = sample.x + f0 * g.hop + j;
                const double wj = sample.window[j];
                for (std::size_t b = 0; b < slots; ++b) row[b] = at[b * g.hop] * wj;
            } else {
                for (std::size_t b = 0; b < slots; ++b) row[b] = b < count ? sample(f0 + b, j) : 0.0;
            }
        }
        // Each frame's sums, two frames a register and the even and odd j
        // in chains of their own, so that the additions overlap: a pass over
        // the batch per pair keeps the pair's sums in registers. The bounds
        // hold for sums in any order.
        for (std::size_t b = 0; b < slots; b += 2) {
            const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
            __m128d sum0[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
            __m128d sum1[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
            __m128d sum_squares[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
            __m128d most[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
            // j as a double, counted up exactly.
            __m128d index[2] = {_mm_setzero_pd(), _mm_set1_pd(1.0)};
            const __m128d two = _mm_set1_pd(2.0);
            const auto add_term = [&](std::size_t j, std::size_t chain) {
                const __m128d v = _mm_loadu_pd(data.data() + j * slots + b);
                const __m128d m = _mm_and_pd(v, magnitude);
                sum0[chain] = _mm_add_pd(sum0[chain], m);
                sum1[chain] = _mm_add_pd(sum1[chain], _mm_mul_pd(index[chain], m));
                index[chain] = _mm_add_pd(index[chain], two);
                sum_squares[chain] = _mm_add_pd(sum_squares[chain], _mm_mul_pd(v, v));
                // A NaN may reach `most`; its frame is not screened anyway,
                // as its s0 is NaN too.
                most[chain] = _mm_max_pd(most[chain], m);
            };
            std::size_t j = 0;
            for (; j + 1 < w; j += 2) {
                add_term(j, 0);
                add_term(j + 1, 1);
            }
            if (j < w) add_term(j, 0);
            _mm_storeu_pd(s0 + b, _mm_add_pd(sum0[0], sum0[1]));
            _mm_storeu_pd(s1 + b, _mm_add_pd(sum1[0], sum1[1]));
            _mm_storeu_pd(squares + b, _mm_add_pd(sum_squares[0], sum_squares[1]));
            _mm_storeu_pd(largest + b, _mm_max_pd(most[0], most[1]));
        }
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(w * slots), data.end(), 0.0);
        // NaN and infinities reach s0; the largest finite magnitude decides the rest.
        bool bounded[slots];
        for (std::size_t b = 0; b < slots; ++b) {
            bounded[b] = std::isfinite(s0[b]) && largest[b] < screened_limit;
            if (bounded[b]) continue;
            // Out of the transform, so that its lane partner stays screened.
            for (std::size_t j = 0; j < w; ++j) data[j * slots + b] = 0.0;
            squares[b] = 0.0;
        }
        meter.add(std::uint64_t{slots} * w);
        const double* z = screen_transform(plan, data.data(), work.data(), meter);
        double base[slots];
        double slope[slots];
        for (std::size_t b = 0; b < slots; ++b) {
            const std::size_t lane = b % half;
            // A frame that is not screened gets a negative bound: it never settles.
            const double magnitudes = (bounded[lane] ? s0[lane] : 0.0) +
                                      (bounded[lane + half] ? s0[lane + half] : 0.0);
            // (w + 1) S0 - S1 from above: S0 raised, S1 lowered, and the
            // difference's own rounding, relative to (w + 1) S0, added.
            const double weighted = std::max(0.0, additions * s0[b] - s1[b] / inflation) +
                                    4.0 * unit_roundoff * additions * s0[b];
            base[b] = bounded[b] ? screen_output_error(plan, squares[lane] + squares[lane + half],
                                                       magnitudes, 2 * w) +
                                       factor_error * s0[b] + accumulation * weighted
                                 : -1.0;
            slope[b] = bounded[b] ? s1[b] * inflation : 0.0;
        }
        const settle_batch batch{base, slope, 1.0 + bound_evaluation_slack, value_rounding, open};
        std::size_t settled_bins = 0;  // frames and bins with both parts settled
        for (std::size_t k = 0; k < bins; ++k) {
            const double* zk = z + k * slots;
            const double* zm = z + (k == 0 ? 0 : n - k) * slots;
            float out_re[slots];
            float out_im[slots];
            unsigned settled = kernels.settle_bin(batch, zk, zm, angle[k], out_re, out_im);
            if (k == 0) {
                // Bin 0's imaginary part is +0.0 for every finite frame: its
                // factors are sincos(-0.0) = (-0.0, 1.0), so each term is
                // a * -0.0 + (+0.0) * 1.0, a signed zero plus +0.0, which is
                // +0.0, and so is a sum of them from 0.0.
                settled = 0;
                for (std::size_t b = 0; b < slots; ++b) {
                    if (bounded[b]) out_im[b] = 0.0f;
                    settled |= static_cast<unsigned>(!std::isnan(out_re[b]) && !std::isnan(out_im[b]))
                               << b;
                }
            }
            const std::size_t settled_here = bits_set(settled & ((1u << count) - 1));
            const bool all_settled = settled_here == count;
            settled_bins += settled_here;
            for (std::size_t b = 0; b < count; ++b) {
                float* cell = cells + 2 * ((f0 + b) * bins + k);
                cell[0] = out_re[b];
                cell[1] = out_im[b];
            }
            if (!all_settled) needed[k / direct_group] = 1;
        }
        meter.add(std::uint64_t{count} * bins * 4);
        for (std::size_t b = 0; b < count; ++b) whole_frames = whole_frames || !bounded[b];
        open_bins += count * bins - settled_bins;
        if (5 * settled_bins < 3 * count * bins) {
            backoff = std::min<std::size_t>(std::max<std::size_t>(1, 2 * backoff), 64);
            skip = backoff;
        } else {
            backoff = 0;
        }
    }
    // One bin in twenty open: a frame's group of sixteen parts then holds
    // more than sparse_parts open ones too seldom to keep a second layout of
    // the factors for them.
    return !whole_frames && 20 * open_bins <= n_frames * bins;
}

// Output k of one frame summed with the complex type, as the direct path
// does where the plain-formula sum came out NaN.
std::complex<double> complex_sum(const std::complex<double>* a, const double* fr,
                                 const double* fi, std::size_t n) {
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        sum += a[j] * std::complex<double>(fr[j * direct_group], fi[j * direct_group]);
    }
    return sum;
}

// One part by the plain formula over all n terms, the group kernel's
// operations in its order: for a part whose sum over the window is zero,
// whose sign the padding's zeros may set.
double plain_part(const std::complex<double>* a, const double* fr, const double* fi,
                  std::size_t stride, std::size_t n, bool imaginary) {
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double c = fr[j * stride];
        const double s = fi[j * stride];
        sum += imaginary ? a[j].real() * s + a[j].imag() * c : a[j].real() * c - a[j].imag() * s;
    }
    return sum;
}

// Windowed frames of one block, row b of w values at b * w, and the open
// parts the group kernel is not run for, by group.
struct open_block {
    std::size_t first = 0;
    std::size_t frames = 0;
    unset_vector<double> windowed;
    // Frame (in the block) and part (2 l + imaginary, l the bin in its group)
    // of each sparse open part, grouped by tile group (those of group t at
    // [start[t], start[t + 1])), and within a group by part, then frame.
    std::vector<std::uint32_t> item_frame;
    std::vector<unsigned char> item_part;
    std::vector<std::size_t> start;
};

// Sparse parts summed by one kernel call at most: the chains it is given
// for the parts of one group in a block.
constexpr std::size_t sums_per_call = 64;

// Values of one group's factors in a tile: interleaved for the group kernel
// (direct_group outputs a term, both parts, all n terms), and as one column a
// part over the window for the sparse sums, which then read each part's
// factors in order.
std::size_t tile_group_values(std::size_t n, std::size_t w) {
    return 2 * direct_group * (n + w);
}

// Where the parts are all summed one by one the factors are kept once, a
// row per output over all n terms, which the sparse sums read as they are.
std::size_t row_group_values(std::size_t n) { return 2 * direct_group * n; }

// Bit i set where parts[i] is open, i < count <= 2 * direct_group.
static_assert(2 * direct_group <= 16, "a group's open parts are bits of a 16-bit mask");
unsigned open_parts(const float* parts, std::size_t count) {
    if (count == 2 * direct_group) {
        unsigned mask = 0;
        for (std::size_t q = 0; q < 4; ++q) {
            const __m128 v = _mm_loadu_ps(parts + 4 * q);
            mask |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpunord_ps(v, v))) << (4 * q);
        }
        return mask;
    }
    unsigned mask = 0;
    for (std::size_t i = 0; i < count; ++i) mask |= static_cast<unsigned>(std::isnan(parts[i])) << i;
    return mask;
}

// Groups of factors a tile holds at most: 256 MiB, the whole table up to
// n_fft near 4,000 (5,700 where the factors are kept as rows alone). Every
// tile's factors are computed once whatever its size, but an entry is copied
// only from an equal angle in the same tile, and the second of two tiles of
// 64 MiB at n_fft 4000 found few: that call took 5 % longer than with the
// whole table.
std::size_t table_groups(std::size_t group_values) {
    constexpr std::size_t table_bytes = std::size_t{256} << 20;
    return std::max<std::size_t>(1, table_bytes / (group_values * sizeof(double)));
}

// Frames per block: their windowed values take at most 4 MiB.
std::size_t block_frames(std::size_t win_len) {
    constexpr std::size_t block_bytes = std::size_t{4} << 20;
    return std::max<std::size_t>(1, block_bytes / (win_len * sizeof(double)));
}

// Sums every open part directly. Tiles of the needed groups' factors are
// computed once each; within a tile the frames go by in blocks. A frame
// whose group has many open parts (every part of a frame that is not
// screened) gets the group kernel's sixteen sums over its windowed values,
// run on the whole block where most of its frames need them; the other open
// parts are summed one by one from the series' samples, group after group
// over the block, so that a group's factors are read from the cache. With
// `one_by_one` every part is, and the factors are kept only as rows.
void sum_open_parts(const windowed_frames& sample, std::size_t n_frames, float* cells,
                    const std::vector<unsigned char>& needed, bool one_by_one,
                    interrupt_meter& meter) {
    const stft_geometry& g = sample.g;
    const std::size_t n = g.n_fft;
    const std::size_t w = g.win_len;
    const std::size_t bins = stft_bin_count(n);
    std::vector<std::size_t> groups;
    for (std::size_t i = 0; i < needed.size(); ++i) {
        if (needed[i]) groups.push_back(i);
    }
    if (groups.empty()) return;
    const std::size_t group_values = direct_group * n;
    const std::size_t column_values = one_by_one ? 0 : 2 * direct_group * w;
    const std::size_t tile_values = one_by_one ? row_group_values(n) : tile_group_values(n, w);
    std::size_t tile = std::min(groups.size(), table_groups(tile_values));
    while (tile > 1 &&
           !speed_buffer_fits(static_cast<double>(tile * tile_values) * sizeof(double), 0.0)) {
        tile = (tile + 1) / 2;
    }
    const factor_layout layout = one_by_one ? factor_layout::rows : factor_layout::interleaved;
    unset_vector<double> factors_re(tile * group_values);
    unset_vector<double> factors_im(tile * group_values);
    // The factors over the window of tile group t's part 2 l + imaginary,
    // at (t * 2 * direct_group + 2 l + imaginary) * w; by rows, the row itself.
    unset_vector<double> columns(tile * column_values);
    const auto column_of = [&](std::size_t t, std::size_t part) -> const double* {
        if (one_by_one) {
            return (part % 2 == 0 ? factors_re : factors_im).data() +
                   (t * direct_group + part / 2) * n;
        }
        return columns.data() + t * column_values + part * w;
    };
    const std::size_t block_size = std::min(block_frames(w), n_frames);
    // One frame as the plain formula reads it, for the few sums that need it.
    complex_vector frame(n);
    // The samples of frame f as the sparse sums read them, windowed in the
    // kernel: in place in the series, or, for a series shorter than a frame
    // (the one frame that runs past its end), from a copy padded with zeros.
    std::vector<double> padded;
    const auto frame_samples = [&](std::size_t f) {
        const std::size_t start = f * g.hop;
        if (start + w <= sample.size) return sample.x + start;
        if (padded.empty()) {
            padded.assign(std::max(sample.size, (n_frames - 1) * g.hop + w), 0.0);
            std::copy(sample.x, sample.x + sample.size, padded.begin());
        }
        return static_cast<const double*>(padded.data()) + start;
    };
    const auto windowed_frame = [&](std::size_t f, complex_vector& out) {
        for (std::size_t j = 0; j < n; ++j) out[j] = {j < w ? sample(f, j) : 0.0, 0.0};
        return static_cast<const std::complex<double>*>(out.data());
    };
    std::vector<double> sums_re(block_size * direct_group);
    std::vector<double> sums_im(block_size * direct_group);
    open_block block;
    block.windowed.resize(block_size * w);
    // Per frame of a block and group of the tile: bit i set where part i is open.
    std::vector<std::uint16_t> open(block_size * tile);
    std::vector<unsigned char> open_count(block_size * tile);
    // Sparse open parts per column of the tile's groups, summed up into where
    // each column's list starts.
    constexpr std::size_t columns_per_group = 2 * direct_group;
    std::vector<std::size_t> fill(tile * columns_per_group + 1);
    const direct_dft_kernels& kernels = select_direct_dft_kernels();
    for (std::size_t t0 = 0; t0 < groups.size(); t0 += tile) {
        const std::size_t in_tile = std::min(tile, groups.size() - t0);
        // Runs of consecutive groups are filled at once, so that their
        // repeated factors are copied.
        for (std::size_t t = 0, end = 0; t < in_tile; t = end) {
            for (end = t + 1; end < in_tile && groups[t0 + end] == groups[t0 + end - 1] + 1; ++end) {
            }
            fill_direct_factors(n, false, groups[t0 + t] * direct_group,
                                (groups[t0 + end - 1] + 1) * direct_group, layout,
                                factors_re.data() + t * group_values,
                                factors_im.data() + t * group_values, meter);
        }
        for (std::size_t t = 0; t < in_tile && !one_by_one; ++t) {
            meter.add(std::uint64_t{column_values});
            const double* fr = factors_re.data() + t * group_values;
            const double* fi = factors_im.data() + t * group_values;
            double* column = columns.data() + t * column_values;
            for (std::size_t j = 0; j < w; ++j) {
                for (std::size_t l = 0; l < direct_group; ++l) {
                    column[2 * l * w + j] = fr[j * direct_group + l];
                    column[(2 * l + 1) * w + j] = fi[j * direct_group + l];
                }
            }
        }
        const auto outputs_of = [&](std::size_t t) {
            return std::min(direct_group, bins - groups[t0 + t] * direct_group);
        };
        for (block.first = 0; block.first < n_frames; block.first += block_size) {
            block.frames = std::min(block_size, n_frames - block.first);
            // Open parts per frame and group; a group is dense for a frame
            // when the kernel's sums cost less than the parts one by one.
            bool any = false;
            for (std::size_t b = 0; b < block.frames; ++b) {
                const float* row = cells + 2 * (block.first + b) * bins;
                for (std::size_t t = 0; t < in_tile; ++t) {
                    const std::size_t k0 = groups[t0 + t] * direct_group;
                    const unsigned mask = open_parts(row + 2 * k0, 2 * outputs_of(t));
                    open[b * tile + t] = static_cast<std::uint16_t>(mask);
                    open_count[b * tile + t] = static_cast<unsigned char>(bits_set(mask));
                    any = any || mask != 0;
                }
            }
            meter.add(std::uint64_t{block.frames} * in_tile * 2 * direct_group);
            if (!any) continue;
            const auto count_of = [&](std::size_t b, std::size_t t) {
                return static_cast<std::size_t>(open_count[b * tile + t]);
            };
            const auto dense = [&](std::size_t b, std::size_t t) {
                if (one_by_one) return false;
                const std::size_t count = count_of(b, t);
                return count > sparse_parts || (count != 0 && count == 2 * outputs_of(t));
            };
            bool any_dense = false;
            for (std::size_t b = 0; b < block.frames && !any_dense; ++b) {
                for (std::size_t t = 0; t < in_tile && !any_dense; ++t) any_dense = dense(b, t);
            }
            // Windowed rows for the group kernel only: the sparse sums window
            // their samples as they go.
            for (std::size_t b = 0; b < block.frames && any_dense; ++b) {
                double* row = block.windowed.data() + b * w;
                const std::size_t start = (block.first + b) * g.hop;
                if (start + w <= sample.size) {
                    const double* at = sample.x + start;
                    const double* window = sample.window.data();
                    for (std::size_t i = 0; i < w; ++i) row[i] = at[i] * window[i];
                } else {
                    for (std::size_t i = 0; i < w; ++i) row[i] = sample(block.first + b, i);
                }
            }
            if (any_dense) meter.add(std::uint64_t{block.frames} * w);
            // The group kernel over real frames: the whole block where most
            // of its frames are dense for the group, so that each factor is
            // read once for many frames, else the dense frames one by one.
            for (std::size_t t = 0; t < in_tile; ++t) {
                const std::size_t k0 = groups[t0 + t] * direct_group;
                const std::size_t outputs = outputs_of(t);
                const double* fr = factors_re.data() + t * group_values;
                const double* fi = factors_im.data() + t * group_values;
                std::size_t dense_frames = 0;
                for (std::size_t b = 0; b < block.frames; ++b) dense_frames += dense(b, t);
                if (dense_frames == 0) continue;
                const bool batched = 2 * dense_frames >= block.frames;
                if (batched) {
                    meter.add(std::uint64_t{block.frames} * direct_group * w);
                    kernels.real_group_sums(fr, fi, w, block.windowed.data(), w, block.frames,
                                            sums_re.data(), sums_im.data());
                }
                for (std::size_t b = 0; b < block.frames; ++b) {
                    if (!dense(b, t)) continue;
                    const double* windowed = block.windowed.data() + b * w;
                    double* re = sums_re.data() + b * direct_group;
                    double* im = sums_im.data() + b * direct_group;
                    if (!batched) {
                        meter.add(std::uint64_t{direct_group} * w);
                        kernels.real_group_sums(fr, fi, w, windowed, w, 1, re, im);
                    }
                    float* row = cells + 2 * (block.first + b) * bins + 2 * k0;
                    const auto whole = [&] { return windowed_frame(block.first + b, frame); };
                    for (std::size_t l = 0; l < outputs; ++l) {
                        std::complex<double> sum(re[l], im[l]);
                        if (std::isnan(sum.real()) || std::isnan(sum.imag())) {
                            sum = complex_sum(whole(), fr + l, fi + l, n);
                        } else {
                            if (sum.real() == 0.0) {
                                sum.real(plain_part(whole(), fr + l, fi + l, direct_group, n, false));
                            }
                            if (sum.imag() == 0.0) {
                                sum.imag(plain_part(whole(), fr + l, fi + l, direct_group, n, true));
                            }
                        }
                        if (std::isnan(row[2 * l])) row[2 * l] = static_cast<float>(sum.real());
                        if (std::isnan(row[2 * l + 1])) row[2 * l + 1] = static_cast<float>(sum.imag());
                    }
                }
            }
            // The sparse parts, listed by group, and within a group by part,
            // then frame (a counting sort): the parts of one column follow
            // one another in a kernel call, whose loads of that column then
            // come from the first-level cache.
            std::fill(fill.begin(), fill.begin() + in_tile * columns_per_group + 1, 0);
            for (std::size_t b = 0; b < block.frames; ++b) {
                for (std::size_t t = 0; t < in_tile; ++t) {
                    if (dense(b, t)) continue;
                    for (unsigned mask = open[b * tile + t]; mask != 0; mask &= mask - 1) {
                        ++fill[t * columns_per_group + __builtin_ctz(mask) + 1];
                    }
                }
            }
            for (std::size_t c = 1; c <= in_tile * columns_per_group; ++c) fill[c] += fill[c - 1];
            block.start.resize(in_tile + 1);
            for (std::size_t t = 0; t <= in_tile; ++t) block.start[t] = fill[t * columns_per_group];
            const std::size_t items = block.start[in_tile];
            if (items == 0) continue;
            block.item_frame.resize(items);
            block.item_part.resize(items);
            for (std::size_t b = 0; b < block.frames; ++b) {
                for (std::size_t t = 0; t < in_tile; ++t) {
                    if (dense(b, t)) continue;
                    for (unsigned mask = open[b * tile + t]; mask != 0; mask &= mask - 1) {
                        const unsigned part = static_cast<unsigned>(__builtin_ctz(mask));
                        const std::size_t at = fill[t * columns_per_group + part]++;
                        block.item_frame[at] = static_cast<std::uint32_t>(b);
                        block.item_part[at] = static_cast<unsigned char>(part);
                    }
                }
            }
            for (std::size_t t = 0; t < in_tile; ++t) {
                const std::size_t k0 = groups[t0 + t] * direct_group;
                const double* fr = factors_re.data() + t * group_values;
                const double* fi = factors_im.data() + t * group_values;
                for (std::size_t at = block.start[t]; at < block.start[t + 1];
                     at += sums_per_call) {
                    const std::size_t count = std::min(sums_per_call, block.start[t + 1] - at);
                    const double* rows[sums_per_call];
                    const double* factors[sums_per_call];
                    for (std::size_t i = 0; i < count; ++i) {
                        const std::size_t part = block.item_part[at + i];
                        rows[i] = frame_samples(block.first + block.item_frame[at + i]);
                        factors[i] = column_of(t, part);
                    }
                    meter.add(std::uint64_t{count} * w);
                    double values[sums_per_call];
                    kernels.part_sums(rows, sample.window.data(), factors, count, w, values);
                    for (std::size_t i = 0; i < count; ++i) {
                        const std::size_t b = block.item_frame[at + i];
                        const std::size_t part = block.item_part[at + i];
                        double v = values[i];
                        if (v == 0.0) {
                            // The sign of a zero: the whole sum as the kernel
                            // forms it, padding included.
                            const std::size_t stride = one_by_one ? 1 : direct_group;
                            const double* re = one_by_one ? column_of(t, part & ~std::size_t{1})
                                                          : fr + part / 2;
                            const double* im = one_by_one ? column_of(t, part | 1) : fi + part / 2;
                            v = plain_part(windowed_frame(block.first + b, frame), re, im, stride,
                                           n, part % 2 != 0);
                        }
                        cells[2 * (block.first + b) * bins + 2 * k0 + part] = static_cast<float>(v);
                    }
                }
            }
        }
    }
}

}  // namespace

void stft_direct_into(const double* x, std::size_t n, const stft_geometry& g,
                      const std::vector<double>& window, std::complex<float>* spectrum) {
    interrupt_meter meter;
    const std::size_t n_frames = stft_frame_count(n, g);
    const std::size_t bins = stft_bin_count(g.n_fft);
    float* cells = reinterpret_cast<float*>(spectrum);
    for_each_chunk(2 * n_frames * bins, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::fill(cells + begin, cells + end, open_part);
    });
    std::vector<unsigned char> needed((bins + direct_group - 1) / direct_group, 1);
    sum_open_parts({x, n, g, window}, n_frames, cells, needed, false, meter);
}

void stft_screened_into(const double* x, std::size_t n, const stft_geometry& g,
                        const std::vector<double>& window, std::complex<float>* spectrum) {
    if (!screen_pays(g.n_fft)) {
        stft_direct_into(x, n, g, window, spectrum);
        return;
    }
    interrupt_meter meter;
    const std::size_t n_frames = stft_frame_count(n, g);
    const std::size_t bins = stft_bin_count(g.n_fft);
    float* cells = reinterpret_cast<float*>(spectrum);
    std::vector<unsigned char> needed((bins + direct_group - 1) / direct_group, 0);
    const windowed_frames sample{x, n, g, window};
    const bool one_by_one = screen_frames(sample, n_frames, cells, needed, meter);
    sum_open_parts(sample, n_frames, cells, needed, one_by_one, meter);
}

double stft_screened_bytes(const stft_geometry& g) {
    const std::size_t n = g.n_fft;
    const std::size_t groups = stft_bin_count(n) / direct_group + 1;
    const double group_bytes = static_cast<double>(tile_group_values(n, g.win_len)) * sizeof(double);
    const double block = static_cast<double>(block_frames(g.win_len));
    // The screening's plan and batch, and the bins' angle bounds; the flags
    // and group list; one frame for the plain formula, and a short series
    // padded; the factors' filling; a block's windowed values, group sums,
    // open masks and counts and at most sparse_parts listed parts per frame
    // and group; one group's factors.
    const double working =
        (screen_pays(n) ? frame_screen_bytes(n) + static_cast<double>(groups * direct_group) *
                                                      sizeof(double)
                        : 0.0) +
        static_cast<double>(groups) * (1.0 + 2.0 * sizeof(std::size_t)) +
        static_cast<double>(n) * sizeof(std::complex<double>) +
        static_cast<double>(g.win_len) * sizeof(double) + direct_factor_fill_bytes(n) +
        block * (static_cast<double>(g.win_len) * sizeof(double) +
                 2.0 * direct_group * sizeof(double) +
                 static_cast<double>(groups) *
                     (sizeof(std::uint16_t) + 1.0 + sparse_parts * (sizeof(std::uint32_t) + 1.0))) +
        group_bytes;
    // The whole table of factors, or its largest tile, where it will be
    // taken as a speed buffer.
    const double table =
        static_cast<double>(std::min(groups, table_groups(tile_group_values(n, g.win_len)))) *
        group_bytes;
    return working + (speed_buffer_fits(table, working) ? table - group_bytes : 0.0);
}

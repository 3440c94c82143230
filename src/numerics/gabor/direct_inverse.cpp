#include "gabor/direct_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gabor/direct_dft_kernels.h"
#include "gabor/frame_transform.h"
#include "gabor/stft_frames.h"

namespace {

// The sums are blocked as a matrix product is, without changing any sum's
// order: a pass takes up to max_pass_rows rows, a tile tile_bytes of factors (the
// outputs of tile_groups groups), and the terms run in chunks of
// terms_per_chunk ascending j, each output's running sum kept between chunks.
// A chunk of one group's factors (16 KiB) then stays in the first-level cache
// while the rows of the pass run past it, and a chunk of the pass's rows
// (128 KiB) in the second-level one while the tile's groups do.
constexpr std::size_t max_pass_rows = 64;
constexpr std::size_t pass_bytes = std::size_t{2} << 20;  // widened rows of a pass, at most
constexpr std::size_t tile_bytes = std::size_t{4} << 20;
constexpr std::size_t terms_per_chunk = 128;

constexpr double factor_bytes = 2.0 * sizeof(double);

std::size_t group_count(std::size_t win_len) {
    return win_len / direct_group + (win_len % direct_group != 0);
}

double group_bytes(std::size_t n) {
    return static_cast<double>(direct_group) * static_cast<double>(n) * factor_bytes;
}

// Rows per pass: 64, fewer for frames so long that 64 of them would not fit
// pass_bytes.
std::size_t rows_per_pass(std::size_t n) {
    const std::size_t row_bytes = stft_bin_count(n) * sizeof(std::complex<double>);
    return std::clamp<std::size_t>(pass_bytes / row_bytes, 1, max_pass_rows);
}

std::size_t default_tile_groups(std::size_t n, std::size_t groups) {
    const auto fitting = static_cast<std::size_t>(static_cast<double>(tile_bytes) / group_bytes(n));
    return std::clamp<std::size_t>(fitting, 1, std::max<std::size_t>(1, groups));
}

// The factors of groups g0 .. g1 - 1, group g at slot g - first.
void fill_groups(direct_inverse_factors& t, std::size_t g0, std::size_t g1, std::size_t first,
                 interrupt_meter& meter) {
    const std::size_t offset = (g0 - first) * t.n * direct_group;
    fill_direct_factors(t.n, true, g0 * direct_group, g1 * direct_group,
                        factor_layout::interleaved, t.re.data() + offset, t.im.data() + offset,
                        meter);
}

// The real part of output l of a group (factors at re, im) for one row of
// `bins` widened values, summed with the complex type as the full transform
// sums it.
//
// Why the plain real sum can stand everywhere else: the transform keeps the
// plain-formula sums of an output unless one of its two sums is NaN, and then
// takes this complex-type sum. A complex product differs from the plain
// formula (ac - bd, ad + bc) only when both of its parts come out NaN, and the
// real part of a sum of complex values is the sum of their real parts, in the
// same order. When the plain real sum is not NaN, no term had a NaN real part,
// so every complex product equals the plain one and the complex-type real sum
// is the plain real sum, bit for bit, whatever the imaginary sum holds. Only
// a NaN real sum is summed again, here.
double complex_real_sum(const std::complex<double>* row, std::size_t n, std::size_t bins,
                        const double* re, const double* im, std::size_t l) {
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const std::complex<double> a = j < bins ? row[j] : std::conj(row[n - j]);
        sum += a * std::complex<double>(re[j * direct_group + l], im[j * direct_group + l]);
    }
    return sum.real();
}

// The rows of one pass, widened: the rows summed side by side first, then
// those summed from their nonzero terms alone (at most half of their terms:
// a cluster's masked spectrogram, a row of zeros), whose terms are listed in
// ascending order with the mirrored values conjugated. Row b of the pass is
// at slot[b] in `widened` and in the sums.
struct pass_rows_buffer {
    std::size_t capacity;  // rows
    std::size_t terms_capacity;
    std::vector<std::complex<double>> widened;
    std::vector<std::uint32_t> terms;  // row r summed term by term at r * terms_capacity
    std::vector<double> values;        // at 2 * r * terms_capacity
    std::vector<std::size_t> term_count;
    std::vector<std::size_t> slot;
    std::vector<bool> term_by_term;
    std::size_t side_by_side = 0;
    std::size_t listed = 0;
};

pass_rows_buffer make_pass_buffer(std::size_t n) {
    const std::size_t rows = rows_per_pass(n);
    return {rows,
            n / 2,
            std::vector<std::complex<double>>(rows * stft_bin_count(n)),
            std::vector<std::uint32_t>(rows * (n / 2)),
            std::vector<double>(2 * rows * (n / 2)),
            std::vector<std::size_t>(rows),
            std::vector<std::size_t>(rows),
            std::vector<bool>(rows),
            0,
            0};
}

void load_pass(pass_rows_buffer& p, const std::complex<float>* spectrum, std::size_t count,
               std::size_t n) {
    const std::size_t bins = stft_bin_count(n);
    p.side_by_side = 0;
    p.listed = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const std::complex<float>* row = spectrum + b * bins;
        // Cells 1 .. n - bins stand for two terms, j and n - j.
        std::size_t nonzero = 0;
        for (std::size_t k = 0; k < bins; ++k) {
            const bool zero = row[k].real() == 0.0f && row[k].imag() == 0.0f;
            nonzero += zero ? 0 : (k >= 1 && k <= n - bins) ? 2 : 1;
        }
        p.term_by_term[b] = nonzero <= n / 2;
        (p.term_by_term[b] ? p.listed : p.side_by_side) += 1;
    }
    for (std::size_t b = 0, next_dense = 0, next_listed = p.side_by_side; b < count; ++b) {
        p.slot[b] = p.term_by_term[b] ? next_listed++ : next_dense++;
        const std::complex<float>* row = spectrum + b * bins;
        std::complex<double>* wide = p.widened.data() + p.slot[b] * bins;
        for (std::size_t k = 0; k < bins; ++k) {
            wide[k] = {static_cast<double>(row[k].real()), static_cast<double>(row[k].imag())};
        }
        if (!p.term_by_term[b]) continue;
        const std::size_t r = p.slot[b] - p.side_by_side;
        std::uint32_t* terms = p.terms.data() + r * p.terms_capacity;
        double* values = p.values.data() + 2 * r * p.terms_capacity;
        std::size_t listed = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const bool mirrored = j >= bins;
            const std::complex<double> a = wide[mirrored ? n - j : j];
            if (a.real() == 0.0 && a.imag() == 0.0) continue;
            terms[listed] = static_cast<std::uint32_t>(j);
            values[2 * listed] = a.real();
            values[2 * listed + 1] = mirrored ? -a.imag() : a.imag();
            ++listed;
        }
        p.term_count[r] = listed;
    }
}

}  // namespace

direct_inverse_factors direct_inverse_table(const stft_geometry& g, bool whole,
                                            std::size_t tile_groups) {
    direct_inverse_factors t;
    t.n = g.n_fft;
    t.groups = group_count(g.win_len);
    t.tile_groups = tile_groups == 0 ? default_tile_groups(t.n, t.groups)
                                     : std::min(tile_groups, std::max<std::size_t>(1, t.groups));
    t.whole = whole;
    return t;
}

double direct_inverse_table_bytes(const stft_geometry& g) {
    return static_cast<double>(group_count(g.win_len)) * group_bytes(g.n_fft);
}

double direct_inverse_working_bytes(const stft_geometry& g, bool whole) {
    const std::size_t groups = group_count(g.win_len);
    const std::size_t tile = default_tile_groups(g.n_fft, groups);
    const double factors =
        whole ? direct_inverse_table_bytes(g) : static_cast<double>(tile) * group_bytes(g.n_fft);
    // The widened rows of a pass, their sums over a tile and the terms of
    // the rows summed from their nonzero terms alone.
    const double row_bytes =
        static_cast<double>(stft_bin_count(g.n_fft)) * sizeof(std::complex<double>) +
        static_cast<double>(tile * direct_group) * sizeof(double) +
        static_cast<double>(g.n_fft / 2) * (sizeof(std::uint32_t) + 2.0 * sizeof(double));
    const double pass = static_cast<double>(rows_per_pass(g.n_fft)) * row_bytes;
    return factors + direct_factor_fill_bytes(g.n_fft) + pass;
}

void add_direct_inverse_frames(direct_inverse_factors& factors,
                               const std::complex<float>* spectrum, std::size_t rows,
                               const stft_geometry& g, const std::vector<double>& window,
                               double* out, std::size_t length, interrupt_meter& meter) {
    const std::size_t n = g.n_fft;
    const std::size_t bins = stft_bin_count(n);
    const std::size_t groups = factors.groups;
    const std::size_t tile_groups = factors.tile_groups;
    if (groups == 0 || rows == 0) {
        return;
    }
    const std::size_t slots = factors.whole ? groups : tile_groups;
    if (factors.re.size() != slots * n * direct_group) {
        factors.re.resize(slots * n * direct_group);
        factors.im.resize(slots * n * direct_group);
        factors.filled = false;
    }
    if (factors.whole && !factors.filled) {
        fill_groups(factors, 0, groups, 0, meter);
        factors.filled = true;
    }
    const direct_dft_kernels& kernels = select_direct_dft_kernels();
    pass_rows_buffer pass = make_pass_buffer(n);
    const std::size_t pass_rows = pass.capacity;
    std::vector<double> sums(tile_groups * pass_rows * direct_group);
    const double nd = static_cast<double>(n);
    const std::size_t tiles = groups / tile_groups + (groups % tile_groups != 0);
    // Every sample's sum must take the rows in ascending order. Sample t gets
    // output t - f * hop of each row f covering it, a lower output for a later
    // row: with the tiles taken from the highest outputs down, and the rows
    // ascending within a tile, every sample meets its rows in ascending order
    // without any row's outputs being kept past its pass.
    for (std::size_t tile = tiles; tile-- > 0;) {
        const std::size_t g0 = tile * tile_groups;
        const std::size_t g1 = std::min(groups, g0 + tile_groups);
        const std::size_t first = factors.whole ? 0 : g0;
        if (!factors.whole) {
            fill_groups(factors, g0, g1, g0, meter);
        }
        const auto factors_re = [&](std::size_t gi) {
            return factors.re.data() + (gi - first) * n * direct_group;
        };
        const auto factors_im = [&](std::size_t gi) {
            return factors.im.data() + (gi - first) * n * direct_group;
        };
        for (std::size_t f0 = 0; f0 < rows; f0 += pass_rows) {
            const std::size_t count = std::min(pass_rows, rows - f0);
            meter.add(std::uint64_t{count} * n);
            load_pass(pass, spectrum + f0 * bins, count, n);
            std::fill(sums.begin(), sums.end(), 0.0);
            const std::size_t dense = pass.side_by_side;
            for (std::size_t j0 = 0; j0 < n && dense > 0; j0 += terms_per_chunk) {
                const std::size_t j1 = std::min(n, j0 + terms_per_chunk);
                meter.add(std::uint64_t{dense} * (g1 - g0) * direct_group * (j1 - j0));
                for (std::size_t gi = g0; gi < g1; ++gi) {
                    kernels.hermitian_real_sums(factors_re(gi), factors_im(gi), n, j0, j1,
                                                pass.widened.data(), dense,
                                                sums.data() + (gi - g0) * pass_rows * direct_group);
                }
            }
            for (std::size_t r = 0; r < pass.listed; ++r) {
                meter.add(std::uint64_t{pass.term_count[r]} * (g1 - g0) * direct_group);
                for (std::size_t gi = g0; gi < g1; ++gi) {
                    kernels.sparse_real_sums(
                        factors_re(gi), factors_im(gi), pass.terms.data() + r * pass.terms_capacity,
                        pass.values.data() + 2 * r * pass.terms_capacity, pass.term_count[r],
                        sums.data() + ((gi - g0) * pass_rows + dense + r) * direct_group);
                }
            }
            for (std::size_t b = 0; b < count; ++b) {
                const std::size_t start = (f0 + b) * g.hop;  // < length: the caller bounds rows
                const std::size_t stop = std::min({g.win_len, length - start, g1 * direct_group});
                for (std::size_t i = g0 * direct_group; i < stop; ++i) {
                    const std::size_t gi = i / direct_group - g0;
                    const std::size_t l = i % direct_group;
                    double x = sums[(gi * pass_rows + pass.slot[b]) * direct_group + l];
                    if (std::isnan(x)) {
                        x = complex_real_sum(pass.widened.data() + pass.slot[b] * bins, n, bins,
                                             factors_re(gi + g0), factors_im(gi + g0), l);
                    }
                    out[start + i] += (x / nd) * window[i];
                }
            }
        }
    }
}

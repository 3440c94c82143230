#include "gabor/direct_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gabor/direct_dft_kernels.h"
#include "gabor/frame_transform.h"
#include "gabor/stft_frames.h"

namespace {

// The sums are blocked as a matrix product is, without changing any sum's
// order: a pass takes pass_rows rows, a tile tile_bytes of factors (the
// outputs of tile_groups groups), and the terms run in chunks of
// terms_per_chunk ascending j, each output's running sum kept between chunks.
// A chunk of one group's factors (16 KiB) then stays in the first-level cache
// while the rows of the pass run past it, and a chunk of the pass's rows
// (128 KiB) in the second-level one while the tile's groups do.
constexpr std::size_t pass_rows = 64;
constexpr std::size_t tile_bytes = std::size_t{4} << 20;
constexpr std::size_t terms_per_chunk = 128;

constexpr double factor_bytes = 2.0 * sizeof(double);

std::size_t group_count(std::size_t win_len) {
    return win_len / direct_group + (win_len % direct_group != 0);
}

double group_bytes(std::size_t n) {
    return static_cast<double>(direct_group) * static_cast<double>(n) * factor_bytes;
}

std::size_t default_tile_groups(std::size_t n, std::size_t groups) {
    const auto fitting = static_cast<std::size_t>(static_cast<double>(tile_bytes) / group_bytes(n));
    return std::clamp<std::size_t>(fitting, 1, std::max<std::size_t>(1, groups));
}

// The factors of groups g0 .. g1 - 1, group g at slot g - first.
void fill_groups(direct_inverse_factors& t, std::size_t g0, std::size_t g1, std::size_t first,
                 interrupt_meter& meter) {
    const std::size_t n = t.n;
    for (std::size_t g = g0; g < g1; ++g) {
        meter.add(std::uint64_t{direct_group} * n);
        double* re = t.re.data() + (g - first) * n * direct_group;
        double* im = t.im.data() + (g - first) * n * direct_group;
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t l = 0; l < direct_group; ++l) {
                const std::complex<double> factor = direct_phase_factor(g * direct_group + l, j, n, true);
                re[j * direct_group + l] = factor.real();
                im[j * direct_group + l] = factor.imag();
            }
        }
    }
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
    const double pass = static_cast<double>(pass_rows) *
                        (static_cast<double>(stft_bin_count(g.n_fft)) * sizeof(std::complex<double>) +
                         static_cast<double>(tile * direct_group) * sizeof(double) +
                         static_cast<double>(g.n_fft / 2) *
                             (sizeof(std::uint32_t) + 2.0 * sizeof(double)));
    return factors + pass;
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
    std::vector<std::complex<double>> widened(pass_rows * bins);
    std::vector<double> sums(tile_groups * pass_rows * direct_group);
    const std::size_t sparse_capacity = n / 2;
    std::vector<std::uint32_t> sparse_terms(pass_rows * sparse_capacity);
    std::vector<double> sparse_values(2 * pass_rows * sparse_capacity);
    std::vector<std::size_t> sparse_count(pass_rows);
    std::vector<std::size_t> slot(pass_rows);
    std::vector<bool> is_sparse(pass_rows);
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
        for (std::size_t f0 = 0; f0 < rows; f0 += pass_rows) {
            const std::size_t count = std::min(pass_rows, rows - f0);
            meter.add(std::uint64_t{count} * n);
            // A row with at most half of its terms nonzero (a cluster's masked
            // spectrogram, a row of zeros) is summed from those terms alone;
            // the others side by side. slot[b] is row b's place in `widened`
            // and `sums`, the side-by-side rows first.
            std::size_t dense = 0;
            std::size_t sparse = 0;
            for (std::size_t b = 0; b < count; ++b) {
                const std::complex<float>* row = spectrum + (f0 + b) * bins;
                std::size_t nonzero = 0;
                for (std::size_t k = 0; k < bins; ++k) {
                    const bool zero = row[k].real() == 0.0f && row[k].imag() == 0.0f;
                    nonzero += zero ? 0 : (k >= 1 && k <= n - bins) ? 2 : 1;
                }
                is_sparse[b] = nonzero <= n / 2;
                (is_sparse[b] ? sparse : dense) += 1;
            }
            for (std::size_t b = 0, next_dense = 0, next_sparse = dense; b < count; ++b) {
                slot[b] = is_sparse[b] ? next_sparse++ : next_dense++;
                const std::complex<float>* row = spectrum + (f0 + b) * bins;
                std::complex<double>* wide = widened.data() + slot[b] * bins;
                for (std::size_t k = 0; k < bins; ++k) {
                    wide[k] = {static_cast<double>(row[k].real()), static_cast<double>(row[k].imag())};
                }
                if (!is_sparse[b]) continue;
                // Terms in ascending order, the mirrored ones conjugated.
                const std::size_t s0 = (slot[b] - dense) * sparse_capacity;
                std::size_t length_s = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    const bool mirrored = j >= bins;
                    const std::complex<double> a = wide[mirrored ? n - j : j];
                    if (a.real() == 0.0 && a.imag() == 0.0) continue;
                    sparse_terms[s0 + length_s] = static_cast<std::uint32_t>(j);
                    sparse_values[2 * (s0 + length_s)] = a.real();
                    sparse_values[2 * (s0 + length_s) + 1] = mirrored ? -a.imag() : a.imag();
                    ++length_s;
                }
                sparse_count[slot[b] - dense] = length_s;
            }
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::size_t j0 = 0; j0 < n && dense > 0; j0 += terms_per_chunk) {
                const std::size_t j1 = std::min(n, j0 + terms_per_chunk);
                meter.add(std::uint64_t{dense} * (g1 - g0) * direct_group * (j1 - j0));
                for (std::size_t gi = g0; gi < g1; ++gi) {
                    const std::size_t at = (gi - first) * n * direct_group;
                    kernels.hermitian_real_sums(factors.re.data() + at, factors.im.data() + at, n,
                                                j0, j1, widened.data(), dense,
                                                sums.data() + (gi - g0) * pass_rows * direct_group);
                }
            }
            for (std::size_t r = 0; r < sparse; ++r) {
                meter.add(std::uint64_t{sparse_count[r]} * (g1 - g0) * direct_group);
                for (std::size_t gi = g0; gi < g1; ++gi) {
                    const std::size_t at = (gi - first) * n * direct_group;
                    kernels.sparse_real_sums(
                        factors.re.data() + at, factors.im.data() + at,
                        sparse_terms.data() + r * sparse_capacity,
                        sparse_values.data() + 2 * r * sparse_capacity, sparse_count[r],
                        sums.data() + ((gi - g0) * pass_rows + dense + r) * direct_group);
                }
            }
            for (std::size_t b = 0; b < count; ++b) {
                const std::size_t start = (f0 + b) * g.hop;  // < length: the caller bounds rows
                const std::size_t stop = std::min({g.win_len, length - start, g1 * direct_group});
                for (std::size_t i = g0 * direct_group; i < stop; ++i) {
                    const std::size_t gi = i / direct_group - g0;
                    const std::size_t l = i % direct_group;
                    double x = sums[(gi * pass_rows + slot[b]) * direct_group + l];
                    if (std::isnan(x)) {
                        const std::size_t at = (gi + g0 - first) * n * direct_group;
                        x = complex_real_sum(widened.data() + slot[b] * bins, n, bins,
                                             factors.re.data() + at, factors.im.data() + at, l);
                    }
                    out[start + i] += (x / nd) * window[i];
                }
            }
        }
    }
}

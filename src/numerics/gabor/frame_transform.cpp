#include "gabor/frame_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/interrupt.h"

namespace {

// Largest direct-transform table built, in complex entries (16 MiB).
constexpr std::size_t max_direct_table_entries = std::size_t{1} << 20;

// e^(i theta) with theta = (j * (k * (+-2 pi))) / n: the product is grouped
// this way in every direct path so that tabulated and term-by-term factors
// agree to the last bit.
std::complex<double> direct_phase_factor(std::size_t k, std::size_t j, std::size_t n,
                                         bool inverse) {
    const double p = static_cast<double>(k) * (inverse ? two_pi : -two_pi);
    const double theta = (static_cast<double>(j) * p) / static_cast<double>(n);
    double s = 0.0;
    double c = 0.0;
    ::sincos(theta, &s, &c);
    return {c, s};
}

// The inverse divides each part by n (the radix-2 path multiplies by 1/n).
std::complex<double> scaled_direct_sum(std::complex<double> sum, std::size_t n, bool inverse) {
    if (!inverse) {
        return sum;
    }
    const double nd = static_cast<double>(n);
    return {sum.real() / nd, sum.imag() / nd};
}

}  // namespace

bool is_power_of_two(std::size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

// std::complex<double> products without fast-math follow the full IEC 60559
// rule when a part of the plain product is NaN, so infinite operands stay
// infinite; keep the complex type rather than expanding the products by hand.
void fft_radix2(complex_vector& a, bool inverse) {
    const std::size_t n = a.size();
    if (n > 1) {
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1) {
                j ^= bit;
            }
            j ^= bit;
            if (i < j) {
                std::swap(a[i], a[j]);
            }
        }
        const double sign = inverse ? 1.0 : -1.0;
        for (std::size_t len = 2; len <= n; len <<= 1) {
            double s = 0.0;
            double c = 0.0;
            ::sincos((two_pi / static_cast<double>(len)) * sign, &s, &c);
            const std::complex<double> wlen(c, s);
            const std::size_t half = len / 2;
            for (std::size_t i = 0; i < n; i += len) {
                // The twiddle restarts at 1 in every block and advances by the
                // recurrence; its rounding grows along the block, not the frame.
                std::complex<double> w(1.0, 0.0);
                for (std::size_t j = 0; j < half; ++j) {
                    const std::complex<double> u = a[i + j];
                    const std::complex<double> v = a[i + j + half] * w;
                    a[i + j] = u + v;
                    a[i + j + half] = u - v;
                    w = w * wlen;
                }
            }
        }
    }
    if (inverse && n >= 1) {
        const double scale = 1.0 / static_cast<double>(n);
        for (auto& value : a) {
            value = {value.real() * scale, value.imag() * scale};
        }
    }
}

std::size_t direct_dft_table_entries(std::size_t n, std::size_t count) {
    return n == 0 ? 0 : std::min(count, max_direct_table_entries / n) * n;
}

direct_dft_plan make_direct_dft_plan(std::size_t n, std::size_t count, bool inverse) {
    direct_dft_plan plan{n, count, inverse, {}};
    const std::size_t entries = direct_dft_table_entries(n, count);
    if (entries != 0) {
        plan.table.resize(entries);
        for (std::size_t k = 0; k < entries / n; ++k) {
            for (std::size_t j = 0; j < n; ++j) {
                plan.table[k * n + j] = direct_phase_factor(k, j, n, inverse);
            }
        }
    }
    return plan;
}

void apply_direct_dft(const direct_dft_plan& plan, const complex_vector& in, complex_vector& out) {
    const std::size_t n = plan.n;
    const std::size_t table_rows = n == 0 ? 0 : plan.table.size() / n;
    // Ascending j from 0.0: the order of the sum decides the last bits.
    const auto exact_sum = [&](std::size_t k) {
        const bool tabulated = k < table_rows;
        std::complex<double> sum(0.0, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            sum += in[j] * (tabulated ? plan.table[k * n + j]
                                      : direct_phase_factor(k, j, n, plan.inverse));
        }
        return sum;
    };
    // Four tabulated outputs at a time, each with its own ascending sum, so
    // that four independent chains of additions overlap. The products use the
    // plain formula, which the complex type's product equals unless a part
    // comes out NaN; a NaN would reach the sum, and then that output is
    // summed again with the complex type.
    constexpr std::size_t block = 4;
    std::size_t k = 0;
    // One frame of a long direct transform can run for seconds on its own.
    interrupt_meter meter;
    for (; k + block <= table_rows; k += block) {
        meter.add(block * n);
        double re[block] = {};
        double im[block] = {};
        const std::complex<double>* rows = plan.table.data() + k * n;
        for (std::size_t j = 0; j < n; ++j) {
            const double ar = in[j].real();
            const double ai = in[j].imag();
            for (std::size_t b = 0; b < block; ++b) {
                const double br = rows[b * n + j].real();
                const double bi = rows[b * n + j].imag();
                re[b] += ar * br - ai * bi;
                im[b] += ar * bi + ai * br;
            }
        }
        for (std::size_t b = 0; b < block; ++b) {
            const std::complex<double> sum = std::isnan(re[b]) || std::isnan(im[b])
                                                 ? exact_sum(k + b)
                                                 : std::complex<double>(re[b], im[b]);
            out[k + b] = scaled_direct_sum(sum, n, plan.inverse);
        }
    }
    for (; k < plan.count; ++k) {
        meter.add(n);
        out[k] = scaled_direct_sum(exact_sum(k), n, plan.inverse);
    }
}

frame_transform make_frame_transform(std::size_t n_fft, std::size_t count, bool inverse) {
    if (is_power_of_two(n_fft)) {
        return {true, {}, {}};
    }
    return {false, make_direct_dft_plan(n_fft, count, inverse), complex_vector(count)};
}

std::uint64_t frame_cost(const frame_transform& transform, std::size_t n_fft) {
    if (!transform.radix2) return std::uint64_t{transform.plan.count} * n_fft;
    std::uint64_t stages = 1;
    for (std::size_t len = 2; len <= n_fft; len <<= 1) ++stages;
    return stages * n_fft;
}

const complex_vector& transform_frame(frame_transform& transform, complex_vector& buffer,
                                      bool inverse) {
    if (transform.radix2) {
        fft_radix2(buffer, inverse);
        return buffer;
    }
    apply_direct_dft(transform.plan, buffer, transform.direct_out);
    return transform.direct_out;
}

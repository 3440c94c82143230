#include "gabor/frame_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/interrupt.h"
#include "gabor/direct_dft_kernels.h"
#include "gabor/radix2_kernels.h"

namespace {

// Largest direct-transform table built, in complex entries (16 MiB).
constexpr std::size_t max_direct_table_entries = std::size_t{1} << 20;

// The inverse divides each part by n (the radix-2 path multiplies by 1/n).
std::complex<double> scaled_direct_sum(std::complex<double> sum, std::size_t n, bool inverse) {
    if (!inverse) {
        return sum;
    }
    const double nd = static_cast<double>(n);
    return {sum.real() / nd, sum.imag() / nd};
}

// The root of unity of one radix-2 stage of length len, e^(-+i 2 pi / len):
// one sincos per stage; the stage's other twiddles come from the recurrence
// w = w * root, restarting at 1 in every block.
std::complex<double> stage_root(std::size_t len, bool inverse) {
    const double sign = inverse ? 1.0 : -1.0;
    double s = 0.0;
    double c = 0.0;
    ::sincos((two_pi / static_cast<double>(len)) * sign, &s, &c);
    return {c, s};
}

// The bit-reversal counter of length n: the reversed index of i + 1, given
// j, the reversed index of i.
std::size_t next_reversed(std::size_t j, std::size_t n) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) {
        j ^= bit;
    }
    return j ^ bit;
}

}  // namespace

bool is_power_of_two(std::size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

std::complex<double> direct_phase_factor(std::size_t k, std::size_t j, std::size_t n,
                                         bool inverse) {
    const double p = static_cast<double>(k) * (inverse ? two_pi : -two_pi);
    const double theta = (static_cast<double>(j) * p) / static_cast<double>(n);
    double s = 0.0;
    double c = 0.0;
    ::sincos(theta, &s, &c);
    return {c, s};
}

// std::complex<double> products without fast-math follow the full IEC 60559
// rule when a part of the plain product is NaN, so infinite operands stay
// infinite; keep the complex type rather than expanding the products by hand.
void fft_radix2(complex_vector& a, bool inverse, interrupt_meter& meter) {
    const std::size_t n = a.size();
    if (n > 1) {
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            if ((i & (interrupt_chunk - 1)) == 0) meter.add(interrupt_chunk);
            j = next_reversed(j, n);
            if (i < j) {
                std::swap(a[i], a[j]);
            }
        }
        for (std::size_t len = 2; len <= n; len <<= 1) {
            const std::complex<double> wlen = stage_root(len, inverse);
            const std::size_t half = len / 2;
            for (std::size_t i = 0; i < n; i += len) {
                // The meter is charged per block, and per stretch of a long
                // block: one stage of a huge frame takes a good part of a second.
                if (half <= interrupt_chunk) meter.add(half);
                // The twiddle restarts at 1 in every block and advances by the
                // recurrence; its rounding grows along the block, not the frame.
                std::complex<double> w(1.0, 0.0);
                for (std::size_t j = 0; j < half; ++j) {
                    if (half > interrupt_chunk && (j & (interrupt_chunk - 1)) == 0) {
                        meter.add(interrupt_chunk);
                    }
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
        for_each_chunk(n, 1, meter, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                a[k] = {a[k].real() * scale, a[k].imag() * scale};
            }
        });
    }
}

void fft_radix2(complex_vector& a, bool inverse) {
    interrupt_meter meter;
    fft_radix2(a, inverse, meter);
}

std::size_t direct_dft_table_entries(std::size_t n, std::size_t count) {
    if (n == 0) {
        return 0;
    }
    const std::size_t wanted = count / direct_group + (count % direct_group != 0);
    return std::min(wanted, max_direct_table_entries / (direct_group * n)) * direct_group * n;
}

direct_dft_plan make_direct_dft_plan(std::size_t n, std::size_t count, bool inverse) {
    direct_dft_plan plan{n, count, inverse, 0, {}, {}};
    const std::size_t entries = direct_dft_table_entries(n, count);
    if (entries == 0) {
        return plan;
    }
    plan.groups = entries / (direct_group * n);
    plan.factors_re.resize(entries);
    plan.factors_im.resize(entries);
    // The last group may run past `count`: its extra outputs are summed and
    // never read.
    for (std::size_t g = 0; g < plan.groups; ++g) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t l = 0; l < direct_group; ++l) {
                const std::complex<double> factor =
                    direct_phase_factor(g * direct_group + l, j, n, inverse);
                const std::size_t at = (g * n + j) * direct_group + l;
                plan.factors_re[at] = factor.real();
                plan.factors_im[at] = factor.imag();
            }
        }
    }
    return plan;
}

std::size_t direct_batch(std::size_t n_fft) {
    constexpr std::size_t batch_bytes = 256 * 1024;
    constexpr std::size_t max_batch = 16;
    const std::size_t frame_bytes = std::max<std::size_t>(1, n_fft) * sizeof(std::complex<double>);
    return std::clamp<std::size_t>(batch_bytes / frame_bytes, 1, max_batch);
}

namespace {

// The twiddles of every stage, as the one-frame transform computes them in
// each block, and the bit-reversed position of every input, as its swaps
// leave it (the permutation is an involution, so input i ends at position
// reversed[i] and position i holds input reversed[i]).
radix2_plan make_radix2_plan(std::size_t n, bool inverse) {
    radix2_plan plan;
    plan.twiddle_re.resize(n - 1);
    plan.twiddle_im.resize(n - 1);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wlen = stage_root(len, inverse);
        const std::size_t half = len / 2;
        std::complex<double> w(1.0, 0.0);
        for (std::size_t j = 0; j < half; ++j) {
            plan.twiddle_re[half - 1 + j] = w.real();
            plan.twiddle_im[half - 1 + j] = w.imag();
            w = w * wlen;
        }
    }
    plan.reversed.resize(n);
    plan.reversed[0] = 0;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        j = next_reversed(j, n);
        plan.reversed[i] = static_cast<std::uint32_t>(j);
    }
    plan.kernels = &select_radix2_kernels();
    plan.batch = plan.kernels->batch;
    plan.lanes.resize(2 * plan.batch * n);
    return plan;
}

// Largest twiddle part the proof allows; the recurrence keeps |w| within a
// few units in the last place of 1 over any block that fits 32 bits.
constexpr double lane_twiddle_limit = 1.25;

bool twiddles_bounded(const radix2_plan& plan) {
    for (std::size_t k = 0; k < plan.twiddle_re.size(); ++k) {
        if (!(std::fabs(plan.twiddle_re[k]) <= lane_twiddle_limit &&
              std::fabs(plan.twiddle_im[k]) <= lane_twiddle_limit)) {
            return false;
        }
    }
    return true;
}

}  // namespace

frame_transform make_frame_transform(std::size_t n_fft, std::size_t count, bool inverse) {
    if (is_power_of_two(n_fft)) {
        if (n_fft >= 2 && n_fft <= max_lane_fft) {
            frame_transform transform{n_fft, count, inverse, frame_path::radix2_lanes, {},
                                      make_radix2_plan(n_fft, inverse), 1,
                                      complex_vector(n_fft), {}, {}};
            if (twiddles_bounded(transform.lanes)) {
                return transform;
            }
        }
        return {n_fft, count, inverse, frame_path::radix2, {}, {}, 1, complex_vector(n_fft), {}, {}};
    }
    const std::size_t batch = direct_batch(n_fft);
    return {n_fft, count, inverse, frame_path::direct, make_direct_dft_plan(n_fft, count, inverse),
            {}, batch, complex_vector(batch * n_fft), complex_vector(batch * count),
            std::vector<double>(2 * batch * direct_group)};
}

// A lane may skip the complex type's products when every input part is
// finite with magnitude below L = 2^900 (the kernels' bounded_lanes). Proof:
// the butterflies then meet no infinity and hence no NaN, and the plain
// formula is the complex product whenever neither part of it is NaN. Let M
// bound the parts of every value before a stage, and T = 1.25 the parts of
// every twiddle (checked when the plan is made). A product part
// v.re * w.re - v.im * w.im is at most 2 T M (1 + e)^2 in magnitude with
// e = 2^-53, and u +- v at most (M + 2 T M (1 + e)^2)(1 + e) < 4 M. A length
// of at most 2^31 has at most 31 stages, so every value stays below
// L * 4^31 = 2^962 and every product below 2^964, far from overflow; the
// inverse's final scaling by 1/n only shrinks them.
void radix2_safe_lanes(const frame_transform& transform, std::size_t count, bool* safe) {
    unsigned char ok[radix2_max_batch];
    transform.lanes.kernels->bounded_lanes(transform.lanes.lanes.data(), transform.n_fft, ok);
    for (std::size_t l = 0; l < count; ++l) safe[l] = ok[l] != 0;
}

void transform_lanes(frame_transform& transform) {
    radix2_plan& plan = transform.lanes;
    const radix2_kernels& kernels = *plan.kernels;
    const std::size_t n = transform.n_fft;
    kernels.butterflies(plan.lanes.data(), n, plan.twiddle_re.data(), plan.twiddle_im.data());
    if (transform.inverse) {
        kernels.scale_real(plan.lanes.data(), std::min(transform.count, n),
                           1.0 / static_cast<double>(n));
    }
}

std::uint64_t radix2_cost(std::size_t n_fft) {
    std::uint64_t stages = 1;
    for (std::size_t len = 2; len <= n_fft; len <<= 1) ++stages;
    return stages * n_fft;
}

void transform_direct_batch(frame_transform& transform, std::size_t frames,
                            interrupt_meter& meter) {
    const direct_dft_plan& plan = transform.plan;
    const std::size_t n = plan.n;
    const std::size_t count = plan.count;
    const std::complex<double>* in = transform.frames.data();
    std::complex<double>* out = transform.direct_out.data();
    // Output k of frame f summed with the complex type, ascending j from 0.0:
    // the sums of the outputs no group holds, and of any whose plain-formula
    // sum came out NaN, where the complex product's infinity rule may differ.
    const auto exact_sum = [&](std::size_t f, std::size_t k) {
        const std::complex<double>* a = in + f * n;
        std::complex<double> sum(0.0, 0.0);
        if (k < plan.groups * direct_group) {
            const std::size_t g = k / direct_group;
            const std::size_t l = k % direct_group;
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t at = (g * n + j) * direct_group + l;
                sum += a[j] * std::complex<double>(plan.factors_re[at], plan.factors_im[at]);
            }
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                sum += a[j] * direct_phase_factor(k, j, n, plan.inverse);
            }
        }
        return scaled_direct_sum(sum, n, plan.inverse);
    };
    const direct_dft_kernels& kernels = select_direct_dft_kernels();
    double* re = transform.sums.data();
    double* im = re + transform.batch * direct_group;
    for (std::size_t g = 0; g < plan.groups; ++g) {
        // One group of a long transform can run for a good part of a second.
        meter.add(std::uint64_t{frames} * direct_group * n);
        kernels.group_sums(plan.factors_re.data() + g * n * direct_group,
                           plan.factors_im.data() + g * n * direct_group, n, in, frames, re, im);
        const std::size_t k0 = g * direct_group;
        const std::size_t outputs = std::min(direct_group, count - k0);
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t l = 0; l < outputs; ++l) {
                const double x = re[f * direct_group + l];
                const double y = im[f * direct_group + l];
                out[f * count + k0 + l] = std::isnan(x) || std::isnan(y)
                                              ? exact_sum(f, k0 + l)
                                              : scaled_direct_sum({x, y}, n, plan.inverse);
            }
        }
    }
    for (std::size_t k = plan.groups * direct_group; k < count; ++k) {
        for (std::size_t f = 0; f < frames; ++f) {
            meter.add(n);
            out[f * count + k] = exact_sum(f, k);
        }
    }
}

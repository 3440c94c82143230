#include "gabor/frame_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/interrupt.h"
#include "gabor/radix2_kernels.h"

namespace {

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

std::complex<double> direct_phase_factor(std::size_t k, std::size_t j, std::size_t n,
                                         bool inverse) {
    const double p = static_cast<double>(k) * (inverse ? two_pi : -two_pi);
    const double theta = (static_cast<double>(j) * p) / static_cast<double>(n);
    double s = 0.0;
    double c = 0.0;
    ::sincos(theta, &s, &c);
    return {c, s};
}

bool is_power_of_two(std::size_t n) { return n >= 1 && (n & (n - 1)) == 0; }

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
    if (n_fft >= 2 && n_fft <= max_lane_fft) {
        frame_transform transform{n_fft, count, inverse, frame_path::radix2_lanes,
                                  make_radix2_plan(n_fft, inverse), complex_vector(n_fft)};
        if (twiddles_bounded(transform.lanes)) {
            return transform;
        }
    }
    return {n_fft, count, inverse, frame_path::radix2, {}, complex_vector(n_fft)};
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

#include "gabor/frame_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/interrupt.h"
#include "gabor/direct_dft_kernels.h"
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

double direct_angle(std::size_t k, std::size_t j, std::size_t n, bool inverse) {
    const double p = static_cast<double>(k) * (inverse ? two_pi : -two_pi);
    return (static_cast<double>(j) * p) / static_cast<double>(n);
}

bool same_bits(double a, double b) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

}  // namespace

std::complex<double> direct_phase_factor(std::size_t k, std::size_t j, std::size_t n,
                                         bool inverse) {
    const double theta = direct_angle(k, j, n, inverse);
    double s = 0.0;
    double c = 0.0;
    ::sincos(theta, &s, &c);
    return {c, s};
}

// Two places an angle repeats, whose factors are copied, not computed
// (sincos is a function of the angle's bits alone):
// - entry (r, j), r = 2q, has the angle of (q, 2j): r * two_pi is exactly
//   twice q * two_pi (scaling by two commutes with rounding), so j times it
//   is the same real number as 2j times q * two_pi and rounds alike, and so
//   does its quotient by n. Every entry with r even and 2j < n repeats.
// - entry (r, j), j < r, has the angle of (j, r) where the two products
//   j * (r * two_pi) and r * (j * two_pi) round to one double, as they do
//   for about two thirds of the pairs; the quotients by n are then one.
// Zero angles need no care: an entry of angle -0.0 is copied only from one
// of the same products, so of the same bits.
// Within a row the entries to copy and those to compute are listed first,
// without branches, so that the sincos loop runs without mispredictions.
void fill_direct_factors(std::size_t n, bool inverse, std::size_t first, std::size_t last,
                         factor_layout layout, double* re, double* im, interrupt_meter& meter) {
    constexpr std::size_t group = direct_group;
    const bool by_rows = layout == factor_layout::rows;
    const auto at = [&](std::size_t r, std::size_t j) {
        return by_rows ? (r - first) * n + j : ((r - first) / group * n + j) * group + r % group;
    };
    const double step = inverse ? two_pi : -two_pi;
    std::vector<double> scaled(n);  // j * step, the first product of row j
    for (std::size_t j = 0; j < n; ++j) scaled[j] = static_cast<double>(j) * step;
    std::vector<std::uint32_t> computed(n);
    std::vector<std::uint32_t> copied(n);
    const double nd = static_cast<double>(n);
    for (std::size_t r = first; r < last; ++r) {
        // A sine-cosine pair costs about twenty units.
        meter.add(20 * std::uint64_t{n});
        const double rd = static_cast<double>(r);
        const double p = rd * step;
        std::size_t j = 0;
        if (r > 0 && r % 2 == 0 && r / 2 >= first) {
            for (; 2 * j < n; ++j) {
                re[at(r, j)] = re[at(r / 2, 2 * j)];
                im[at(r, j)] = im[at(r / 2, 2 * j)];
            }
        }
        std::size_t to_compute = 0;
        std::size_t to_copy = 0;
        // Only an entry left of the diagonal can mirror one already filled,
        // and only in a row that is also a column (r < n).
        const std::size_t mirrored_end = r < n ? r : 0;
        for (; j < mirrored_end; ++j) {
            const bool mirrored = j >= first && static_cast<double>(j) * p == rd * scaled[j];
            computed[to_compute] = static_cast<std::uint32_t>(j);
            copied[to_copy] = static_cast<std::uint32_t>(j);
            to_compute += !mirrored;
            to_copy += mirrored;
        }
        for (std::size_t i = 0; i < to_copy; ++i) {
            const std::size_t c = copied[i];
            re[at(r, c)] = re[at(c, r)];
            im[at(r, c)] = im[at(c, r)];
        }
        const auto compute = [&](std::size_t c) {
            double s = 0.0;
            double co = 0.0;
            ::sincos((static_cast<double>(c) * p) / nd, &s, &co);
            re[at(r, c)] = co;
            im[at(r, c)] = s;
        };
        for (std::size_t i = 0; i < to_compute; ++i) compute(computed[i]);
        for (; j < n; ++j) compute(j);
    }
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

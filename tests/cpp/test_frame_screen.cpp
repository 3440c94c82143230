// The screening transform against a direct DFT in long double, on every
// instruction set this CPU runs: every output must lie within the bound the
// transform reports, for lengths that take each kind of pass (radix 4, 2, the
// paired radices 3 and 5, any other prime) and the chirp convolution. A
// butterfly with a wrong sign or constant shows as an error far above the
// bound; a bound that undercounts a pass's roundings shows on the inputs whose
// errors come nearest it.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "check.h"
#include "common/interrupt.h"
#include "common/vector_isa.h"
#include "spectrum/frame_screen.h"

namespace {

constexpr std::size_t element_size = 2 * screen_lanes;

// The largest error over all outputs and lanes, as a share of each lane's bound.
double worst_share(const frame_screen_plan& plan, const std::vector<double>& input) {
    const std::size_t n = plan.n;
    std::vector<double> data = input;
    std::vector<double> work(screen_work_elements(plan) * element_size);
    interrupt_meter meter;
    const double* out = screen_transform(plan, data.data(), work.data(), meter);
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<long double> c(n);
    std::vector<long double> s(n);
    for (std::size_t m = 0; m < n; ++m) {
        c[m] = std::cos(two_pi * static_cast<long double>(m) / static_cast<long double>(n));
        s[m] = -std::sin(two_pi * static_cast<long double>(m) / static_cast<long double>(n));
    }
    double worst = 0.0;
    for (std::size_t l = 0; l < screen_lanes; ++l) {
        double squares = 0.0;
        double magnitudes = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double re = input[t * element_size + l];
            const double im = input[t * element_size + screen_lanes + l];
            squares += re * re + im * im;
            magnitudes += std::hypot(re, im);
        }
        const double bound = screen_output_error(plan, squares, magnitudes, n);
        for (std::size_t k = 0; k < n; ++k) {
            long double re = 0.0L;
            long double im = 0.0L;
            for (std::size_t t = 0, m = 0; t < n; ++t, m = (m + k) % n) {
                const long double a = input[t * element_size + l];
                const long double b = input[t * element_size + screen_lanes + l];
                re += a * c[m] - b * s[m];
                im += a * s[m] + b * c[m];
            }
            const double dr = static_cast<double>(out[k * element_size + l] - re);
            const double di = static_cast<double>(out[k * element_size + screen_lanes + l] - im);
            worst = std::max(worst, std::hypot(dr, di) / bound);
        }
    }
    return worst;
}

// Lane l: noise, a tone at bin l + 1, a constant, alternating signs, one
// spike, and noise of widely different scales, so that the lanes' errors
// come from different passes.
std::vector<double> batch(std::size_t n, std::mt19937_64& random) {
    std::normal_distribution<double> normal;
    std::vector<double> data(n * element_size);
    for (std::size_t t = 0; t < n; ++t) {
        double* at = data.data() + t * element_size;
        for (std::size_t l = 0; l < screen_lanes; ++l) {
            double re = normal(random);
            double im = normal(random);
            if (l == 1 || l == 2) {
                const double angle = 6.283185307179586 * static_cast<double>((l * t) % n) / n;
                re = std::cos(angle);
                im = l == 1 ? std::sin(angle) : 0.0;
            } else if (l == 3) {
                re = 1.0;
                im = -1.0;
            } else if (l == 4) {
                re = t % 2 == 0 ? 1.0 : -1.0;
                im = 0.0;
            } else if (l == 5) {
                re = t == n / 3 ? 3.0 : 0.0;
                im = 0.0;
            } else if (l == 6) {
                re = std::ldexp(re, static_cast<int>(t % 40) - 20);
                im = std::ldexp(im, 20 - static_cast<int>(t % 40));
            }
            at[l] = re;
            at[screen_lanes + l] = im;
        }
    }
    return data;
}

}  // namespace

int main() {
    const vector_kernel_table<frame_screen_kernels> sets{
        {KELVOR_VECTOR_ISAS(KELVOR_ISA_TABLE_ENTRY, frame_screen_kernels)}};
    std::mt19937_64 random(7);
    double worst = 0.0;
    // 4 and 2 only; 3, 5, 15 and their powers; the paired primes from 7 on
    // (7 twice, 11, 13, 97); a prime screened by the chirp convolution; the
    // lengths of real periods.
    for (const std::size_t n : {16, 32, 24, 27, 45, 125, 375, 243, 625, 98, 1100, 52, 776, 211, 168,
                                365, 1000, 1500}) {
        frame_screen_plan plan = make_frame_screen_plan(n);
        const std::vector<double> input = batch(n, random);
        for (std::size_t isa = 0; isa <= isa_index(cpu_vector_isa()); ++isa) {
            plan.kernels = sets[isa];
            const double share = worst_share(plan, input);
            if (!(share <= 1.0)) {
                std::printf("n %zu, %s: error %.3g of the bound\n", n,
                            vector_isa_name(static_cast<vector_isa>(isa)), share);
            }
            CHECK(share <= 1.0);
            worst = std::max(worst, share);
        }
    }
    if (check_failures == 0) {
        std::printf("frame screen: all checks passed (largest error %.3g of its bound)\n", worst);
    }
    return check_failures == 0 ? 0 : 1;
}

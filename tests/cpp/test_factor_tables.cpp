// The direct transform's factor tables against the one-factor routine, bit
// for bit: the table copies the factors whose angles repeat, and a copy from
// the wrong entry, or from one not yet filled, shows here as a differing bit.
#include <cstdio>
#include <cstring>
#include <vector>

#include "check.h"
#include "common/interrupt.h"
#include "gabor/direct_dft_kernels.h"
#include "gabor/frame_transform.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rows first .. last - 1 in either layout, every entry compared.
std::size_t differing(std::size_t n, bool inverse, std::size_t first, std::size_t last,
                      factor_layout layout) {
    constexpr std::size_t group = direct_group;
    const std::size_t groups = (last - first + group - 1) / group;
    std::vector<double> re(groups * group * n, -1.0);
    std::vector<double> im(groups * group * n, -1.0);
    interrupt_meter meter;
    fill_direct_factors(n, inverse, first, last, layout, re.data(), im.data(), meter);
    std::size_t bad = 0;
    for (std::size_t r = first; r < last; ++r) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::complex<double> f = direct_phase_factor(r, j, n, inverse);
            const std::size_t at = layout == factor_layout::rows
                                       ? (r - first) * n + j
                                       : ((r - first) / group * n + j) * group + r % group;
            bad += !same_bits(re[at], f.real()) || !same_bits(im[at], f.imag());
        }
    }
    return bad;
}

}  // namespace

int main() {
    for (const factor_layout layout : {factor_layout::interleaved, factor_layout::rows}) {
        for (const bool inverse : {false, true}) {
            // Tiny lengths (rows past n), odd and even lengths, primes, and
            // the sizes of real periods; tables from row 0 and tiles further on.
            for (const std::size_t n : {1, 2, 3, 4, 5, 6, 7, 9, 12, 97, 100, 365, 1000, 1001, 1500}) {
                CHECK(differing(n, inverse, 0, n / 2 + 1, layout) == 0);
                CHECK(differing(n, inverse, 0, n + 9, layout) == 0);
                CHECK(differing(n, inverse, 8, n + 17, layout) == 0);
                CHECK(differing(n, inverse, 64, 64 + n, layout) == 0);
            }
        }
    }
    if (check_failures == 0) std::printf("factor tables: all checks passed\n");
    return check_failures == 0 ? 0 : 1;
}

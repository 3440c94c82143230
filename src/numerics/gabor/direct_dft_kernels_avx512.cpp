// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/lanes_avx512.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx512 {

using lanes = avx512_lanes;
// Parts side by side in four lanes, whose transposes are cheap (eight would
// need three shuffle stages for every eight terms). The type is this set's
// own: common/lanes_avx2.h is compiled for AVX2 alone.
struct parts_lanes {
    using reg = __m256d;
    static constexpr std::size_t width = 4;
    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg x) { _mm256_storeu_pd(p, x); }
    static reg splat(double x) { return _mm256_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static void transpose(reg* r) {
        const reg t0 = _mm256_unpacklo_pd(r[0], r[1]);
        const reg t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const reg t2 = _mm256_unpacklo_pd(r[2], r[3]);
        const reg t3 = _mm256_unpackhi_pd(r[2], r[3]);
        r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};
// Eight frames: sixteen sums and two factor registers of thirty-two.
constexpr std::size_t frames_per_pass = 8;
// Windowed real frames per pass: twenty-four sums and two factor registers of thirty-two.
constexpr std::size_t window_frames_per_pass = 12;
// The real parts of the inverse: one sum per output instead of two.
// Eight frames: eight sums, two factor registers.
constexpr std::size_t real_frames_per_pass = 8;

}  // namespace direct_dft_avx512

#define KELVOR_ISA_NAMESPACE direct_dft_avx512
#include "gabor/direct_dft_kernels_body.h"

const direct_dft_kernels avx512_direct_dft_kernels{"avx512", direct_dft_avx512::group_sums,
                                                  direct_dft_avx512::real_group_sums,
                                                   direct_dft_avx512::hermitian_real_sums,
                                                   direct_dft_avx512::sparse_real_sums,
                                                 direct_dft_avx512::part_sums};

// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <immintrin.h>

#include <complex>
#include <cstddef>

#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx2 {

struct lanes {
    using reg = __m256d;
    static constexpr std::size_t width = 4;
    // Two frames: eight sums and four factor registers of sixteen.
    static constexpr std::size_t frames = 2;
    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg x) { _mm256_storeu_pd(p, x); }
    static reg splat(double x) { return _mm256_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
};

}  // namespace direct_dft_avx2

#define KELVOR_ISA_NAMESPACE direct_dft_avx2
#include "gabor/direct_dft_kernels_body.h"

const direct_dft_kernels avx2_direct_dft_kernels{"avx2", direct_dft_avx2::group_sums};

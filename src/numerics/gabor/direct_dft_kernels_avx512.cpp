// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <immintrin.h>

#include <complex>
#include <cstddef>

#include "gabor/direct_dft_kernels.h"

namespace direct_dft_avx512 {

struct lanes {
    using reg = __m512d;
    static constexpr std::size_t width = 8;
    // Eight frames: sixteen sums and two factor registers of thirty-two.
    static constexpr std::size_t frames = 8;
    static reg load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, reg x) { _mm512_storeu_pd(p, x); }
    static reg splat(double x) { return _mm512_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
};

}  // namespace direct_dft_avx512

#define KELVOR_ISA_NAMESPACE direct_dft_avx512
#include "gabor/direct_dft_kernels_body.h"

const direct_dft_kernels avx512_direct_dft_kernels{"avx512", direct_dft_avx512::group_sums};

// The baseline kernels (two lanes, SSE2), compiled with the module's flags.
#include <emmintrin.h>

#include <complex>
#include <cstddef>

#include "gabor/direct_dft_kernels.h"

namespace direct_dft_sse2 {

struct lanes {
    using reg = __m128d;
    static constexpr std::size_t width = 2;
    // Frames per pass: a group's sums of one frame already fill the sixteen
    // registers with the factors.
    static constexpr std::size_t frames = 1;
    static reg load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, reg x) { _mm_storeu_pd(p, x); }
    static reg splat(double x) { return _mm_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
};

}  // namespace direct_dft_sse2

#define KELVOR_ISA_NAMESPACE direct_dft_sse2
#include "gabor/direct_dft_kernels_body.h"

const direct_dft_kernels sse2_direct_dft_kernels{"baseline", direct_dft_sse2::group_sums};

// The baseline kernels: SSE2, which every x86-64 processor runs.
#include <emmintrin.h>

#include <cstddef>

#include "ssa/hankel_kernels.h"

namespace hankel_sse2 {

struct lanes {
    using reg = __m128d;
    static constexpr std::size_t width = 2;
    static reg load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, reg x) { _mm_storeu_pd(p, x); }
    static reg splat(double x) { return _mm_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
};

}  // namespace hankel_sse2

#define KELVOR_ISA_NAMESPACE hankel_sse2
#include "ssa/hankel_kernels_body.h"

const hankel_kernels sse2_hankel_kernels{"baseline",
                                         4,
                                         hankel_sse2::times_entry,
                                         hankel_sse2::transposed_entry,
                                         hankel_sse2::materialise,
                                         hankel_sse2::diagonal_means};

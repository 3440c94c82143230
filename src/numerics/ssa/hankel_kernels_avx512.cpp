// The kernels for AVX-512F (eight lanes), compiled with -mavx512f and without FMA.
#include <immintrin.h>

#include <cstddef>

#include "ssa/hankel_kernels.h"

namespace hankel_avx512 {

struct lanes {
    using reg = __m512d;
    static constexpr std::size_t width = 8;
    static reg load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, reg x) { _mm512_storeu_pd(p, x); }
    static reg splat(double x) { return _mm512_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
};

}  // namespace hankel_avx512

#define KELVOR_ISA_NAMESPACE hankel_avx512
#include "ssa/hankel_kernels_body.h"

const hankel_kernels avx512_hankel_kernels{"avx512",
                                           10,
                                           hankel_avx512::times_entry,
                                           hankel_avx512::transposed_entry,
                                           hankel_avx512::materialise,
                                           hankel_avx512::diagonal_means};

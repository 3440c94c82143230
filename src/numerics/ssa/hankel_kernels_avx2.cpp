// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <immintrin.h>

#include <cstddef>

#include "ssa/hankel_kernels.h"

namespace hankel_avx2 {

struct lanes {
    using reg = __m256d;
    static constexpr std::size_t width = 4;
    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg x) { _mm256_storeu_pd(p, x); }
    static reg splat(double x) { return _mm256_set1_pd(x); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
};

}  // namespace hankel_avx2

#define KELVOR_ISA_NAMESPACE hankel_avx2
#include "ssa/hankel_kernels_body.h"

const hankel_kernels avx2_hankel_kernels{"avx2",
                                         8,
                                         hankel_avx2::times_entry,
                                         hankel_avx2::transposed_entry,
                                         hankel_avx2::materialise,
                                         hankel_avx2::diagonal_means};

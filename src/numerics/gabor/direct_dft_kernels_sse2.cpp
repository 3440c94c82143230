// The baseline kernels (two lanes, SSE2), compiled with the module's flags.
#include <complex>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "common/lanes_sse2.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_sse2 {

using lanes = sse2_lanes;
// Frames per pass: a group's sums of one frame already fill the sixteen
// registers with the factors.
constexpr std::size_t frames_per_pass = 1;
// Windowed real frames per pass: one frame's sums and the factors already fill the sixteen registers.
constexpr std::size_t window_frames_per_pass = 1;
// The real parts of the inverse: one sum per output instead of two.
// Two frames: eight sums, the factors read from memory.
constexpr std::size_t real_frames_per_pass = 2;

}  // namespace direct_dft_sse2

#define KELVOR_ISA_NAMESPACE direct_dft_sse2
#include "gabor/direct_dft_kernels_body.h"

namespace direct_dft_sse2 {

// Two slots a register: the ends of both parts' intervals rounded, compared,
// and the settled float or the open marker chosen without branches.
unsigned settle_bin(const settle_batch& batch, const double* zk, const double* zm, double k,
                    float* out_re, float* out_im) {
    constexpr std::size_t half = settle_slots / 2;
    const __m128d kd = _mm_set1_pd(k);
    const __m128d slack = _mm_set1_pd(batch.slack);
    const __m128d rel = _mm_set1_pd(batch.rounding);
    const __m128d zero = _mm_setzero_pd();
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d halve = _mm_set1_pd(0.5);
    const __m128 open = _mm_set1_ps(batch.open);
    const auto settle = [&](__m128d v, __m128d e, __m128d e_ok, float* out) {
        const __m128d margin = _mm_add_pd(e, _mm_mul_pd(rel, _mm_and_pd(v, magnitude)));
        const __m128d lo = _mm_sub_pd(v, margin);
        const __m128d hi = _mm_add_pd(v, margin);
        const __m128d away = _mm_or_pd(_mm_cmpgt_pd(lo, zero), _mm_cmplt_pd(hi, zero));
        const __m128 flo = _mm_cvtpd_ps(lo);
        const __m128 same = _mm_cmpeq_ps(flo, _mm_cvtpd_ps(hi));
        // The two 64-bit masks narrowed to 32 bits, beside `same`.
        const __m128 ok64 = _mm_castpd_ps(_mm_and_pd(away, e_ok));
        const __m128 ok = _mm_and_ps(same, _mm_shuffle_ps(ok64, ok64, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 chosen = _mm_or_ps(_mm_and_ps(ok, flo), _mm_andnot_ps(ok, open));
        _mm_storel_pi(reinterpret_cast<__m64*>(out), chosen);
        return static_cast<unsigned>(_mm_movemask_ps(ok) & 3);
    };
    unsigned settled = 0;
    for (std::size_t b = 0; b < settle_slots; b += 2) {
        const __m128d re = _mm_mul_pd(_mm_add_pd(_mm_loadu_pd(zk + b), _mm_loadu_pd(zm + b)), halve);
        const __m128d im =
            b < half ? _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(zk + half + b), _mm_loadu_pd(zm + half + b)),
                                  halve)
                     : _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(zm + b - half), _mm_loadu_pd(zk + b - half)),
                                  halve);
        const __m128d e = _mm_mul_pd(
            _mm_add_pd(_mm_loadu_pd(batch.base + b), _mm_mul_pd(_mm_loadu_pd(batch.slope + b), kd)),
            slack);
        const __m128d e_ok = _mm_cmpge_pd(e, zero);
        settled |= (settle(re, e, e_ok, out_re + b) & settle(im, e, e_ok, out_im + b)) << b;
    }
    return settled;
}

}  // namespace direct_dft_sse2

const direct_dft_kernels sse2_direct_dft_kernels{"baseline", direct_dft_sse2::group_sums,
                                                  direct_dft_sse2::real_group_sums,
                                                 direct_dft_sse2::hermitian_real_sums,
                                                 direct_dft_sse2::sparse_real_sums,
                                                 direct_dft_sse2::part_sums<sse2_lanes>,
                                                 direct_dft_sse2::settle_bin};

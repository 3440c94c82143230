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

// The lanes with what settling a bin needs (settle_bin_by): two slots a register.
struct settle_lanes : lanes {
    static reg magnitude(reg v) {
        return _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff)));
    }
    static reg away_from_zero(reg lo, reg hi) {
        return _mm_or_pd(_mm_cmpgt_pd(lo, _mm_setzero_pd()), _mm_cmplt_pd(hi, _mm_setzero_pd()));
    }
    static reg nonnegative(reg e) { return _mm_cmpge_pd(e, _mm_setzero_pd()); }
    static reg both(reg a, reg b) { return _mm_and_pd(a, b); }
    // lo and hi rounded to float; where they agree and `ok` holds, the float,
    // else `open`, stored for both slots; bit i set where slot i settled.
    static unsigned settled_floats(reg lo, reg hi, reg ok, float open, float* out) {
        const __m128 flo = _mm_cvtpd_ps(lo);
        const __m128 same = _mm_cmpeq_ps(flo, _mm_cvtpd_ps(hi));
        // The two 64-bit masks narrowed to 32 bits, beside `same`.
        const __m128 ok64 = _mm_castpd_ps(ok);
        const __m128 settled = _mm_and_ps(same, _mm_shuffle_ps(ok64, ok64, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 chosen =
            _mm_or_ps(_mm_and_ps(settled, flo), _mm_andnot_ps(settled, _mm_set1_ps(open)));
        _mm_storel_pi(reinterpret_cast<__m64*>(out), chosen);
        return static_cast<unsigned>(_mm_movemask_ps(settled) & 3);
    }
};

}  // namespace direct_dft_sse2

#define KELVOR_ISA_NAMESPACE direct_dft_sse2
#include "gabor/direct_dft_kernels_body.h"

namespace direct_dft_sse2 {

unsigned settle_bin(const settle_batch& batch, const double* zk, const double* zm, double k,
                    float* out_re, float* out_im) {
    return settle_bin_by<settle_lanes>(batch, zk, zm, k, out_re, out_im);
}

}  // namespace direct_dft_sse2

const direct_dft_kernels sse2_direct_dft_kernels{"baseline", direct_dft_sse2::group_sums,
                                                  direct_dft_sse2::real_group_sums,
                                                 direct_dft_sse2::hermitian_real_sums,
                                                 direct_dft_sse2::sparse_real_sums,
                                                 direct_dft_sse2::part_sums<sse2_lanes>,
                                                 direct_dft_sse2::settle_bin};

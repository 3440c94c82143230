// The baseline kernels (two lanes, SSE2), compiled with the module's flags.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "common/lanes_sse2.h"
#include "gabor/direct_dft_kernels.h"

namespace direct_dft_sse2 {

using lanes = sse2_lanes;
using parts_lanes = sse2_lanes;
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

const direct_dft_kernels sse2_direct_dft_kernels{"baseline", direct_dft_sse2::group_sums,
                                                  direct_dft_sse2::real_group_sums,
                                                 direct_dft_sse2::hermitian_real_sums,
                                                 direct_dft_sse2::sparse_real_sums,
                                                 direct_dft_sse2::part_sums};

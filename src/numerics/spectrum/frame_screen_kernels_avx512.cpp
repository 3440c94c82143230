// The kernels for AVX-512 (eight lanes), compiled with -mavx512f and without FMA.
#include <cstddef>

#include "common/lanes_avx512.h"
#include "spectrum/frame_screen_kernels.h"

namespace frame_screen_avx512 {

using lanes = avx512_lanes;

}  // namespace frame_screen_avx512

#define KELVOR_ISA_NAMESPACE frame_screen_avx512
#include "spectrum/frame_screen_kernels_body.h"

const frame_screen_kernels avx512_frame_screen_kernels{"avx512", frame_screen_avx512::pass};

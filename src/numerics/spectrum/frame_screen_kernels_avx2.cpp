// The kernels for AVX2 (four lanes), compiled with -mavx2 and without FMA.
#include <cstddef>

#include "common/lanes_avx2.h"
#include "spectrum/frame_screen_kernels.h"

namespace frame_screen_avx2 {

using lanes = avx2_lanes;

}  // namespace frame_screen_avx2

#define KELVOR_ISA_NAMESPACE frame_screen_avx2
#include "spectrum/frame_screen_kernels_body.h"

const frame_screen_kernels avx2_frame_screen_kernels{"avx2", frame_screen_avx2::pass};

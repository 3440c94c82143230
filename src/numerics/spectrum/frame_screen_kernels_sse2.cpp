// The baseline kernels (two lanes, SSE2), compiled with the module's flags.
#include <cstddef>

#include "common/lanes_sse2.h"
#include "spectrum/frame_screen_kernels.h"

namespace frame_screen_sse2 {

using lanes = sse2_lanes;

}  // namespace frame_screen_sse2

#define KELVOR_ISA_NAMESPACE frame_screen_sse2
#include "spectrum/frame_screen_kernels_body.h"

const frame_screen_kernels sse2_frame_screen_kernels{"baseline", frame_screen_sse2::pass};

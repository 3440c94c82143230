// The baseline kernels: SSE2, which every x86-64 processor runs.
#include <cstddef>

#include "common/lanes_sse2.h"
#include "ssa/hankel_kernels.h"

namespace hankel_sse2 {

using lanes = sse2_lanes;

}  // namespace hankel_sse2

#define KELVOR_ISA_NAMESPACE hankel_sse2
#include "ssa/hankel_kernels_body.h"

// Entries follow the member order of hankel_kernels. The two product kernels have the same
// signature, so swapping them would still compile. Here a stored matrix pays off from 4 deflations
// on.
const hankel_kernels sse2_hankel_kernels{"baseline",
                                         4,
                                         hankel_sse2::times_entry,
                                         hankel_sse2::transposed_entry,
                                         hankel_sse2::materialise,
                                         hankel_sse2::diagonal_means};

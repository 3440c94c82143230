// Which Hankel kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "ssa/hankel_kernels.h"

const hankel_kernels& select_hankel_kernels() {
    return selected_kernels(sse2_hankel_kernels, avx2_hankel_kernels, avx512_hankel_kernels);
}

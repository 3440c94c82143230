// Which Hankel kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "ssa/hankel_kernels.h"

const hankel_kernels& select_hankel_kernels() {
    switch (selected_vector_isa()) {
        case vector_isa::avx512:
            return avx512_hankel_kernels;
        case vector_isa::avx2:
            return avx2_hankel_kernels;
        case vector_isa::baseline:
            break;
    }
    return sse2_hankel_kernels;
}

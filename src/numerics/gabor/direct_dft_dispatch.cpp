// Which direct-transform kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "gabor/direct_dft_kernels.h"

const direct_dft_kernels& select_direct_dft_kernels() {
    return KELVOR_SELECTED_KERNELS(direct_dft_kernels);
}

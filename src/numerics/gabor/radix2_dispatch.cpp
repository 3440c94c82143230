// Which radix-2 batch kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "gabor/radix2_kernels.h"

const radix2_kernels& select_radix2_kernels() {
    return KELVOR_SELECTED_KERNELS(radix2_kernels);
}

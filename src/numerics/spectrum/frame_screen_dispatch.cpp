// Which screening-transform kernels a call uses (common/vector_isa.h).
#include "common/vector_isa.h"
#include "spectrum/frame_screen_kernels.h"

const frame_screen_kernels& select_frame_screen_kernels() {
    return KELVOR_SELECTED_KERNELS(frame_screen_kernels);
}

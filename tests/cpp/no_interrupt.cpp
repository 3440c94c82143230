// The C++ tests run without an interpreter: nothing can be pending.
#include "common/interrupt.h"

void poll_interrupt() {}

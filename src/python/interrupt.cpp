// The binding side of poll_interrupt(): the numerics call it between chunks of
// work, always with the interpreter lock held (it is never released).
#include "common/interrupt.h"

#include "python/binding.h"

void poll_interrupt() {
    // A handler that raised leaves its exception set; error_already_set takes
    // it over and pybind11 restores it when the call unwinds to Python.
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

#pragma once

// Throws std::bad_alloc (MemoryError in Python) when `bytes` exceed the
// machine's physical memory plus swap. A call checks its whole need before it
// allocates: separate buffers that each fit may together not, and once
// value-initialised vectors touch their pages the process can only be killed,
// not refused. `bytes` is a double so that no size product can overflow.
void require_memory(double bytes);

#pragma once

// Throws std::bad_alloc (MemoryError in Python) when `bytes` exceed what this
// process can still obtain, less a safety margin (see available_memory_bytes).
// A call checks its whole need before it allocates: separate buffers that each
// fit may together not, and once value-initialised vectors touch their pages
// the process can only be killed by the kernel's OOM killer, not refused.
// `bytes` is a double so that no size product can overflow.
void require_memory(double bytes);

// The least of: MemAvailable (/proc/meminfo); for the memory cgroup of this
// process and each of its ancestors, limit less the usage that cannot be
// reclaimed (v2 memory.max - memory.current + inactive_file, v1
// limit_in_bytes - usage_in_bytes + total_inactive_file); and RLIMIT_AS less
// the address space already mapped (/proc/self/statm). A quantity that cannot
// be read does not constrain; when none can, the result is +infinity.
double available_memory_bytes();

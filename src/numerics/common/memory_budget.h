#pragma once

#include <new>
#include <string>
#include <utility>

// A request refused before any of it was allocated. It is a std::bad_alloc,
// so Python sees MemoryError, with a message that names the function and the
// two sizes instead of "std::bad_alloc".
class memory_refusal : public std::bad_alloc {
public:
    explicit memory_refusal(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws memory_refusal (MemoryError in Python) when `bytes` exceed what this
// process can still obtain, less a safety margin (see available_memory_bytes).
// A call checks its whole need once, before its first large allocation:
// separate buffers that each fit may together not, and once value-initialised
// vectors touch their pages the process can only be killed by the kernel's
// OOM killer, not refused. Requests under 16 MiB are left to the allocator.
// `bytes` is a double so that no size product can overflow; `function` is
// the Python name the message starts with.
void require_memory(const char* function, double bytes);

// Whether require_memory(bytes) would pass: for work that has a slower way
// which needs less memory, rather than a refusal.
bool memory_fits(double bytes);

// The least of: MemAvailable (/proc/meminfo); for the memory cgroup of this
// process and each of its ancestors, limit less the usage that cannot be
// reclaimed (v2 memory.max - memory.current + inactive_file, v1
// limit_in_bytes - usage_in_bytes + total_inactive_file); and RLIMIT_AS less
// the address space already mapped (/proc/self/statm). A quantity that cannot
// be read does not constrain; when none can, the result is +infinity.
double available_memory_bytes();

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

// Whether a buffer of `bytes` that only buys speed (the work has a slower way
// to the same result without it) may be allocated: it must fit in half of
// what is available once the margin and `reserved_bytes`, what the call has
// still to allocate for its result, are set aside. Memory that other
// processes may claim during a long call is not promised to a shortcut.
// Buffers under 16 MiB are left to the allocator, as in require_memory.
bool speed_buffer_fits(double bytes, double reserved_bytes);

// The least of: MemAvailable (/proc/meminfo); for the memory cgroup of this
// process and each of its ancestors, limit less the usage that cannot be
// reclaimed (v2 memory.max - memory.current + inactive_file, v1
// limit_in_bytes - usage_in_bytes + total_inactive_file); and RLIMIT_AS less
// the address space already mapped (/proc/self/statm). A quantity that cannot
// be read does not constrain; when none can, the result is +infinity.
// The environment variable KELVOR_NATIVE_MEMORY_LIMIT, read on every call,
// adds one more: its value less this process's resident memory (VmRSS). It
// takes a number of bytes, optionally with a decimal fraction and a binary
// unit (K, M, G or T in either case, optionally followed by "iB" or "B":
// "1.5G", "512MiB", "2gb" are all powers of 1024);
// unset or empty means no such cap, anything else throws
// std::invalid_argument.
double available_memory_bytes();

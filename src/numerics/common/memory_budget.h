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

// Throws memory_refusal (MemoryError in Python) when `bytes` exceed the room
// this process has left, less a safety margin of 1/16 of it (at least 32
// MiB). A call checks its whole need once, before its first large allocation:
// separate buffers that each fit may together not, and once value-initialised
// vectors touch their pages the process can only be killed by the kernel's
// OOM killer, not refused. Requests under 16 MiB are left to the allocator.
// `bytes` is a double so that no size product can overflow; `function` is
// the Python name the message starts with.
//
// The room is the least of: MemAvailable (/proc/meminfo); for the memory
// cgroup of this process and each of its ancestors, limit less the usage that
// cannot be reclaimed (v2 memory.max - memory.current + inactive_file, v1
// limit_in_bytes - usage_in_bytes + total_inactive_file); RLIMIT_AS less the
// address space already mapped; and the cap below less this process's
// resident memory (both from /proc/self/statm). A quantity that cannot be read
// does not constrain. A cgroup's memory.stat is read only when the request
// does not fit under its limit less usage alone.
//
// The environment variable KELVOR_NATIVE_MEMORY_LIMIT is the cap, read and
// parsed on every call, whatever the size of the request: digits with at most
// one decimal point, then optionally K, M, G or T (powers of 1024), alone or
// followed by B or iB, or a bare B; letters in either case, no spaces ("2G",
// "1.5GiB", "512mb", "1073741824b"). Unset or empty means no cap; anything
// else, or a value that is not positive, throws std::invalid_argument.
void require_memory(const char* function, double bytes);

// Whether a buffer of `bytes` that only buys speed (the work has a slower way
// to the same result without it) may be allocated: it must fit in half of
// the room of require_memory once the margin and `reserved_bytes`, what the
// call has still to allocate for its result, are set aside. Memory that other
// processes may claim during a long call is not promised to a shortcut.
// Buffers under 16 MiB are left to the allocator, as in require_memory; the
// cap is parsed all the same.
bool speed_buffer_fits(double bytes, double reserved_bytes);

/*
 * Compares a request with the machine's total RAM and swap, not with what is free at the moment.
 */
#include "common/memory_budget.h"

#include <new>

#include <sys/sysinfo.h>

void require_memory(double bytes) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) {
        return;  // limit unknown: leave the decision to the allocator
    }
    // The totals are counted in units of mem_unit bytes.
    const double unit = static_cast<double>(info.mem_unit);
    const double capacity =
        (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) * unit;
    if (bytes > capacity) {
        throw std::bad_alloc();
    }
}

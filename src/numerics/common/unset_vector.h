// A std::vector whose resize(n) leaves new elements of trivial types unset.
//
// For work buffers whose every element is written before it is read: the
// zero fill of std::vector would be one more pass over memory, and on fresh
// pages it is where the page faults would fall. resize(n, value) still fills.
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
struct unset_allocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = unset_allocator<U>;
    };
    unset_allocator() noexcept = default;
    template <class U>
    unset_allocator(const unset_allocator<U>&) noexcept {}

    // Buffers of 2 MiB and more take transparent huge pages where the system
    // offers them on request: a fresh 4 KiB page costs a fault on first
    // write, and a large work buffer's faults were a tenth of a call.
    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < huge_buffer_bytes) return std::allocator<T>::allocate(count);
        void* p = nullptr;
        if (posix_memalign(&p, huge_page_bytes, bytes) != 0) throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);  // advice only: its failure changes nothing
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t count) noexcept {
        if (count * sizeof(T) < huge_buffer_bytes) {
            std::allocator<T>::deallocate(p, count);
        } else {
            std::free(p);
        }
    }
    static constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
    static constexpr std::size_t huge_buffer_bytes = std::size_t{2} << 20;

    // Value-initialisation (resize(n), emplace_back()) becomes default
    // initialisation, which for a double writes nothing.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const unset_allocator<T>&, const unset_allocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const unset_allocator<T>&, const unset_allocator<U>&) noexcept {
    return false;
}

template <class T>
using unset_vector = std::vector<T, unset_allocator<T>>;

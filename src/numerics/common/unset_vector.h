// A std::vector whose resize(n) leaves new elements of trivial types unset.
//
// For work buffers whose every element is written before it is read: the
// zero fill of std::vector would be one more pass over memory, and on fresh
// pages it is where the page faults would fall. resize(n, value) still fills.
#pragma once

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

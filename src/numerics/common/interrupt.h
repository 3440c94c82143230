// Lets long loops honour Ctrl-C while the interpreter lock stays held.
//
// poll_interrupt() runs the interpreter's pending signal handlers. When one
// raises (KeyboardInterrupt for Ctrl-C) it throws, the call unwinds through
// the destructors of its vectors and Python handles, and the caller sees that
// exception with no partial result. The library leaves it undefined, so it
// stays free of Python: the module links the binding layer's definition, the
// C++ tests one that never throws or one that throws at a chosen poll (the
// seam targets kelvor_interrupt_* in CMakeLists.txt).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

void poll_interrupt();

// Counts work done by a loop and polls once per `interval` units. A unit is
// about one multiply-add (a sine-cosine pair counts as one and costs ~20):
// 2^20 units run for a millisecond or a few tens of them, so the latency stays
// well under a quarter of a second while the poll itself, a few nanoseconds,
// costs nothing measurable. Loops with coarse steps call add() per step;
// functions that may be handed one huge step keep a meter of their own.
class interrupt_meter {
public:
    void add(std::uint64_t units) {
        pending_ += units;
        if (pending_ >= interval) {
            pending_ = 0;
            poll_interrupt();
        }
    }

private:
    static constexpr std::uint64_t interval = std::uint64_t{1} << 20;
    std::uint64_t pending_ = 0;
};

// Elements per chunk of the helpers below: small enough that a chunk takes
// microseconds, large enough that the loop around it costs nothing.
inline constexpr std::size_t interrupt_chunk = std::size_t{1} << 16;

// body(begin, end) over [0, count) in consecutive chunks, in order, with the
// meter charged `units_per_element` per element between them. A loop that
// runs over a series once per call is cut this way; the chunks change no
// order of operations. Always inlined, with the body: the loop's running
// sums and counters must stay in registers, as in the loop without chunks.
template <class Body>
[[gnu::always_inline]] inline void for_each_chunk(std::size_t count,
                                                  std::uint64_t units_per_element,
                                                  interrupt_meter& meter, Body body) {
    for (std::size_t begin = 0; begin < count; begin += interrupt_chunk) {
        const std::size_t end = std::min(count, begin + interrupt_chunk);
        meter.add(units_per_element * (end - begin));
        body(begin, end);
    }
}

// `count` copies of `value`, written in chunks with a poll between them:
// filling (and first touching) a gigabyte takes longer than a Ctrl-C should wait.
template <class T, class Allocator = std::allocator<T>>
std::vector<T, Allocator> filled_vector(std::size_t count, const T& value, interrupt_meter& meter) {
    std::vector<T, Allocator> v;
    v.reserve(count);
    for_each_chunk(count, 1, meter, [&](std::size_t, std::size_t end) { v.resize(end, value); });
    return v;
}

// Lets long loops honour Ctrl-C while the interpreter lock stays held.
//
// poll_interrupt() runs the interpreter's pending signal handlers. When one
// raises (KeyboardInterrupt for Ctrl-C) it throws, the call unwinds through
// the destructors of its vectors and Python handles, and the caller sees that
// exception with no partial result. The binding layer defines it; the C++
// tests link a definition that does nothing, so the numerics library itself
// stays free of Python.
#pragma once

#include <cstdint>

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

/*
 * Counts polls and throws once, when the armed number is reached.
 */
#include "throwing_interrupt.h"

#include "common/interrupt.h"

namespace {

std::uint64_t polls = 0;
std::uint64_t throw_at = 0;

}  // namespace

void arm_interrupt(std::uint64_t at) {
    polls = 0;
    throw_at = at;
}

std::uint64_t polls_seen() { return polls; }

void poll_interrupt() {
    ++polls;
    // Incrementing first keeps 0 from matching; equality lets later polls pass.
    if (polls == throw_at) {
        throw test_interrupt();
    }
}

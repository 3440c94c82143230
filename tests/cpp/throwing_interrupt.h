// The C++ tests' interrupt seam that throws: poll_interrupt() counts its
// calls and throws test_interrupt at the one a test has armed, as Ctrl-C
// does in the module. A test program is single-threaded, so the count is a
// plain global of this seam alone.
#pragma once

#include <cstdint>
#include <exception>

struct test_interrupt : std::exception {
    const char* what() const noexcept override { return "test interrupt"; }
};

// Restarts the count; poll number `at` (from 1) throws, 0 means none does.
void arm_interrupt(std::uint64_t at);

// Polls since the last arm_interrupt.
std::uint64_t polls_seen();

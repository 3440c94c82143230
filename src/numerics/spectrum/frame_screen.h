// The DFT of a batch of frames of any length n with a rigorous bound on its
// error, for callers that must return the direct sums' bits and use the
// transform to find the outputs whose stored rounding it already decides.
// Frames run side by side in vector lanes (frame_screen_kernels.h), by
// self-sorting mixed-radix passes: radix 4 while 4 divides n, then 2, then
// each odd prime factor.
#pragma once

#include <cstddef>
#include <vector>

#include "common/interrupt.h"
#include "spectrum/frame_screen_kernels.h"

// Moves, never copies: its passes point into its own tables.
struct frame_screen_plan {
    frame_screen_plan() = default;
    frame_screen_plan(frame_screen_plan&&) = default;
    frame_screen_plan& operator=(frame_screen_plan&&) = default;
    frame_screen_plan(const frame_screen_plan&) = delete;
    frame_screen_plan& operator=(const frame_screen_plan&) = delete;

    std::size_t n = 0;
    std::vector<screen_pass> passes;
    // Every pass's twiddles and constants; the passes point into it.
    std::vector<double> tables;
    const frame_screen_kernels* kernels = nullptr;
    // For every lane, |computed output - exact DFT output| <= growth *
    // sqrt(n * sum |z_t|^2) over its inputs z, at every output (see the .cpp).
    double growth = 0.0;
};

// The radices of the plan for n (n >= 2), in pass order.
std::vector<std::size_t> screen_radices(std::size_t n);

// Whether screening a length-n frame costs well below summing its outputs
// directly: its passes cost about n * (sum of radices) products, the direct
// sums n^2 / 2.
bool screen_pays(std::size_t n);

frame_screen_plan make_frame_screen_plan(std::size_t n);

// Transforms every lane of `data` (n elements, element t at t * 2 *
// screen_lanes) in place; `work` holds as many elements. Charges the meter
// per pass.
void screen_transform(const frame_screen_plan& plan, double* data, double* work,
                      interrupt_meter& meter);

// The bound on every output of a lane whose inputs' squared magnitudes sum
// (as measured, over `terms` values) to `sum_squares`.
double screen_output_error(const frame_screen_plan& plan, double sum_squares, std::size_t terms);

// Bytes of the plan's tables and of the two batch buffers for length n.
double frame_screen_bytes(std::size_t n);

// The DFT of a batch of frames of any length n with a rigorous bound on its
// error, for callers that must return the direct sums' bits and use the
// transform to find the outputs whose stored rounding it already decides.
// Frames run side by side in vector lanes (frame_screen_kernels.h), by
// self-sorting mixed-radix passes (radix 4 while 4 divides the length, then
// 2, then each odd prime factor) over n itself, or, when n has a large prime
// factor, over the power-of-two length of Bluestein's chirp convolution.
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
    // The passes' length: n, or the convolution's power of two m >= 2n - 1.
    std::size_t length = 0;
    std::vector<screen_pass> passes;
    // Every pass's twiddles and constants, and the scratch the largest odd
    // radix needs; the passes point into them.
    std::vector<double> tables;
    std::vector<double> scratch;
    const frame_screen_kernels* kernels = nullptr;
    // The passes' growth: their output is within growth * ||F v||_2 of F v.
    double growth = 0.0;
    // The convolution only: the chirp c[t] = e^(-i pi t^2 / n), t < n, and
    // the transform of the filter conj(c), (re, im) pairs, and the largest
    // part of the latter's modulus as computed.
    std::vector<double> chirp;
    std::vector<double> filter;
    double filter_peak = 0.0;
};

// Whether screening a length-n frame costs less than summing its outputs
// directly (n^2 products).
bool screen_pays(std::size_t n);

frame_screen_plan make_frame_screen_plan(std::size_t n);

// Elements of the work buffer screen_transform needs beside `data`.
std::size_t screen_work_elements(const frame_screen_plan& plan);

// Transforms every lane of `data` (n elements, element t at t * 2 *
// screen_lanes), through `work`, and returns where the result lies: `data`
// or `work`, in the same layout (`data` is overwritten either way). Charges
// the meter per pass.
const double* screen_transform(const frame_screen_plan& plan, double* data, double* work,
                               interrupt_meter& meter);

// The bound on every output of a lane whose inputs z have, as measured over
// `terms` values, sum |z_t|^2 = sum_squares and sum |z_t| <= sum_magnitudes.
double screen_output_error(const frame_screen_plan& plan, double sum_squares,
                           double sum_magnitudes, std::size_t terms);

// Bytes of the plan's tables and of the batch and work buffers for length n.
double frame_screen_bytes(std::size_t n);

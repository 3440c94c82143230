// Complex DFT of one frame: X[k] = sum_j a[j] e^(-i 2 pi k j / n) forward,
// unnormalised; the inverse uses e^(+i 2 pi k j / n) and scales by 1/n, so a
// forward transform followed by an inverse one returns the input.
// The two transforms and the rule that picks between them: powers of two go
// through an in-place radix-2 transform, every other length (0 included)
// through the direct O(n^2) sum. The frame walks of stft_frames call only
// make_frame_transform, frame_cost and transform_frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/constants.h"

// n >= 1 and n & (n - 1) == 0.
bool is_power_of_two(std::size_t n);

// In place; the length must be 0, 1 or a power of two (not checked).
void fft_radix2(complex_vector& a, bool inverse);

// The first `count` outputs of the direct transform of a length-n frame, for
// loops that transform many frames of one length. The phase factors of as many
// leading outputs as fit a 2^20-entry (16 MiB) table are computed once; later
// outputs evaluate theirs term by term, to the same bits.
struct direct_dft_plan {
    std::size_t n = 0;
    std::size_t count = 0;
    bool inverse = false;
    complex_vector table;  // rows of n factors for outputs 0, 1, ..., or empty
};

// Entries of the table such a plan holds: n times the number of leading
// outputs whose rows fit the limit.
std::size_t direct_dft_table_entries(std::size_t n, std::size_t count);

direct_dft_plan make_direct_dft_plan(std::size_t n, std::size_t count, bool inverse);

// out[k] for k < plan.count; in holds plan.n values, out at least plan.count.
void apply_direct_dft(const direct_dft_plan& plan, const complex_vector& in, complex_vector& out);

// Transforms one frame buffer after another, reusing its storage. Powers of
// two run radix-2 in place; other lengths compute only the `count` outputs
// the caller reads, into `direct_out`, with the values of the full direct sum.
struct frame_transform {
    bool radix2;
    direct_dft_plan plan;
    complex_vector direct_out;
};

frame_transform make_frame_transform(std::size_t n_fft, std::size_t count, bool inverse);

// Work units of one frame, for the interrupt meter: n log n butterflies, or
// `count` direct sums of n_fft terms.
std::uint64_t frame_cost(const frame_transform& transform, std::size_t n_fft);

// The transformed frame: `buffer` itself after the radix-2 transform, or the
// plan's `count` outputs in transform.direct_out. `buffer` holds n_fft values.
const complex_vector& transform_frame(frame_transform& transform, complex_vector& buffer,
                                      bool inverse);

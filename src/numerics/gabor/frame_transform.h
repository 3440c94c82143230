// Complex DFT of one frame: X[k] = sum_j a[j] e^(-i 2 pi k j / n) forward,
// unnormalised; the inverse uses e^(+i 2 pi k j / n) and scales by 1/n, so a
// forward transform followed by an inverse one returns the input.
// The two transforms and the rule that picks between them: powers of two go
// through an in-place radix-2 transform, every other length (0 included)
// through the direct O(n^2) sum. The frame walks of stft_frames call only
// make_frame_transform and transform_frames.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/constants.h"
#include "common/interrupt.h"

// n >= 1 and n & (n - 1) == 0.
bool is_power_of_two(std::size_t n);

// In place; the length must be 0, 1 or a power of two (not checked).
void fft_radix2(complex_vector& a, bool inverse);

// The first `count` outputs of the direct transform of a length-n frame, for
// loops that transform many frames of one length. The phase factors of as many
// leading groups of direct_group outputs as fit a 2^20-entry (16 MiB) table
// are computed once, group after group (direct_dft_kernels.h); later outputs
// evaluate theirs term by term, to the same bits.
struct direct_dft_plan {
    std::size_t n = 0;
    std::size_t count = 0;
    bool inverse = false;
    std::size_t groups = 0;           // tabulated groups
    std::vector<double> factors_re;   // group g, term j, output l at (g * n + j) * direct_group + l
    std::vector<double> factors_im;
};

// Complex entries of the table such a plan holds.
std::size_t direct_dft_table_entries(std::size_t n, std::size_t count);

direct_dft_plan make_direct_dft_plan(std::size_t n, std::size_t count, bool inverse);

// Transforms frames through the radix-2 transform in place, one at a time, or
// through the direct sums, which compute only the `count` outputs the caller
// reads, `batch` frames at a time: a group's factors are then read once per
// batch instead of once per frame. The buffers are reused from batch to batch.
struct frame_transform {
    bool radix2;
    direct_dft_plan plan;
    std::size_t batch;          // frames per pass (1 for radix-2)
    complex_vector frames;      // batch frames of n_fft inputs, frame after frame
    complex_vector direct_out;  // batch rows of `count` outputs
    std::vector<double> sums;   // the kernels' sums: batch * direct_group, real then imaginary
};

// The frames a direct transform of length n_fft takes at once: as many as fit
// 256 KiB of inputs (so that they stay in the second-level cache while the
// factors stream past), between 1 and 16.
std::size_t direct_batch(std::size_t n_fft);

frame_transform make_frame_transform(std::size_t n_fft, std::size_t count, bool inverse);

// Work units of one radix-2 frame, for the interrupt meter: n log n
// butterflies (the direct sums charge the meter per group of outputs).
std::uint64_t radix2_cost(std::size_t n_fft);

// The direct transform of the first `frames` (<= batch) frames of
// transform.frames into transform.direct_out, row f at f * plan.count.
void transform_direct_batch(frame_transform& transform, std::size_t frames,
                            interrupt_meter& meter);

// Transforms frames 0 .. frames - 1 in order. fill(f, in) writes frame f's
// n_fft inputs into `in`, which holds zeros; use(f, out) then reads its
// transform, out[k] for the k < count the transform was made for. Frames are
// filled and used in ascending order, batch by batch.
template <class Fill, class Use>
void transform_frames(frame_transform& transform, std::size_t n_fft, std::size_t frames,
                      bool inverse, interrupt_meter& meter, Fill fill, Use use) {
    if (transform.radix2) {
        const std::uint64_t cost = radix2_cost(n_fft);
        for (std::size_t f = 0; f < frames; ++f) {
            meter.add(cost);
            std::fill(transform.frames.begin(), transform.frames.end(),
                      std::complex<double>(0.0, 0.0));
            fill(f, transform.frames.data());
            fft_radix2(transform.frames, inverse);
            use(f, static_cast<const std::complex<double>*>(transform.frames.data()));
        }
        return;
    }
    const std::size_t count = transform.plan.count;
    for (std::size_t f0 = 0; f0 < frames; f0 += transform.batch) {
        const std::size_t in_batch = std::min(transform.batch, frames - f0);
        std::fill(transform.frames.begin(), transform.frames.end(), std::complex<double>(0.0, 0.0));
        for (std::size_t b = 0; b < in_batch; ++b) {
            fill(f0 + b, transform.frames.data() + b * n_fft);
        }
        transform_direct_batch(transform, in_batch, meter);
        for (std::size_t b = 0; b < in_batch; ++b) {
            use(f0 + b, static_cast<const std::complex<double>*>(transform.direct_out.data() +
                                                                 b * count));
        }
    }
}

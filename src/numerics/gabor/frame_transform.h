// Complex DFT of one frame: X[k] = sum_j a[j] e^(-i 2 pi k j / n) forward,
// unnormalised; the inverse uses e^(+i 2 pi k j / n) and scales by 1/n, so a
// forward transform followed by an inverse one returns the input.
// Powers of two go through an in-place radix-2 transform, here; the frame
// walks of stft_frames call only make_frame_transform and transform_frames
// for them. Every other length is summed directly, with the factors of
// direct_phase_factor: forward by the screened transform of stft_screened.h,
// back by direct_inverse.h.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/constants.h"
#include "common/interrupt.h"
#include "gabor/radix2_kernels.h"

// n >= 1 and n & (n - 1) == 0.
bool is_power_of_two(std::size_t n);

// Factor k of term j of the direct transform of length n, e^(i theta) with
// theta = (j * (k * (+-2 pi))) / n: the product is grouped this way in every
// direct path so that tabulated and term-by-term factors agree to the last bit.
std::complex<double> direct_phase_factor(std::size_t k, std::size_t j, std::size_t n,
                                         bool inverse);

// Where a table keeps row r's factor j: `interleaved` by groups of
// direct_group rows (gabor/direct_dft_kernels.h), the group's rows side by
// side for each j, at ((r - first) / direct_group * n + j) * direct_group +
// r % direct_group; `rows` row after row, at (r - first) * n + j.
enum class factor_layout { interleaved, rows };

// The factors of rows first .. last - 1 (first a multiple of direct_group)
// for every j < n, in re and im: direct_phase_factor(r, j, n, inverse) bit
// for bit.
// Rows are filled in ascending order, and an entry whose angle has the bits
// of an entry already filled is copied from it, not computed: the sines and
// cosines are most of a table's cost, and about a third of them repeat.
void fill_direct_factors(std::size_t n, bool inverse, std::size_t first, std::size_t last,
                         factor_layout layout, double* re, double* im, interrupt_meter& meter);

// The working space fill_direct_factors takes beside the table, in bytes.
inline double direct_factor_fill_bytes(std::size_t n) {
    return static_cast<double>(n) * (sizeof(double) + 2.0 * sizeof(std::uint32_t));
}

// In place; the length must be 0, 1 or a power of two (not checked). The
// meter is charged as the stages run, so that a frame of many millions of
// points still answers Ctrl-C promptly.
void fft_radix2(complex_vector& a, bool inverse, interrupt_meter& meter);
void fft_radix2(complex_vector& a, bool inverse);

// The radix-2 transform of a batch of frames at once (gabor/radix2_kernels.h),
// for lengths 2 .. max_lane_fft. Every stage's twiddles come from one sincos
// and the recurrence w = w * wlen from w = 1, the operations the one-frame
// transform repeats in every block of every frame; so they are the same
// bits, computed once per call.
struct radix2_plan {
    const radix2_kernels* kernels = nullptr;  // the set chosen for the call
    std::size_t batch = 0;                    // its frames per batch
    std::vector<double> twiddle_re;      // stage of half-length h: w_j at h - 1 + j
    std::vector<double> twiddle_im;
    std::vector<std::uint32_t> reversed;  // input i lands at position reversed[i]
    std::vector<double> lanes;            // the batch: value k of lane l at k * 2 * batch + l (real), + batch (imaginary)
    // Set by a caller that has shown every input part of every frame finite
    // and below 2^900 in magnitude: the batches then skip their own check.
    bool inputs_bounded = false;
};

// Longest frame that goes through the batch: its buffer of at most
// radix2_max_batch frames stays at 8 MiB. Longer frames are transformed one at a time.
inline constexpr std::size_t max_lane_fft = std::size_t{1} << 16;

// How the frames of one power-of-two length and direction are transformed.
enum class frame_path {
    radix2,        // the radix-2 transform, one frame at a time, in place
    radix2_lanes,  // the radix-2 transform, a batch of frames in vector lanes
};

// Transforms frames through one of the paths above, reusing its buffers
// from batch to batch.
struct frame_transform {
    std::size_t n_fft;
    std::size_t count;  // outputs the caller reads
    bool inverse;
    frame_path path;
    radix2_plan lanes;
    complex_vector frames;  // one frame of n_fft inputs
};

// n_fft a power of two.
frame_transform make_frame_transform(std::size_t n_fft, std::size_t count, bool inverse);

// Work units of one radix-2 frame, for the interrupt meter: n log n
// butterflies (the one-frame radix-2 transform charges it per stretch of
// butterflies).
std::uint64_t radix2_cost(std::size_t n_fft);

// Whether lane l < count of a filled batch may run through the plain-formula
// butterflies; the others are transformed again one at a time with the
// complex type's products.
void radix2_safe_lanes(const frame_transform& transform, std::size_t count, bool* safe);

// The radix-2 transform of the batch in transform.lanes.lanes (all its lanes).
// The inverse scales by 1 / n_fft only the real parts of the first `count`
// outputs: the overlap-add reads nothing else.
void transform_lanes(frame_transform& transform);

// Transforms frames 0 .. frames - 1 in order. fill(f, in) writes frame f's
// n_fft inputs into `in`, which holds zeros; use(f, out) then reads its
// transform, out[k] for the k < count the transform was made for. Frames are
// filled and used in ascending order, batch by batch.
//
// On the lane path, fill_lanes(f0, count, batch, data, reversed) writes all
// n_fft inputs of frames f0 .. f0 + count - 1 (count <= batch), input i of
// lane l at the position reversed[i] of the batch layout above (zeros
// included), and use_lanes(f0, count, batch, data) reads outputs in natural
// order from that layout (of an inverse, only the real parts of the first
// `count` outputs the transform was made for).
// fill and use then serve the lanes whose inputs the butterflies cannot take
// unchecked: such a frame is filled again, transformed alone and written back
// into its lane before use_lanes reads the batch.
template <class Fill, class Use, class FillLanes, class UseLanes>
void transform_frames(frame_transform& transform, std::size_t frames, interrupt_meter& meter,
                      Fill fill, Use use, FillLanes fill_lanes, UseLanes use_lanes) {
    const std::size_t n_fft = transform.n_fft;
    if (transform.path == frame_path::radix2_lanes) {
        const std::size_t batch = transform.lanes.batch;
        const std::size_t stride = 2 * batch;
        const std::uint64_t cost = radix2_cost(n_fft) * batch;
        double* data = transform.lanes.lanes.data();
        for (std::size_t f0 = 0; f0 < frames; f0 += batch) {
            const std::size_t count = std::min(batch, frames - f0);
            meter.add(cost);
            fill_lanes(f0, count, batch, data,
                       static_cast<const std::uint32_t*>(transform.lanes.reversed.data()));
            bool safe[radix2_max_batch] = {true, true, true, true, true, true, true, true};
            if (!transform.lanes.inputs_bounded) {
                radix2_safe_lanes(transform, count, safe);
            }
            transform_lanes(transform);
            for (std::size_t l = 0; l < count; ++l) {
                if (safe[l]) continue;
                std::fill(transform.frames.begin(), transform.frames.end(),
                          std::complex<double>(0.0, 0.0));
                fill(f0 + l, transform.frames.data());
                fft_radix2(transform.frames, transform.inverse, meter);
                for (std::size_t k = 0; k < n_fft; ++k) {
                    data[k * stride + l] = transform.frames[k].real();
                    data[k * stride + batch + l] = transform.frames[k].imag();
                }
            }
            use_lanes(f0, count, batch, static_cast<const double*>(data));
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for_each_chunk(n_fft, 1, meter, [&](std::size_t begin, std::size_t end) {
            std::fill(transform.frames.begin() + static_cast<std::ptrdiff_t>(begin),
                      transform.frames.begin() + static_cast<std::ptrdiff_t>(end),
                      std::complex<double>(0.0, 0.0));
        });
        fill(f, transform.frames.data());
        fft_radix2(transform.frames, transform.inverse, meter);
        use(f, static_cast<const std::complex<double>*>(transform.frames.data()));
    }
}

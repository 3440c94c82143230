// The spectrogram of a transform length that is not a power of two, every
// stored part the single-precision rounding of the direct sum
//   X[k] = sum_j a[j] e^(i (j * (k * -2 pi)) / n_fft),
// summed in ascending j from 0.0 by the plain complex formula (the complex
// type's where that comes out NaN), a[j] the windowed sample.
//
// Frames that are finite and of moderate size are first transformed by the
// screening transform (spectrum/frame_screen.h), whose bound, together with a
// bound on the direct sum's own rounding, gives an interval around the
// direct sum; where both ends of it round to the same single-precision value,
// that value is stored. Every other part, and every frame of any other
// length or content, is summed directly, with the factors of each output
// computed once per call (a whole table where it fits as a speed buffer,
// tiles of outputs otherwise).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "gabor/stft_frames.h"

// As stft_frames_into, for g.n_fft not a power of two.
void stft_screened_into(const double* x, std::size_t n, const stft_geometry& g,
                        const std::vector<double>& window, std::complex<float>* spectrum);

// The same spectrogram by the direct sums alone, every frame: the path of
// lengths too short, or with too large a prime factor, for screening to pay.
void stft_direct_into(const double* x, std::size_t n, const stft_geometry& g,
                      const std::vector<double>& window, std::complex<float>* spectrum);

// Peak bytes of stft_screened_into besides its input and result: its
// working buffers with one tile of factors, or the whole table where that
// fits as a speed buffer (as the call will then take it).
double stft_screened_bytes(const stft_geometry& g);

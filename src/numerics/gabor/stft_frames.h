// Short-time Fourier transform of a real series and its inverse by weighted
// overlap-add. Frame f covers samples f*hop .. f*hop + win_len - 1 (no
// centring), is multiplied by the window, zero-padded to n_fft and
// transformed forward; bins 0 .. n_fft/2 are kept in single precision. The
// inverse completes each row by Hermitian symmetry, transforms it back and
// returns sum_f w * frame_f / sum_f w^2 wherever that weight exceeds 1e-12.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "common/unset_vector.h"
#include "gabor/direct_inverse.h"

// Row-major frames x bins, cell (f, k) at f * bins + k.
using spectrogram = std::vector<std::complex<float>>;

// The frame parameters under the caller's names, as checked by the entries:
// win_len >= 1, hop >= 1, n_fft >= win_len.
struct stft_geometry {
    std::size_t win_len;
    std::size_t hop;
    std::size_t n_fft;
};

// 1 when n < win_len (n = 0 included), else (n - win_len) / hop + 1.
std::size_t stft_frame_count(std::size_t n_samples, const stft_geometry& g);
std::size_t stft_bin_count(std::size_t n_fft);

// window.size() == win_len.
spectrogram stft_frames(const std::vector<double>& x, const stft_geometry& g,
                        const std::vector<double>& window);

// The same spectrogram of the n samples at x written into `cells`,
// stft_frame_count(n, g) rows of stft_bin_count(g.n_fft) cells each; every
// cell is written. The samples are only read, so a caller may pass a buffer
// it does not own.
void stft_frames_into(const double* x, std::size_t n, const stft_geometry& g,
                      const std::vector<double>& window, std::complex<float>* cells);

// The denominator of the overlap-add: for each of `length` samples t, the sum
// of w^2 over the n_frames rows covering t, in ascending row order. It depends
// on the geometry only, so one call serves every spectrogram of that geometry.
unset_vector<double> overlap_add_weights(std::size_t n_frames, const stft_geometry& g,
                                         const std::vector<double>& window, std::size_t length);

// What the inverse keeps from one spectrogram to the next of a geometry: for
// a length that is not a power of two, the direct transform's factors, whole
// or one tile at a time (gabor/direct_inverse.h). A whole table buys speed
// only when several spectrograms share it, and then only as a speed buffer:
// istft_table_fits says whether it fits half of the memory left once
// `reserved_bytes`, what the call needs besides it, are set aside.
bool istft_table_fits(const stft_geometry& g, double reserved_bytes);
direct_inverse_factors istft_factors(const stft_geometry& g, bool whole_table);

// `spectrum` points to n_frames rows of n_fft/2 + 1 bins, `weights` comes from
// overlap_add_weights for the same n_frames, geometry and window, `factors`
// from istft_factors for the same geometry. Returns weights.size() samples.
std::vector<double> istft_overlap_add(const std::complex<float>* spectrum, std::size_t n_frames,
                                      const stft_geometry& g, const std::vector<double>& window,
                                      const unset_vector<double>& weights,
                                      direct_inverse_factors& factors);

// The same samples written into out[0 .. weights.size()).
void istft_overlap_add_into(const std::complex<float>* spectrum, std::size_t n_frames,
                            const stft_geometry& g, const std::vector<double>& window,
                            const unset_vector<double>& weights, direct_inverse_factors& factors,
                            double* out);

// Bytes the radix-2 frame transforms of a power-of-two n_fft hold at their
// peak besides their input and result: the frame buffers.
double stft_working_bytes(const stft_geometry& g);

// Bytes stft_frames_into holds at its peak besides its input and result.
double stft_forward_bytes(const stft_geometry& g);
// The same for the inverse with the factors of istft_factors(g, whole_table).
double istft_working_bytes(const stft_geometry& g, bool whole_table);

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

// Row-major frames x bins, cell (f, k) at f * bins + k.
using spectrogram = std::vector<std::complex<float>>;

// 1 when n < win_len (n = 0 included), else (n - win_len) / hop + 1.
std::size_t stft_frame_count(std::size_t n_samples, std::size_t win_len, std::size_t hop);
std::size_t stft_bin_count(std::size_t n_fft);

// win_len >= 1, hop >= 1, n_fft >= win_len, window.size() == win_len.
spectrogram stft_frames(const std::vector<double>& x, std::size_t win_len, std::size_t hop,
                        std::size_t n_fft, const std::vector<double>& window);

// `spectrum` holds n_frames rows of n_fft/2 + 1 bins; same conditions on
// win_len, hop, n_fft and window. Returns `length` samples.
std::vector<double> istft_overlap_add(const spectrogram& spectrum, std::size_t n_frames,
                                      std::size_t win_len, std::size_t hop, std::size_t n_fft,
                                      const std::vector<double>& window, std::size_t length);

// Bytes the two routines hold at their peak besides their input and result:
// the frame buffers and the direct-transform table.
double stft_working_bytes(std::size_t win_len, std::size_t n_fft);

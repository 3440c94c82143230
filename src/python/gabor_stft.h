#pragma once

#include <complex>
#include <cstdint>

#include "python/binding.h"

// Spectrogram of x: complex64 array (frames, n_fft / 2 + 1).
py::array_t<std::complex<float>> gabor_stft_rfft(const f64_array& x, std::int32_t win_len,
                                                 std::int32_t hop, std::int32_t n_fft,
                                                 const f64_array& window);

// Weighted overlap-add inverse of a spectrogram: float64 array of `length` values.
py::array_t<double> gabor_istft_rfft(const c64_array& Z, std::int32_t win_len, std::int32_t hop,
                                     std::int32_t n_fft, const f64_array& window,
                                     std::int32_t length);

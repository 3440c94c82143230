// The argument checks the three Gabor entries share: the frame parameters,
// read once into the sizes the numerics take, and the window.
#pragma once

#include <cstdint>
#include <vector>

#include "python/binding.h"
#include "gabor/stft_frames.h"

// The forward transform's frame parameters (also the cluster decomposition's):
// throws std::invalid_argument "Gabor STFT requires win_len > 0, hop > 0, and
// n_fft >= win_len." otherwise.
stft_geometry checked_stft_geometry(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft);

// The inverse's: the same conditions and length >= 0, under the message
// "Gabor ISTFT requires valid win_len, hop, n_fft, and length.".
stft_geometry checked_istft_geometry(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft,
                                     std::int32_t length);

// Throws unless the window is 1-D with win_len values.
void check_window_array(const f64_array& window, std::int32_t win_len);

// A private copy of a window that check_window_array has passed (the entries
// check it once, before they size their buffers).
std::vector<double> window_from_array(const f64_array& window);

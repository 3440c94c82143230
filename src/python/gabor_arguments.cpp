/*
 * Validates the Gabor frame parameters and window, throwing std::invalid_argument on a bad one,
 * and converts accepted parameters to unsigned sizes. The range checks run on the signed values,
 * before that conversion, which would turn a negative into a huge size.
 */
#include "python/gabor_arguments.h"

#include <stdexcept>

namespace {

constexpr const char* err_stft_arguments =
    "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len.";
constexpr const char* err_istft_arguments =
    "Gabor ISTFT requires valid win_len, hop, n_fft, and length.";
constexpr const char* err_window_dims = "Gabor window must be 1D.";
constexpr const char* err_window_length = "Gabor window length must match win_len.";

// The last test, together with the first, also keeps n_fft at 1 or more. A hop larger than win_len
// is accepted.
bool valid_frames(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft) {
    return win_len >= 1 && hop >= 1 && n_fft >= win_len;
}

stft_geometry geometry_of(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft) {
    return {static_cast<std::size_t>(win_len), static_cast<std::size_t>(hop),
            static_cast<std::size_t>(n_fft)};
}

}  // namespace

stft_geometry checked_stft_geometry(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft) {
    if (!valid_frames(win_len, hop, n_fft)) {
        throw std::invalid_argument(err_stft_arguments);
    }
    return geometry_of(win_len, hop, n_fft);
}

stft_geometry checked_istft_geometry(std::int32_t win_len, std::int32_t hop, std::int32_t n_fft,
                                     std::int32_t length) {
    // A length of 0 is accepted. The length is only checked here and is not part of the returned
    // geometry.
    if (!valid_frames(win_len, hop, n_fft) || length < 0) {
        throw std::invalid_argument(err_istft_arguments);
    }
    return geometry_of(win_len, hop, n_fft);
}

void check_window_array(const f64_array& window, std::int32_t win_len) {
    // Tested first because a zero-dimensional array has no shape(0) to compare.
    if (window.ndim() != 1) {
        throw std::invalid_argument(err_window_dims);
    }
    if (window.shape(0) != win_len) {
        throw std::invalid_argument(err_window_length);
    }
}

// The copy flattens an array of any shape without complaint, so the dimension check has to come
// beforehand.
std::vector<double> window_from_array(const f64_array& window) {
    return values_from_array(window);
}

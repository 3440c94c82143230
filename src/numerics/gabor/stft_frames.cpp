#include "gabor/stft_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>

#include "common/interrupt.h"
#include "common/memory_budget.h"
#include "gabor/frame_transform.h"
#include "gabor/stft_screened.h"

namespace {

// Weight floor of the overlap-add: samples with sum w^2 <= floor (or NaN)
// come back as 0.0 instead of an amplified or undefined quotient.
constexpr double overlap_weight_floor = 1e-12;

// Whether every value is finite with magnitude below `limit`, in polled chunks.
bool all_below(const double* values, std::size_t count, double limit) {
    interrupt_meter meter;
    // Two values per SSE2 comparison, the results and-ed into one mask, so
    // that a long series is looked at in a fraction of a transform's time.
    const __m128d bound = _mm_set1_pd(limit);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d pairs_below = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    bool bounded = true;
    for_each_chunk(count, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::size_t i = begin;
        for (; i + 2 <= end; i += 2) {
            const __m128d a = _mm_and_pd(_mm_loadu_pd(values + i), magnitude);
            pairs_below = _mm_and_pd(pairs_below, _mm_cmplt_pd(a, bound));  // NaN fails
        }
        for (; i < end; ++i) {
            bounded &= std::fabs(values[i]) < limit;
        }
    });
    return bounded && _mm_movemask_pd(pairs_below) == 3;
}

// Whether every value is finite: four single-precision magnitudes per SSE
// comparison with +inf (NaN fails), the results and-ed into one mask.
bool all_finite(const float* values, std::size_t count) {
    interrupt_meter meter;
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 quads_finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
    bool finite = true;
    for_each_chunk(count, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::size_t i = begin;
        for (; i + 4 <= end; i += 4) {
            const __m128 a = _mm_and_ps(_mm_loadu_ps(values + i), magnitude);
            quads_finite = _mm_and_ps(quads_finite, _mm_cmplt_ps(a, infinity));
        }
        for (; i < end; ++i) {
            finite &= std::isfinite(values[i]);
        }
    });
    return finite && _mm_movemask_ps(quads_finite) == 15;
}

// Adds window * (inverse transform of row f) into out from sample f * hop on,
// for rows f < rows, each of which starts inside out.
void add_windowed_frames(const std::complex<float>* spectrum, std::size_t rows, const stft_geometry& g,
                         const std::vector<double>& window, direct_inverse_factors& factors,
                         double* out, std::size_t length) {
    const std::size_t n_fft = g.n_fft;
    if (!is_power_of_two(n_fft)) {
        interrupt_meter meter;
        add_direct_inverse_frames(factors, spectrum, rows, g, window, out, length, meter);
        return;
    }
    const std::size_t bins = stft_bin_count(n_fft);
    frame_transform transform = make_frame_transform(n_fft, g.win_len, true);
    // The windowed values of one batch, lane after lane (lane path only).
    std::vector<double> windowed(
        transform.path == frame_path::radix2_lanes ? transform.lanes.batch * g.win_len : 0);
    interrupt_meter meter;
    // Finite single-precision cells are below 2^128: every frame then passes
    // the lanes' bound, and one look at the rows replaces a check per batch.
    if (transform.path == frame_path::radix2_lanes) {
        transform.lanes.inputs_bounded = all_finite(reinterpret_cast<const float*>(spectrum), 2 * rows * bins);
    }
    // Bin k of row f, widened; bins .. n_fft - 1 mirror bins n_fft - bins .. 1
    // into the negative frequencies; the imaginary parts of bin 0 and of an
    // even length's Nyquist bin stay.
    transform_frames(
        transform, rows, meter,
        [&](std::size_t f, std::complex<double>* buffer) {
            // Frames of millions of points: every pass over one is polled.
            for_each_chunk(bins, 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t k = begin; k < end; ++k) {
                    const std::complex<float> z = spectrum[f * bins + k];
                    buffer[k] = {static_cast<double>(z.real()), static_cast<double>(z.imag())};
                }
            });
            for_each_chunk(n_fft - bins, 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t j = bins + begin; j < bins + end; ++j) {
                    buffer[j] = std::conj(buffer[n_fft - j]);
                }
            });
        },
        [&](std::size_t f, const std::complex<double>* frame) {
            const std::size_t start = f * g.hop;  // < length: the caller bounds rows
            const std::size_t stop = std::min(g.win_len, length - start);
            for_each_chunk(stop, 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    out[start + i] += frame[i].real() * window[i];
                }
            });
        },
        [&](std::size_t f0, std::size_t count, std::size_t batch, double* data,
            const std::uint32_t* reversed) {
            const std::size_t lane_stride = 2 * batch;
            // The mirrored half written straight into its bit-reversed places.
            for (std::size_t k = 0; k < n_fft; ++k) {
                const bool mirrored = k >= bins;
                const std::size_t source = mirrored ? n_fft - k : k;
                double* value = data + std::size_t{reversed[k]} * lane_stride;
                for (std::size_t l = 0; l < count; ++l) {
                    const std::complex<float> z = spectrum[(f0 + l) * bins + source];
                    const double im = static_cast<double>(z.imag());
                    value[l] = static_cast<double>(z.real());
                    value[batch + l] = mirrored ? -im : im;
                }
            }
        },
        [&](std::size_t f0, std::size_t count, std::size_t batch, const double* data) {
            const std::size_t lane_stride = 2 * batch;
            // Each sample's sum must take the frames in ascending order. A full
            // batch inside the output first forms every lane's windowed values,
            // reading value i of all lanes at once, and then adds lane after
            // lane along contiguous runs of the output.
            const std::size_t first = f0 * g.hop;
            if (count == batch && first + (batch - 1) * g.hop + g.win_len <= length) {
                for (std::size_t i = 0; i < g.win_len; ++i) {
                    const double* re = data + i * lane_stride;
                    const double wi = window[i];
                    for (std::size_t l = 0; l < batch; ++l) {
                        windowed[l * g.win_len + i] = re[l] * wi;
                    }
                }
                for (std::size_t l = 0; l < batch; ++l) {
                    double* at = out + first + l * g.hop;
                    const double* term = windowed.data() + l * g.win_len;
                    for (std::size_t i = 0; i < g.win_len; ++i) {
                        at[i] += term[i];
                    }
                }
                return;
            }
            for (std::size_t l = 0; l < count; ++l) {
                const std::size_t start = (f0 + l) * g.hop;
                const std::size_t stop = std::min(g.win_len, length - start);
                for (std::size_t i = 0; i < stop; ++i) {
                    out[start + i] += data[i * lane_stride + l] * window[i];
                }
            }
        });
}

}  // namespace

std::size_t stft_frame_count(std::size_t n_samples, const stft_geometry& g) {
    return n_samples < g.win_len ? 1 : (n_samples - g.win_len) / g.hop + 1;
}

std::size_t stft_bin_count(std::size_t n_fft) { return n_fft / 2 + 1; }

spectrogram stft_frames(const std::vector<double>& x, const stft_geometry& g,
                        const std::vector<double>& window) {
    interrupt_meter meter;
    spectrogram spectrum = filled_vector(
        stft_frame_count(x.size(), g) * stft_bin_count(g.n_fft), std::complex<float>(), meter);
    stft_frames_into(x.data(), x.size(), g, window, spectrum.data());
    return spectrum;
}

void stft_frames_into(const double* x, std::size_t n, const stft_geometry& g,
                      const std::vector<double>& window, std::complex<float>* spectrum) {
    if (!is_power_of_two(g.n_fft)) {
        stft_screened_into(x, n, g, window, spectrum);
        return;
    }
    const std::size_t n_frames = stft_frame_count(n, g);
    const std::size_t bins = stft_bin_count(g.n_fft);
    interrupt_meter meter;
    frame_transform transform = make_frame_transform(g.n_fft, bins, false);
    // Samples and window values below 2^449 make every frame value below
    // 2^898 (the zero padding included): one look at the series and the
    // window replaces a check per batch.
    if (transform.path == frame_path::radix2_lanes) {
        transform.lanes.inputs_bounded = all_below(x, n, 0x1p449) &&
                                         all_below(window.data(), g.win_len, 0x1p449);
    }
    // Past the end the sample is 0.0, still multiplied by the window.
    const auto sample = [&](std::size_t start, std::size_t i) {
        return (start + i < n ? x[start + i] : 0.0) * window[i];
    };
    transform_frames(
        transform, n_frames, meter,
        [&](std::size_t f, std::complex<double>* buffer) {
            // Frames of millions of points: every pass over one is polled.
            const std::size_t start = f * g.hop;
            for_each_chunk(g.win_len, 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    buffer[i] = {sample(start, i), 0.0};
                }
            });
        },
        [&](std::size_t f, const std::complex<double>* frame) {
            for_each_chunk(bins, 1, meter, [&](std::size_t begin, std::size_t end) {
                for (std::size_t k = begin; k < end; ++k) {
                    spectrum[f * bins + k] = {static_cast<float>(frame[k].real()),
                                              static_cast<float>(frame[k].imag())};
                }
            });
        },
        [&](std::size_t f0, std::size_t count, std::size_t batch, double* data,
            const std::uint32_t* reversed) {
            const std::size_t lane_stride = 2 * batch;
            // Window, zero padding and bit-reversed placement in one pass.
            const std::size_t first = f0 * g.hop;
            const bool inside = count == batch &&
                                (f0 + batch - 1) * g.hop + g.win_len <= n;
            if (inside && batch == radix2_max_batch) {
                // The usual batch, its width known here: eight strided reads
                // and eight zeros per value, with no loop or call around them.
                constexpr std::size_t lanes = radix2_max_batch;
                const std::size_t hop = g.hop;
                const double* at = x + first;
                for (std::size_t i = 0; i < g.win_len; ++i) {
                    double* value = data + std::size_t{reversed[i]} * (2 * lanes);
                    const double wi = window[i];
                    for (std::size_t l = 0; l < lanes; ++l) {
                        value[l] = at[l * hop + i] * wi;
                    }
                    for (std::size_t l = 0; l < lanes; ++l) {
                        value[lanes + l] = 0.0;
                    }
                }
            } else {
                // A partial batch, or frames that run past the series.
                for (std::size_t i = 0; i < g.win_len; ++i) {
                    double* value = data + std::size_t{reversed[i]} * lane_stride;
                    for (std::size_t l = 0; l < count; ++l) {
                        value[l] = sample((f0 + l) * g.hop, i);
                        value[batch + l] = 0.0;
                    }
                }
            }
            for (std::size_t i = g.win_len; i < g.n_fft; ++i) {
                double* value = data + std::size_t{reversed[i]} * lane_stride;
                for (std::size_t l = 0; l < count; ++l) {
                    value[l] = 0.0;
                    value[batch + l] = 0.0;
                }
            }
        },
        [&](std::size_t f0, std::size_t count, std::size_t batch, const double* data) {
            const std::size_t lane_stride = 2 * batch;
            std::complex<float>* rows = spectrum + f0 * bins;
            if (count == batch && batch == radix2_max_batch) {
                constexpr std::size_t lanes = radix2_max_batch;
                for (std::size_t k = 0; k < bins; ++k) {
                    const double* value = data + k * (2 * lanes);
                    for (std::size_t l = 0; l < lanes; ++l) {
                        rows[l * bins + k] = {static_cast<float>(value[l]),
                                              static_cast<float>(value[lanes + l])};
                    }
                }
                return;
            }
            for (std::size_t k = 0; k < bins; ++k) {
                const double* value = data + k * lane_stride;
                for (std::size_t l = 0; l < count; ++l) {
                    spectrum[(f0 + l) * bins + k] = {static_cast<float>(value[l]),
                                                     static_cast<float>(value[batch + l])};
                }
            }
        });
}

unset_vector<double> overlap_add_weights(std::size_t n_frames, const stft_geometry& g,
                                         const std::vector<double>& window, std::size_t length) {
    // Rows f_lo .. f_hi cover t: f * hop <= t < f * hop + win_len.
    interrupt_meter meter;
    if (n_frames == 0) {
        return filled_vector<double, unset_allocator<double>>(length, 0.0, meter);
    }
    // Every sample's sum is written below: nothing to fill first.
    unset_vector<double> weights(length);
    constexpr std::size_t samples_per_poll = 4096;
    // t / hop <= n_frames - 1 exactly when t < steady_end; n_frames * hop is
    // formed only when it cannot exceed length.
    const std::size_t steady_end =
        n_frames > length / g.hop ? length : n_frames * g.hop;
    for (std::size_t t = 0; t < length; ++t) {
        if (t % samples_per_poll == 0) meter.add(samples_per_poll * (g.win_len / g.hop + 1));
        // Where every row that may cover t exists and t >= win_len + hop, the
        // rows covering t - hop are those covering t, each one row earlier,
        // and they read the same window values in the same order: the sum is
        // the one of t - hop, bit for bit, and is copied.
        if (t >= g.win_len + g.hop && t < steady_end) {
            weights[t] = weights[t - g.hop];
            continue;
        }
        double weight = 0.0;
        const std::size_t f_hi = std::min(t / g.hop, n_frames - 1);
        std::size_t f = t >= g.win_len ? (t - g.win_len) / g.hop + 1 : 0;
        for (; f <= f_hi; ++f) {
            const double w = window[t - f * g.hop];
            weight += w * w;
        }
        weights[t] = weight;
    }
    return weights;
}

std::vector<double> istft_overlap_add(const std::complex<float>* spectrum, std::size_t n_frames,
                                      const stft_geometry& g, const std::vector<double>& window,
                                      const unset_vector<double>& weights,
                                      direct_inverse_factors& factors) {
    interrupt_meter meter;
    std::vector<double> out = filled_vector(weights.size(), 0.0, meter);
    istft_overlap_add_into(spectrum, n_frames, g, window, weights, factors, out.data());
    return out;
}

void istft_overlap_add_into(const std::complex<float>* spectrum, std::size_t n_frames,
                            const stft_geometry& g, const std::vector<double>& window,
                            const unset_vector<double>& weights, direct_inverse_factors& factors,
                            double* out) {
    // The numerator accumulates in the result itself. Samples at or beyond
    // `length` are never returned, so rows starting there are skipped; the
    // bound is computed by division, as f * hop for an arbitrary row count
    // could overflow even 64 bits.
    const std::size_t length = weights.size();
    interrupt_meter meter;
    for_each_chunk(length, 1, meter, [&](std::size_t begin, std::size_t end) {
        std::fill(out + begin, out + end, 0.0);
    });
    const std::size_t rows_in_range = std::min(n_frames, length / g.hop + (length % g.hop != 0));
    if (rows_in_range > 0) {
        add_windowed_frames(spectrum, rows_in_range, g, window, factors, out, length);
    }
    for_each_chunk(length, 1, meter, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            out[t] = weights[t] > overlap_weight_floor ? out[t] / weights[t] : 0.0;
        }
    });
}

double stft_forward_bytes(const stft_geometry& g) {
    return is_power_of_two(g.n_fft) ? stft_working_bytes(g) : stft_screened_bytes(g);
}

double stft_working_bytes(const stft_geometry& g) {
    // One frame buffer; on the lane path also the batch, the inverse's
    // windowed values, the twiddles and the bit-reversed positions.
    const double n_fft = static_cast<double>(g.n_fft);
    double bytes = n_fft * sizeof(std::complex<double>);
    if (g.n_fft >= 2 && g.n_fft <= max_lane_fft) {
        bytes += (static_cast<double>(3 * radix2_max_batch) + 2.0) * n_fft * sizeof(double) +
                 n_fft * sizeof(std::uint32_t);
    }
    return bytes;
}

bool istft_table_fits(const stft_geometry& g, double reserved_bytes) {
    return speed_buffer_fits(direct_inverse_table_bytes(g), reserved_bytes);
}

direct_inverse_factors istft_factors(const stft_geometry& g, bool whole_table) {
    return direct_inverse_table(g, whole_table);
}

double istft_working_bytes(const stft_geometry& g, bool whole_table) {
    // Powers of two take the forward transform's buffers, in the other
    // direction; the other lengths their factors and pass buffers.
    return is_power_of_two(g.n_fft) ? stft_working_bytes(g)
                                    : direct_inverse_working_bytes(g, whole_table);
}

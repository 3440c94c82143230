// Every numerics kernel that polls for Ctrl-C, run under the seam that throws
// (throwing_interrupt.h): once to count its polls and keep its result, then
// once per poll with that poll throwing. Each interrupted run must end in the
// exception, hand out no result and leak nothing (the sanitized build's leak
// check sees to that); a last run with the seam armed past the end must give
// the first run's bits and polls again, so nothing of an interrupted run
// stays behind. The inputs are just large enough for a few polls each.
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "baseline/moving_average.h"
#include "baseline/seasonal_trend.h"
#include "check.h"
#include "gabor/cluster_components.h"
#include "gabor/cluster_labels.h"
#include "gabor/stft_frames.h"
#include "mssa/block_trajectory.h"
#include "mssa/mssa_solvers.h"
#include "spectrum/chirp_dft.h"
#include "spectrum/dominant_frequency.h"
#include "ssa/grouping.h"
#include "ssa/matrix_free_power.h"
#include "ssa/svd_triples.h"
#include "ssa/trajectory.h"
#include "throwing_interrupt.h"
#include "vmd/vmd_numerics.h"

namespace {

using vec = std::vector<double>;

// The bytes of a result, to compare runs bit for bit.
template <class T, class A>
void append_bytes(std::string& out, const std::vector<T, A>& values) {
    // T has to be a type whose bytes are its whole value, such as double, float or complex: a type
    // holding pointers would compare addresses. Padding bytes would make equal results differ.
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// The fold over the comma operator appends the arguments from left to right, with no lengths or
// separators between them. Two runs of one kernel are therefore comparable only because they pass
// the same vectors in the same order.
template <class... Vectors>
std::string bytes_of(const Vectors&... values) {
    std::string out;
    (append_bytes(out, values), ...);
    return out;
}

// A slow and a faster oscillation on a slight ramp, computed from t alone, so repeated calls give
// the same bits. The phase moves only the slow term, which is enough to make a second input differ
// from the first.
vec test_series(std::size_t n, double phase = 0.0) {
    vec y(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double x = static_cast<double>(t);
        y[t] = std::sin(0.05 * x + phase) + 0.3 * std::cos(0.71 * x) + 1e-4 * x;
    }
    return y;
}

// Runs `run` (which returns the bytes of its result) under every poll.
template <class Run>
void sweep(const char* label, Run run) {
    // Arming with 0 lets the run finish, so this pass yields the reference bytes and the number of
    // polls to sweep.
    arm_interrupt(0);
    const std::string want = run();
    const std::uint64_t polls = polls_seen();
    // With no polls the loop below would have nothing to do, and the kernel would pass without
    // ever being interrupted.
    CHECK(polls >= 1);
    // A kernel with 5 polls is run 7 times: the count, five interrupted runs and the final repeat.
    // More polls mean both more and longer runs, so input sizes weigh heavily on the test's time.
    for (std::uint64_t at = 1; at <= polls; ++at) {
        const std::string unset = "unset";
        // The assignment to `got` happens only if run() returns. After a throw it still holds this
        // marker, which shows that no result came out.
        std::string got = unset;
        bool interrupted = false;
        arm_interrupt(at);
        try {
            // Other exception types are not caught here and leave the sweep at once.
            got = run();
        } catch (const test_interrupt&) {
            interrupted = true;
        }
        // Three things must hold: the exception arrived, no result was assigned, and the count
        // stopped at the poll that threw. For at = 3 a count of 4 would mean the kernel polled
        // again after the throw, for instance by swallowing it and carrying on.
        if (!interrupted || got != unset || polls_seen() != at) {
            std::printf("%s: poll %llu of %llu did not end the run\n", label,
                        static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(polls));
            // Counted by hand instead of through CHECK so that the message can name the kernel and
            // the poll. The loop then goes on to the next poll.
            ++check_failures;
        }
    }
    // The threshold lies one past the last expected poll, so the seam is armed but is not reached.
    // A kernel that polled once more than before would throw here, outside any try block.
    arm_interrupt(polls + 1);
    const std::string again = run();
    CHECK(again == want);
    CHECK(polls_seen() == polls);
    // The count now stands one poll short of the threshold, so the next kernel called outside a
    // sweep would throw at its first poll. The set-up calls between sweeps, such as those in
    // gabor_kernels, depend on this disarming.
    arm_interrupt(0);
    std::printf("%s: %llu polls\n", label, static_cast<unsigned long long>(polls));
}

void baseline_kernels() {
    const vec y = test_series(1 << 19);
    sweep("moving_average_baseline", [&] {
        // The output buffers belong to the run: an interrupted run destroys them while unwinding,
        // and the next starts from zeros instead of half-written values.
        vec trend(y.size()), season(y.size()), residual(y.size());
        moving_average_baseline(y.data(), y.size(), 25, 12, trend.data(), season.data(),
                                residual.data());
        return bytes_of(trend, season, residual);
    });
    for (const std_variant variant : {std_variant::STD, std_variant::STDR}) {
        sweep(variant == std_variant::STD ? "seasonal_trend STD" : "seasonal_trend STDR", [&] {
            const std::size_t n = y.size();
            const std::int32_t period = 24;
            // `average` has one entry per position in the period, so its 24 must change together
            // with `period`. The series does not end on a full period: 524288 = 21845 * 24 + 8.
            vec trend(n), season(n), residual(n), dispersion(n), shape(n), average(24);
            // The struct holds bare pointers into the vectors above, which must outlive the call
            // and keep their size.
            const seasonal_trend_buffers out{trend.data(),      season.data(),
                                             residual.data(),   dispersion.data(),
                                             shape.data(),      average.data()};
            seasonal_trend_decompose(y.data(), n, period, 1e-12, variant, out);
            return bytes_of(trend, season, residual, dispersion, shape, average);
        });
    }
    const vec short_y = test_series(20011);
    // The single integer is wrapped in a vector because bytes_of accepts only vectors.
    sweep("detect_period",
          [&] { return bytes_of(std::vector<std::int32_t>{detect_period(short_y, 500)}); });
}

void spectral_kernels() {
    // 20011 is prime, unlike the length 646646 further down, which splits into small odd factors.
    const vec x = test_series(20011);
    sweep("dominant_frequency", [&] { return bytes_of(vec{dominant_frequency(x, 1.0)}); });
    // The direct search sums the series anew for each bin, so its cost grows with the square of
    // the length. Hence a much shorter series than for the screened search.
    const vec short_x = test_series(3001);
    sweep("dominant_frequency_direct", [&] {
        const spectral_peak peak = dominant_frequency_direct(short_x, 1.0);
        return bytes_of(vec{peak.frequency, peak.power});
    });
    sweep("chirp_dft_moduli", [&] {
        const dft_moduli moduli = chirp_dft_moduli(x);
        // The error bound is compared along with the moduli, so it too must come back bit for bit.
        return bytes_of(moduli.modulus, vec{moduli.error});
    });
    // 2 * 7 * 11 * 13 * 17 * 19: the stages of odd radices above 5.
    const vec odd_radices = test_series(646646);
    sweep("chirp_dft_moduli (odd radices)", [&] {
        const dft_moduli moduli = chirp_dft_moduli(odd_radices);
        return bytes_of(moduli.modulus, vec{moduli.error});
    });
}

void ssa_kernels() {
    const vec y = test_series(4000);
    const block_geometry g = make_block_geometry(y.size(), 1, 600);
    sweep("trajectory_matrix", [&] { return bytes_of(trajectory_matrix(y, g)); });
    // The vectors take their lengths from the geometry, L for the left and K for the right,
    // because diagonal_average averages over the anti-diagonals of their L by K outer product.
    const vec u = test_series(g.L, 1.0);
    const vec v = test_series(g.K, 2.0);
    sweep("diagonal_average", [&] { return bytes_of(diagonal_average(u, v, g.N, 1.5)); });
    const vec short_y = test_series(2000);
    const block_geometry short_g = make_block_geometry(short_y.size(), 1, 300);
    sweep("power_singular_triples", [&] {
        const singular_components found = power_singular_triples(short_y, short_g, 2, 2, 42);
        return bytes_of(found.components, found.singular_values);
    });
    sweep("matrix_free_power_triples on the stored matrix", [&] {
        // Declared inside the run, so values collected before an interruption are dropped. Were it
        // shared between runs, the leftovers would pile up and the last comparison would fail.
        vec sigmas;
        matrix_free_power_triples(
            short_y, short_g, 2, 2, 42, [&](double sigma, const vec&, const vec&) { sigmas.push_back(sigma); },
            materialise_policy{0});
        return bytes_of(sigmas);
    });
    // A thin SVD laid out as NumPy returns it: the exact path's triples.
    const std::size_t count = 3;
    // U has L rows of `count` entries and Vh has `count` rows of K, so triple k is column k of U
    // and row k of Vh. The entries are not orthonormal; the sweep compares the call only with
    // itself.
    vec U(g.L * count), s{3.0, 2.0, 1.0}, Vh(count * g.K);
    for (std::size_t k = 0; k < U.size(); ++k) U[k] = std::sin(0.1 * static_cast<double>(k));
    for (std::size_t k = 0; k < Vh.size(); ++k) Vh[k] = std::cos(0.1 * static_cast<double>(k));
    sweep("keep_svd_triples", [&] {
        vec kept;
        keep_svd_triples({U.data(), count, s.data(), Vh.data(), g.K}, g.L, g.K, count,
                         [&](double sigma, const vec& left, const vec& right) {
                             // The vectors arrive by reference, so their contents are copied
                             // during the callback instead of keeping references to them.
                             kept.push_back(sigma);
                             kept.insert(kept.end(), left.begin(), left.end());
                             kept.insert(kept.end(), right.begin(), right.end());
                         });
        return bytes_of(kept);
    });
    const std::size_t components = 20;
    // Twenty stretches of 65536 values, 1310720 in all.
    const vec stacked = test_series(components << 16);
    sweep("sum_components", [&] {
        // The parentheses matter: they make a vector of twenty entries equal to 3, where braces
        // would make one of two entries, 20 and 3.
        return bytes_of(sum_components(stacked, std::size_t{1} << 16,
                                       std::vector<std::int32_t>(components, 3)));
    });
    const vec long_y = test_series(std::size_t{1} << 20);
    const vec trend = test_series(long_y.size(), 1.0);
    sweep("residual_of", [&] { return bytes_of(residual_of(long_y, trend, long_y)); });
}

void mssa_kernels() {
    const std::size_t N = 2000;
    const std::size_t M = 2;
    // One series runs through all N * M values, so the two channels hold different data.
    const vec Y = test_series(N * M);
    const block_geometry g = make_block_geometry(N, M, 200);
    // The trajectory build gets a larger geometry of its own; the power iteration, which costs
    // more per run, keeps the small one.
    const vec long_Y = test_series(4000 * M);
    const block_geometry long_g = make_block_geometry(4000, M, 1000);
    sweep("build_block_trajectory",
          [&] { return bytes_of(build_block_trajectory(long_Y, long_g)); });
    sweep("mssa_power_iteration", [&] {
        const singular_components found = mssa_power_iteration(Y, g, 2, 2, 7);
        return bytes_of(found.components, found.singular_values);
    });
    // Long channels: the frequency search polls by the series' length.
    const std::size_t long_N = 20011;
    const vec component = test_series(long_N * M);
    sweep("component_frequencies",
          [&] { return bytes_of(component_frequencies(component, 1, long_N, M, 1.0)); });
}

void vmd_kernels() {
    const std::size_t N = 2048;
    const std::size_t T = 2 * N;
    complex_vector spectrum(T);
    for (std::size_t i = 0; i < T; ++i) {
        const double x = static_cast<double>(i);
        spectrum[i] = {std::sin(0.3 * x), std::cos(0.17 * x)};
    }
    // Prepared once, outside the sweep and with the seam disarmed, then shared by the runs of
    // vmd_solve.
    const complex_vector f_plus = positive_half_spectrum(spectrum);
    const vec freqs = frequency_grid(T);
    // The element-wise steps around the solver, on a series long enough to poll.
    const std::size_t long_N = std::size_t{1} << 20;
    const vec f = test_series(long_N);
    sweep("mirror_extension", [&] { return bytes_of(mirror_extension(f)); });
    sweep("frequency_grid", [&] { return bytes_of(frequency_grid(2 * long_N)); });
    complex_vector long_spectrum(2 * long_N);
    for (std::size_t i = 0; i < long_spectrum.size(); ++i) {
        // The index is evaluated as ((i + 7) / 2) % long_N. Without the remainder the last entries
        // would read past f: for i = 2097151 the quotient is 1048579, which wraps to 3.
        long_spectrum[i] = {f[i / 2], f[(i + 7) / 2 % long_N]};
    }
    sweep("positive_half_spectrum",
          [&] { return bytes_of(positive_half_spectrum(long_spectrum)); });
    sweep("hermitian_unshifted", [&] {
        return bytes_of(hermitian_unshifted(long_spectrum.data(), long_spectrum.size()));
    });
    // The values are matched to the fields by position, so a change in the order of the struct's
    // fields would change the meaning of this line.
    const vmd_parameters p{2000.0, 0.1, 0, 1, 0.0, 60, 42};
    sweep("vmd_solve", [&] {
        const vmd_state state = vmd_solve(f_plus, freqs, 3, N, p);
        return bytes_of(state.u_cur, state.omega_cur, state.lambda_cur);
    });
}

// The stages feed one another: the spectrogram of each length goes into the inverse and the
// labelling, and the labels and selected clusters go into the component sums. Each input is
// computed once more outside the sweeps, because a sweep keeps only bytes.
void gabor_kernels() {
    // Radix-2 frames, then frames screened by mixed-radix passes and by the
    // chirp convolution (a prime length), with their open parts summed
    // directly (costlier per frame).
    for (const std::size_t n_fft : {std::size_t{256}, std::size_t{200}, std::size_t{211}}) {
        const vec x = test_series(n_fft == 256 ? std::size_t{1} << 17 : std::size_t{1} << 15);
        // The window fills the whole frame and the hop is 64. For n_fft = 256 that gives (131072 -
        // 256) / 64 + 1 = 2045 frames.
        const stft_geometry g{n_fft, 64, n_fft};
        vec window(n_fft);
        for (std::size_t k = 0; k < n_fft; ++k) {
            // A periodic Hann window, since the divisor is n_fft and not n_fft - 1: it is 0 at k =
            // 0 and, for n_fft = 256, 1 at k = 128, while the last entry stays above 0.
            window[k] = 0.5 - 0.5 * std::cos(6.283185307179586 * static_cast<double>(k) /
                                              static_cast<double>(n_fft));
        }
        const std::string size = std::to_string(n_fft);
        // The temporary string behind c_str() lives until the end of the full expression, so the
        // label stays valid throughout the sweep.
        sweep(("stft_frames n_fft=" + size).c_str(),
              [&] { return bytes_of(stft_frames(x, g, window)); });
        if (n_fft == 211) continue;  // the chirp convolution's screening: forward only
        const spectrogram spectrum = stft_frames(x, g, window);
        const std::size_t frames = stft_frame_count(x.size(), g);
        // Of other lengths, with the whole table of factors and with tiles.
        for (const bool whole : {true, false}) {
            if (!whole && n_fft == 256) continue;
            sweep(("istft n_fft=" + size + (whole ? "" : " tiled")).c_str(), [&] {
                // Tiles of two groups: several tiles, each one polled.
                direct_inverse_factors factors = direct_inverse_table(g, whole, 2);
                // The factors are built anew in each run, so no run starts from a table that an
                // interrupted one left behind, and building them is swept as well.
                return bytes_of(istft_overlap_add(spectrum.data(), frames, g, window,
                                                  overlap_add_weights(frames, g, window, x.size()),
                                                  factors));
            });
        }
        const std::size_t bins = stft_bin_count(n_fft);
        // Nine clusters: labelling polls by cells times clusters.
        std::vector<float> centroids(27);
        // 27 values are nine centroids of three coordinates, matching the three entries of mu and
        // sigma. A different number of clusters needs a multiple of three here.
        for (std::size_t k = 0; k < centroids.size(); ++k) {
            centroids[k] = static_cast<float>(std::sin(1.7 * static_cast<double>(k)));
        }
        const std::array<float, 3> mu{0.5f, 0.5f, 0.1f};
        const std::array<float, 3> sigma{0.3f, 0.3f, 0.2f};
        if (n_fft == 256) {  // the direct transform's fewer cells take no poll
            sweep("label_cells", [&] {
                const cell_labels labels =
                    label_cells(spectrum, frames, bins, centroids, mu, sigma, true);
                return bytes_of(labels.label, labels.energy);
            });
        }
        // Computed again for every length, because the sweep above covers one length and hands
        // back no labels.
        const cell_labels labels = label_cells(spectrum, frames, bins, centroids, mu, sigma, true);
        const std::vector<bool> selected = select_clusters(labels.energy, 2);
        // Of other lengths, with the components' shared table and with tiles.
        for (const bool whole : {true, false}) {
            if (!whole && n_fft == 256) continue;
            sweep(("cluster_components n_fft=" + size + (whole ? "" : " tiled")).c_str(), [&] {
                vec kept;
                // The callback ignores the component's index and appends in order of arrival, so a
                // changed order would show as differing bytes.
                const cluster_sums sums = cluster_components(
                    x, spectrum, frames, g, window, whole, labels, selected, centroids, 0.3,
                    [&](std::size_t, const vec& component) {
                        kept.insert(kept.end(), component.begin(), component.end());
                    });
                return bytes_of(sums.trend, sums.season, sums.residual, kept);
            });
        }
    }
}

}  // namespace

int main() {
    baseline_kernels();
    spectral_kernels();
    ssa_kernels();
    mssa_kernels();
    vmd_kernels();
    gabor_kernels();
    // Failed checks are counted without ending the program, so the remaining kernels still run
    // before the total is turned into the exit status.
    return checks_result();
}

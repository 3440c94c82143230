// Reads series from standard input and prints, for each, one line of
// hexadecimal floats, so a caller can compare results bit for bit.
// Each record: a uint64 length n, a double fs, n doubles (native byte order).
// Modes (first argument):
//   pair (default)  screened frequency and power, then the direct sum's
//   screened        the screened frequency and power only
//   moduli          the screening transform's error bound, then its moduli
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/chirp_dft.h"
#include "common/dominant_frequency.h"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "pair";
    std::uint64_t n = 0;
    while (std::fread(&n, sizeof n, 1, stdin) == 1) {
        double fs = 0.0;
        std::vector<double> x(n);
        if (std::fread(&fs, sizeof fs, 1, stdin) != 1 || std::fread(x.data(), sizeof(double), n, stdin) != n) {
            std::fprintf(stderr, "truncated record\n");
            return 2;
        }
        if (std::strcmp(mode, "moduli") == 0) {
            const dft_moduli screen = chirp_dft_moduli(x);
            std::printf("%a", screen.error);
            for (const double v : screen.modulus) {
                std::printf(" %a", v);
            }
        } else {
            const spectral_peak fast = dominant_frequency(x, fs);
            std::printf("%a %a", fast.frequency, fast.power);
            if (std::strcmp(mode, "pair") == 0) {
                const spectral_peak direct = dominant_frequency_direct(x, fs);
                std::printf(" %a %a", direct.frequency, direct.power);
            }
        }
        std::printf("\n");
    }
    return 0;
}

// Reads series from standard input and prints, for each, the screened and the
// direct dominant frequency as hexadecimal floats, so a caller can compare
// them bit for bit. Each record: a uint64 length n, a double fs, n doubles
// (native byte order). Each output line: "freq power freq power" (screened
// first). With the argument "screened" only the screened pair is printed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/dominant_frequency.h"

int main(int argc, char** argv) {
    const bool screened_only = argc > 1 && std::strcmp(argv[1], "screened") == 0;
    std::uint64_t n = 0;
    while (std::fread(&n, sizeof n, 1, stdin) == 1) {
        double fs = 0.0;
        std::vector<double> x(n);
        if (std::fread(&fs, sizeof fs, 1, stdin) != 1 || std::fread(x.data(), sizeof(double), n, stdin) != n) {
            std::fprintf(stderr, "truncated record\n");
            return 2;
        }
        const spectral_peak fast = dominant_frequency(x, fs);
        std::printf("%a %a", fast.frequency, fast.power);
        if (!screened_only) {
            const spectral_peak direct = dominant_frequency_direct(x, fs);
            std::printf(" %a %a", direct.frequency, direct.power);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

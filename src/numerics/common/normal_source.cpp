/*
 * Turns pairs of engine words into uniform doubles and pairs of those into normal values, so the
 * order of draws fixes the sequence.
 */
#include "common/normal_source.h"

#include <cmath>

double uniform_draw(std::mt19937& engine) {
    const double a = static_cast<double>(engine());
    const double b = static_cast<double>(engine());
    // The second word is the high half: a = 0, b = 2^31 gives 0.5.
    const double u = (a + b * 4294967296.0) / 18446744073709551616.0;
    // a + b * 2^32 can round up to 2^64.
    return u >= 1.0 ? 0.9999999999999999 : u;
}

double normal_draw(normal_source& source) {
    if (source.has_cached) {
        source.has_cached = false;
        return source.cached;
    }
    double g = 0.0;
    double h = 0.0;
    double s = 0.0;
    do {
        g = 2.0 * uniform_draw(source.engine) - 1.0;
        h = 2.0 * uniform_draw(source.engine) - 1.0;
        s = g * g + h * h;
    } while (s > 1.0 || s == 0.0);
    // s is in (0, 1] here, so the logarithm is finite and the root's argument is not negative.
    const double f = std::sqrt((std::log(s) * -2.0) / s);
    source.cached = g * f;
    source.has_cached = true;
    return h * f;
}

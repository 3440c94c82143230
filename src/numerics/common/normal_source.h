#pragma once

#include <cstdint>
#include <random>

// Seeded generator shared by the fast SVD solvers and VMD's random start.
// std::mt19937 seeded with one word is the reference MT19937 (init_genrand).
// The draws below are written out rather than taken from <random>'s
// distributions, whose algorithms differ between standard libraries.
struct normal_source {
    std::mt19937 engine;
    double cached = 0.0;
    bool has_cached = false;

    explicit normal_source(std::uint32_t seed) : engine(seed) {}
};

// One double in [0, 1) from two consecutive 32-bit outputs a, b:
// (a + b * 2^32) / 2^64 with one rounding, clamped below 1.
double uniform_draw(std::mt19937& engine);

// Marsaglia's polar method; the second value of each accepted pair is cached.
double normal_draw(normal_source& source);

// Multichannel embedding. Y holds N samples of M channels time-major
// (sample t of channel ch at t*M + ch). The block trajectory matrix X has
// M*L rows and K = N - L + 1 columns, row-major: block ch is the L x K Hankel
// matrix of channel ch, X[(ch*L + l)*K + k] = Y[(k + l)*M + ch]. A component
// has the layout of Y; the right vector v of a triple is shared by all
// channels, its left vector u splits into M segments of L values.
#pragma once

#include <cstddef>
#include <vector>

#include "ssa/trajectory.h"

// Throws std::bad_alloc when M * L * K values cannot be held, also when the
// count itself overflows 64 bits.
std::vector<double> build_block_trajectory(const std::vector<double>& Y, const block_geometry& g);

// Writes channel ch of component (N*M values) with the anti-diagonal means of
// the L x K matrix s * u_ch * v^T; the other channels are left as they are.
void diagonal_average_channel(double s, const std::vector<double>& u_ch,
                              const std::vector<double>& v, std::size_t N, std::size_t ch,
                              std::size_t M, std::vector<double>& component);

// Per-sample mean over the M channels of the N*M values at component: N values,
// each summed in channel order from 0.0 and divided by M.
std::vector<double> channel_mean(const double* component, std::size_t N, std::size_t M);

// The dominant frequency (sampling rate fs) of the channel mean of each of
// the `count` components of N*M values stored one after another.
std::vector<double> component_frequencies(const std::vector<double>& components,
                                          std::size_t count, std::size_t N, std::size_t M,
                                          double fs);

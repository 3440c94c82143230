// The overlap-add of the inverse direct transform, for frame lengths n that
// are not a power of two. Row f (bins = n / 2 + 1 stored values, completed by
// Hermitian symmetry to b[0 .. n)) gives, for each i < win_len only, the real
// part of its inverse output
//   x_i = (sum over j = 0 .. n - 1 ascending, from 0.0, of b[j] e^(i theta)) / n,
//   theta = (j * (i * 2 pi)) / n,
// and window[i] * x_i is added to out[f * hop + i], rows in ascending order.
// The sine and cosine of each (i, j) are computed once per table, never per
// row: the table is kept whole, or built one tile of outputs at a time. A row
// with at most half of its terms nonzero is summed from those terms alone.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "common/interrupt.h"
#include "common/unset_vector.h"

struct stft_geometry;

// The factors e^(i theta) of outputs i < groups * direct_group, grouped as
// the kernels read them (direct_dft_kernels.h): group g, term j, output l at
// (g * n + j) * direct_group + l, g counted from the tile's first group when
// the table is tiled.
struct direct_inverse_factors {
    std::size_t n = 0;
    std::size_t groups = 0;       // groups of direct_group outputs covering win_len
    std::size_t tile_groups = 0;  // groups per tile
    bool whole = false;           // all groups kept for the table's life, else one tile
    bool filled = false;          // whole: built (on first use)
    unset_vector<double> re;  // written group by group before it is read
    unset_vector<double> im;
};

// The table for g's length and window length, built when first used. Whole
// or in tiles of `tile_groups` groups (0: about 4 MiB of factors per tile).
direct_inverse_factors direct_inverse_table(const stft_geometry& g, bool whole,
                                            std::size_t tile_groups = 0);

// Bytes the whole table takes, and the bytes add_direct_inverse_frames holds
// at its peak (its table and pass buffers) for either layout.
double direct_inverse_table_bytes(const stft_geometry& g);
double direct_inverse_working_bytes(const stft_geometry& g, bool whole);

// Adds window * (real parts of the inverse outputs i < win_len) of rows
// f < rows into out[f * hop + i] wherever f * hop + i < length; every row
// starts inside out. `spectrum` holds the rows, bins cells each.
void add_direct_inverse_frames(direct_inverse_factors& factors,
                               const std::complex<float>* spectrum, std::size_t rows,
                               const stft_geometry& g, const std::vector<double>& window,
                               double* out, std::size_t length, interrupt_meter& meter);

/*
 * Builds compressed-column sparsity patterns and keeps zero-crossing signals off exact zero.
 * SparsityPattern::block() returns a sub-pattern and fills entries, through which a caller can
 * pick the block's values out of the parent's. The two signal functions share a sides vector that
 * the caller keeps: remember_signal_sides() updates it, hold_zero_signals() reads it.
 */
#include "dae_system.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace memsim {

SparsityPattern SparsityPattern::full(size_t n)
{
    SparsityPattern p;
    p.n = n;
    p.col_start.resize(n + 1);
    p.row_index.resize(n * n);
    for (size_t c = 0; c <= n; ++c) p.col_start[c] = static_cast<int64_t>(c * n);
    for (size_t k = 0; k < n * n; ++k) p.row_index[k] = static_cast<int64_t>(k % n);
    return p;
}

SparsityPattern SparsityPattern::block(const std::vector<size_t>& rows, const std::vector<size_t>& cols,
                                       std::vector<size_t>& entries) const
{
    // Inverse of rows, -1 for a row left out: rows {2, 0} with n = 3 gives {1, -1, 0}. Entries
    // keep the parent's order, so block row indices within a column need not ascend.
    std::vector<long> row_at(n, -1);
    for (size_t r = 0; r < rows.size(); ++r) row_at[rows[r]] = static_cast<long>(r);
    SparsityPattern b;
    b.n = cols.size();
    b.col_start.assign(1, 0);
    entries.clear();
    for (size_t c : cols) {
        for (int64_t k = col_start[c]; k < col_start[c + 1]; ++k) {
            const long r = row_at[static_cast<size_t>(row_index[static_cast<size_t>(k)])];
            if (r < 0) continue;
            b.row_index.push_back(r);
            entries.push_back(static_cast<size_t>(k));
        }
        b.col_start.push_back(static_cast<int64_t>(b.row_index.size()));
    }
    return b;
}

bool DaeSystem::differential(size_t unknown) const
{
    const std::vector<size_t>& d = differential_unknowns();
    return std::find(d.begin(), d.end(), unknown) != d.end();
}

void remember_signal_sides(const double* g, std::vector<double>& sides)
{
    for (size_t k = 0; k < sides.size(); ++k)
        if (g[k] != 0.0) sides[k] = g[k] > 0 ? 1.0 : -1.0;
}

void hold_zero_signals(double* g, const std::vector<double>& sides)
{
    static const double tiny = std::sqrt(std::numeric_limits<double>::min());
    // A signal with no side yet has sides[k] = 0 and stays at zero.
    for (size_t k = 0; k < sides.size(); ++k)
        if (g[k] == 0.0) g[k] = sides[k] * tiny;
}

} // namespace memsim

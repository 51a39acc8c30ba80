#include "dae_system.h"

#include <algorithm>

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

bool DaeSystem::differential(size_t unknown) const
{
    const std::vector<size_t>& d = differential_unknowns();
    return std::find(d.begin(), d.end(), unknown) != d.end();
}

} // namespace memsim

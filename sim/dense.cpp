/*
 * Factors a column-major matrix in place by elimination with partial pivoting. The size and pivot
 * rows of the last factor() call stay in the object and solve() reads them along with the matrix,
 * so the caller must pass back the array that call overwrote.
 */
#include "dense.h"

#include <cmath>
#include <utility>

namespace memsim {

int DenseLu::factor(std::vector<double>& a, size_t n)
{
    n_ = n;
    pivot_.assign(n, 0);
    auto at = [&](size_t r, size_t c) -> double& { return a[r + c * n]; };
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        for (size_t r = k + 1; r < n; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(p, k))) p = r;
        pivot_[k] = p;
        // A NaN on the diagonal is never displaced, since comparisons with it are false, and is
        // caught here.
        if (at(p, k) == 0.0 || !std::isfinite(at(p, k))) return static_cast<int>(k);
        if (p != k)
            for (size_t c = 0; c < n; ++c) std::swap(at(k, c), at(p, c));
        for (size_t r = k + 1; r < n; ++r) {
            at(r, k) /= at(k, k);
            for (size_t c = k + 1; c < n; ++c) at(r, c) -= at(r, k) * at(k, c);
        }
    }
    return -1;
}

void DenseLu::solve(const std::vector<double>& a, std::vector<double>& b) const
{
    const size_t n = n_;
    auto at = [&](size_t r, size_t c) { return a[r + c * n]; };
    for (size_t k = 0; k < n; ++k) {
        std::swap(b[k], b[pivot_[k]]);
        for (size_t r = k + 1; r < n; ++r) b[r] -= at(r, k) * b[k];
    }
    for (size_t k = n; k-- > 0;) {
        for (size_t c = k + 1; c < n; ++c) b[k] -= at(k, c) * b[c];
        b[k] /= at(k, k);
    }
}

} // namespace memsim

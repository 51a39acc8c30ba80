// Small dense linear algebra for the consistent-initialisation Newton
// iterations: LU factorisation with partial pivoting, column-major storage.
#ifndef ML_SIM_DENSE_H
#define ML_SIM_DENSE_H

#include <cstddef>
#include <vector>

namespace memsim {

class DenseLu {
public:
    // Factors the n-by-n column-major matrix a in place. Returns the column
    // of the first zero (or non-finite) pivot, or -1 when a is regular.
    int factor(std::vector<double>& a, size_t n);
    // Solves a x = b with the factors of the last factor() call; b becomes x.
    void solve(const std::vector<double>& a, std::vector<double>& b) const;

private:
    size_t n_ = 0;
    std::vector<size_t> pivot_;
};

} // namespace memsim

#endif

#include "mna_dae.h"

#include <cmath>
#include <string>

namespace memcircuit {

MnaDaeSystem::MnaDaeSystem(MnaCircuit& circuit) : circuit_(circuit)
{
    const size_t n = circuit_.size();
    for (size_t k = 0; k < n; ++k) {
        (circuit_.differential(k) ? differential_ : algebraic_).push_back(k);
        (circuit_.derivative_rows()[k] ? differential_rows_ : algebraic_rows_).push_back(k);
    }
    if (algebraic_rows_.size() != algebraic_.size())
        throw memsim::SimError("the circuit has " + std::to_string(algebraic_rows_.size()) + " rows that read no derivative but " +
                               std::to_string(algebraic_.size()) + " unknowns whose derivative no row reads");
    const SparsePattern& p = circuit_.pattern();
    pattern_.n = n;
    pattern_.col_start = p.colptr;
    pattern_.row_index = p.rowind;
    n_modes_ = circuit_.modes().size();
    held_.resize(n_modes_);
    zero_.assign(n, 0.0);
    res_.resize(n);
    j0_.resize(p.nnz());
    j1_.resize(p.nnz());
}

void MnaDaeSystem::hold(const int32_t* modes) const
{
    if (n_modes_ == 0) return;
    held_.assign(modes, modes + n_modes_);
    circuit_.set_modes(held_);
}

void MnaDaeSystem::residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const
{
    hold(modes);
    circuit_.residual(t, y, yp, res);
}

void MnaDaeSystem::jacobian(double t, const double* y, double cj, const int32_t* modes, double* values) const
{
    hold(modes);
    circuit_.jacobian(t, y, cj, values);
}

void MnaDaeSystem::initial_values(std::vector<double>& y, std::vector<std::string>* from) const
{
    std::vector<double> start;
    circuit_.start(start);
    for (size_t k : differential_) {
        y[k] = start[k];
        if (from) from->push_back("");
    }
}

// The derivative rows solved for the states' derivatives at a consistent
// point: dF/dy' (their block) times y' = -F(t, y, 0).
void MnaDaeSystem::derivatives(double t, const double* y, const int32_t* modes, double* yp) const
{
    hold(modes);
    circuit_.residual(t, y, zero_.data(), res_.data());
    circuit_.jacobian(t, y, 0.0, j0_.data());
    circuit_.jacobian(t, y, 1.0, j1_.data());
    const size_t m = differential_.size(), n = circuit_.size();
    std::vector<long> row_of(n, -1), col_of(n, -1);
    for (size_t k = 0; k < m; ++k) {
        row_of[differential_rows_[k]] = static_cast<long>(k);
        col_of[differential_[k]] = static_cast<long>(k);
    }
    block_.assign(m * (m + 1), 0.0); // row-major, the right-hand side last
    const SparsePattern& p = circuit_.pattern();
    for (size_t c = 0; c < n; ++c) {
        if (col_of[c] < 0) continue;
        for (int64_t k = p.colptr[c]; k < p.colptr[c + 1]; ++k) {
            const long r = row_of[static_cast<size_t>(p.rowind[static_cast<size_t>(k)])];
            if (r >= 0) block_[static_cast<size_t>(r) * (m + 1) + static_cast<size_t>(col_of[c])] = j1_[static_cast<size_t>(k)] - j0_[static_cast<size_t>(k)];
        }
    }
    for (size_t r = 0; r < m; ++r) block_[r * (m + 1) + m] = -res_[differential_rows_[r]];
    // Gaussian elimination with partial pivoting (the block is small).
    for (size_t c = 0; c < m; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < m; ++r)
            if (std::fabs(block_[r * (m + 1) + c]) > std::fabs(block_[pivot * (m + 1) + c])) pivot = r;
        if (block_[pivot * (m + 1) + c] == 0.0)
            throw memsim::SimError("the derivative of \"" + circuit_.unknown_names()[differential_[c]] + "\" is undetermined at t = " +
                                   std::to_string(t));
        for (size_t j = 0; j <= m; ++j) std::swap(block_[c * (m + 1) + j], block_[pivot * (m + 1) + j]);
        for (size_t r = c + 1; r < m; ++r) {
            const double f = block_[r * (m + 1) + c] / block_[c * (m + 1) + c];
            for (size_t j = c; j <= m; ++j) block_[r * (m + 1) + j] -= f * block_[c * (m + 1) + j];
        }
    }
    for (size_t c = m; c-- > 0;) {
        double s = block_[c * (m + 1) + m];
        for (size_t j = c + 1; j < m; ++j) s -= block_[c * (m + 1) + j] * yp[differential_[j]];
        yp[differential_[c]] = s / block_[c * (m + 1) + c];
    }
}

void MnaDaeSystem::zero_crossings(double t, const double* y, const int32_t* modes, double* g) const
{
    hold(modes);
    circuit_.roots(t, y, g);
}

void MnaDaeSystem::modes(double t, const double* y, const int32_t* held, int32_t* out) const
{
    hold(held);
    circuit_.update_modes(t, y, {});
    const std::vector<int32_t> now = circuit_.modes();
    std::copy(now.begin(), now.end(), out);
}

void MnaDaeSystem::modes_at_event(double t, const double* y, const int32_t* held, const int* crossed, int32_t* out) const
{
    hold(held);
    std::vector<int> signals;
    for (size_t k = 0; k < circuit_.n_roots(); ++k)
        if (crossed[k]) signals.push_back(static_cast<int>(k));
    if (!signals.empty()) circuit_.update_modes(t, y, signals);
    const std::vector<int32_t> now = circuit_.modes();
    std::copy(now.begin(), now.end(), out);
}

} // namespace memcircuit

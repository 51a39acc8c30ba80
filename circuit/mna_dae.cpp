/*
 * Lets a solver that passes the flags into each call drive a circuit object that stores them
 * itself. The constructor splits unknowns and rows by their part in the derivatives and prepares a
 * linear solver for the derivative block. Evaluations that take flags put them on the circuit
 * through hold() before they read it. The circuit is shared by reference, and const methods change
 * its flags and the scratch vectors, so calls on one object must not overlap.
 */
#include "mna_dae.h"

#include <nvector/nvector_serial.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace memcircuit {

MnaDaeSystem::MnaDaeSystem(MnaCircuit& circuit) : circuit_(circuit)
{
    // Both splits keep ascending order, and a position in them is a row or column of the
    // derivative block: if unknowns 0 and 2 are differential, block column 1 is unknown 2.
    const size_t n = circuit_.size();
    for (size_t k = 0; k < n; ++k) {
        (circuit_.differential(k) ? differential_ : algebraic_).push_back(k);
        (circuit_.derivative_rows()[k] ? differential_rows_ : algebraic_rows_).push_back(k);
    }
    // Each split covers all n indices, so equal algebraic counts also mean equal differential
    // counts, which makes the derivative block square.
    if (algebraic_rows_.size() != algebraic_.size())
        throw memsim::SimError("the circuit has " + std::to_string(algebraic_rows_.size()) + " rows that read no derivative but " +
                               std::to_string(algebraic_.size()) + " unknowns whose derivative no row reads");
    pattern_ = circuit_.pattern();
    n_modes_ = circuit_.modes().size();
    held_.resize(n_modes_);
    zero_.assign(n, 0.0);
    res_.resize(n);
    mass_.resize(pattern_.nonzeros());

    const size_t m = differential_.size();
    block_pattern_ = pattern_.block(differential_rows_, differential_, block_entries_);
    block_values_.resize(block_entries_.size());
    if (m == 0) return;
    if (SUNContext_Create(nullptr, &ctx_) != 0) throw memsim::SimError("cannot create the solver context");
    rhs_ = N_VNew_Serial(static_cast<sunindextype>(m), ctx_);
    if (!rhs_) {
        SUNContext_Free(&ctx_);
        throw memsim::SimError("cannot allocate the derivative block's vectors");
    }
    // The destructor does not run when a constructor throws, so the vector and the context are
    // freed here.
    try {
        block_solver_ = std::make_unique<memsim::LinearSolver>(block_pattern_, rhs_, ctx_);
    } catch (...) {
        N_VDestroy(rhs_);
        SUNContext_Free(&ctx_);
        throw;
    }
}

MnaDaeSystem::~MnaDaeSystem()
{
    // The solver was built on rhs_ and ctx_, and as a member it would be destroyed only after this
    // body, so it is released first.
    block_solver_.reset();
    if (rhs_) N_VDestroy(rhs_);
    if (ctx_) SUNContext_Free(&ctx_);
}

// Sets the flags on the circuit, unless they are those it already holds.
void MnaDaeSystem::hold(const int32_t* modes) const
{
    if (n_modes_ == 0) return;
    // Comparing the flags alone would miss a change made directly on the circuit, as modes() makes
    // through update_modes(); the version is there to show it.
    if (held_version_ == circuit_.modes_version() && std::equal(modes, modes + n_modes_, held_.begin())) return;
    held_.assign(modes, modes + n_modes_);
    circuit_.set_modes(held_);
    held_version_ = circuit_.modes_version();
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
    // y must already have an entry for each unknown; the algebraic ones stay as the caller gave
    // them.
    for (size_t k : differential_) {
        y[k] = start[k];
        if (from) from->push_back("");
    }
}

// The derivative rows solved for the states' derivatives at a consistent
// point: dF/dy' (their block) times y' = -F(t, y, 0).
void MnaDaeSystem::derivatives(double t, const double* y, const int32_t* modes, double* yp) const
{
    if (differential_.empty()) return;
    hold(modes);
    circuit_.residual(t, y, zero_.data(), res_.data());
    circuit_.mass(t, y, mass_.data());
    for (size_t e = 0; e < block_entries_.size(); ++e) block_values_[e] = mass_[block_entries_[e]];
    block_solver_->load(block_values_.data());
    // A result of zero or more is a block column, mapped back through differential_ to name the
    // unknown.
    const long pivot = block_solver_->factor();
    if (pivot >= 0)
        throw memsim::SimError("the derivative of \"" + circuit_.unknown_names()[differential_[static_cast<size_t>(pivot)]] +
                               "\" is undetermined at t = " + std::to_string(t));
    double* b = N_VGetArrayPointer(rhs_);
    for (size_t r = 0; r < differential_rows_.size(); ++r) b[r] = -res_[differential_rows_[r]];
    if (!block_solver_->solve(rhs_))
        throw memsim::SimError("the derivatives of the states cannot be solved at t = " + std::to_string(t));
    // The solution replaces the right side in rhs_, and only the differential entries of yp are
    // written.
    for (size_t c = 0; c < differential_.size(); ++c) yp[differential_[c]] = b[c];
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
    // An empty list is what modes() passes for an update not tied to signals, so with no crossing
    // the update is skipped and the held flags are returned.
    if (!signals.empty()) circuit_.update_modes(t, y, signals);
    const std::vector<int32_t> now = circuit_.modes();
    std::copy(now.begin(), now.end(), out);
}

} // namespace memcircuit

#include "linear_solver.h"

#include <klu.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>

namespace memsim {

namespace {

// KLU's set-up for a pattern fixed for the solver's life: the symbolic
// analysis once, then refactorisations with the pivot order of the last
// full factorisation while they serve; one whose pivot ratio (klu_rcond)
// falls below a thousandth of the one that factorisation had is redone in
// full. SUNDIALS' own set-up estimates the condition number after each
// refactorisation and factors afresh above 1/eps^(2/3), which a circuit
// whose rows are in volts, amperes and metres exceeds at every set-up (a
// refactorisation, the estimate and a full factorisation each time, and
// the analysis again after every restart); the pivot ratio against the
// last full factorisation's does not depend on that scaling.
// A full factorisation whose factors hold a fifth more entries than the
// ordering predicts took its pivots off the diagonal (at the start, where
// many unknowns are 0 and their rows degenerate: five times the predicted
// fill in a crossbar), and every refactorisation would inherit that fill:
// the next set-ups factor in full again, until one comes within that of
// the prediction or kMaxRefills have tried.
constexpr int kMaxRefills = 8;

int klu_setup(SUNLinearSolver s, SUNMatrix a)
{
    auto* c = static_cast<SUNLinearSolverContent_KLU>(s->content);
    auto* state = static_cast<LinearSolver::KluState*>(c->common.user_data);
    const sunindextype n = SM_COLUMNS_S(a);
    sunindextype* colptr = SM_INDEXPTRS_S(a);
    sunindextype* rowind = SM_INDEXVALS_S(a);
    double* values = SM_DATA_S(a);
    if (!c->symbolic) {
        c->symbolic = sun_klu_analyze(n, colptr, rowind, &c->common);
        if (!c->symbolic) return c->last_flag = SUNLS_PACKAGE_FAIL_UNREC;
    }
    if (c->numeric) {
        if (!state->refill && sun_klu_refactor(colptr, rowind, values, c->symbolic, c->numeric, &c->common) &&
            c->common.status == KLU_OK && sun_klu_rcond(c->symbolic, c->numeric, &c->common) &&
            c->common.rcond >= 1e-3 * state->full_rcond)
            return c->last_flag = SUNLS_SUCCESS;
        sun_klu_free_numeric(&c->numeric, &c->common);
    }
    c->numeric = sun_klu_factor(colptr, rowind, values, c->symbolic, &c->common);
    if (!c->numeric) return c->last_flag = SUNLS_PACKAGE_FAIL_REC;
    state->full_rcond = sun_klu_rcond(c->symbolic, c->numeric, &c->common) ? c->common.rcond : 0.0;
    const double predicted = c->symbolic->lnz + c->symbolic->unz; // negative where the ordering gives none
    state->refill = predicted > 0 && static_cast<double>(c->numeric->lnz + c->numeric->unz) > 1.2 * predicted &&
        state->refills++ < kMaxRefills;
    c->first_factorize = 0;
    return c->last_flag = SUNLS_SUCCESS;
}

} // namespace

LinearSolver::LinearSolver(const SparsityPattern& pattern, N_Vector like, SUNContext ctx, size_t sparse_from)
    : pattern_(pattern), sparse_(pattern.n >= sparse_from)
{
    const auto n = static_cast<sunindextype>(pattern.n);
    if (pattern.col_start.size() != pattern.n + 1)
        throw SimError("the sparsity pattern of size " + std::to_string(pattern.n) + " has " +
                       std::to_string(pattern.col_start.size()) + " column starts");
    if (sparse_) {
        matrix_ = SUNSparseMatrix(n, n, static_cast<sunindextype>(std::max<size_t>(pattern.nonzeros(), 1)), CSC_MAT, ctx);
        if (matrix_) load(std::vector<double>(pattern.nonzeros(), 0.0).data(), matrix_);
        solver_ = matrix_ ? SUNLinSol_KLU(like, matrix_, ctx) : nullptr;
        // AMD on the pattern as it stands, without the block triangular
        // form: of the orderings KLU offers, the least fill on a crossbar's
        // pattern (a 64x64 array's algebraic block: 383 000 entries in L
        // and U against 465 000 by COLAMD with the block form, whose
        // transversal moves rows off the diagonals AMD orders; a 64x64
        // array of Biolek devices ran in 63 s against 80 s, side by side).
        if (solver_ && SUNLinSol_KLUSetOrdering(solver_, 0) != 0) {
            SUNLinSolFree(solver_);
            solver_ = nullptr;
        }
        if (solver_) {
            solver_->ops->setup = klu_setup;
            auto* common = &static_cast<SUNLinearSolverContent_KLU>(solver_->content)->common;
            common->btf = 0;
            common->user_data = &klu_state_;
        }
    } else {
        matrix_ = SUNDenseMatrix(n, n, ctx);
        solver_ = matrix_ ? SUNLinSol_Dense(like, matrix_, ctx) : nullptr;
    }
    x_ = N_VClone(like);
    if (!matrix_ || !solver_ || !x_ || SUNLinSolInitialize(solver_) != 0)
        throw SimError(std::string("cannot create a ") + (sparse_ ? "sparse" : "dense") + " linear solver of size " +
                       std::to_string(pattern.n));
}

LinearSolver::~LinearSolver()
{
    if (solver_) SUNLinSolFree(solver_);
    if (matrix_) SUNMatDestroy(matrix_);
    if (x_) N_VDestroy(x_);
}

void LinearSolver::load(const double* values, SUNMatrix into) const
{
    const size_t n = pattern_.n;
    if (sparse_) {
        std::copy(pattern_.col_start.begin(), pattern_.col_start.end(), SM_INDEXPTRS_S(into));
        std::copy(pattern_.row_index.begin(), pattern_.row_index.end(), SM_INDEXVALS_S(into));
        std::copy(values, values + pattern_.nonzeros(), SM_DATA_S(into));
        return;
    }
    double* a = SM_DATA_D(into);
    if (pattern_.is_full()) {
        std::copy(values, values + n * n, a);
        return;
    }
    std::fill(a, a + n * n, 0.0);
    for (size_t c = 0; c < n; ++c)
        for (int64_t k = pattern_.col_start[c]; k < pattern_.col_start[c + 1]; ++k)
            a[static_cast<size_t>(pattern_.row_index[static_cast<size_t>(k)]) + c * n] = values[k];
}

long LinearSolver::factor()
{
    const int flag = SUNLinSolSetup(solver_, matrix_);
    if (flag == 0) return -1;
    if (sparse_) { // KLU names the column where it found no pivot
        const sun_klu_common* common = SUNLinSol_KLUGetCommon(solver_);
        const auto col = common ? static_cast<long>(common->singular_col) : -1;
        return col >= 0 && static_cast<size_t>(col) < pattern_.n ? col : 0;
    }
    const sunindextype last = SUNLinSolLastFlag(solver_);
    return last > 0 ? static_cast<long>(last - 1) : 0;
}

size_t LinearSolver::factor_entries() const
{
    if (!sparse_) return 0;
    const auto* c = static_cast<SUNLinearSolverContent_KLU>(solver_->content);
    return c->numeric ? static_cast<size_t>(c->numeric->lnz + c->numeric->unz) : 0;
}

bool LinearSolver::solve(N_Vector b)
{
    if (sparse_) { // in place: SUNDIALS' solve copies b in and the caller copies the solution out
        auto* c = static_cast<SUNLinearSolverContent_KLU>(solver_->content);
        return c->symbolic && c->numeric &&
            c->klu_solver(c->symbolic, c->numeric, static_cast<sunindextype>(pattern_.n), 1, N_VGetArrayPointer(b), &c->common) != 0;
    }
    if (SUNLinSolSolve(solver_, matrix_, x_, b, 0.0) != 0) return false;
    N_VScale(1.0, x_, b);
    return true;
}

} // namespace memsim

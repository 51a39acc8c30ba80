#include "linear_solver.h"

#include "ordering.h"

#include <klu.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <utility>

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
// the prediction or kMaxRefills have tried. With fill_reducing_order's
// order the prediction is the work: its count of entries, that of A + A',
// exceeds an unsymmetric pattern's, and a first factorisation of a 64x64
// crossbar's DAE system with 19% more entries than the later ones took 65%
// more work (14.4 million flops against 8.7 and the predicted 9.0).
constexpr int kMaxRefills = 8;

// KLU's ordering callback: fill_reducing_order's order; returns the
// entries it predicts for L, or 0 on failure (KLU then fails the analysis).
// The last pattern's order is kept for the next: the simulator's solvers
// of the algebraic block (three) share one pattern.
int64_t klu_order(int64_t n, int64_t* col_start, int64_t* row_index, int64_t* order, sun_klu_common* common)
{
    struct Last {
        std::vector<int64_t> col_start, row_index;
        Ordering ordering;
    };
    thread_local Last last;
    try {
        const auto un = static_cast<size_t>(n);
        if (!(last.col_start.size() == un + 1 && std::equal(col_start, col_start + un + 1, last.col_start.begin()) &&
              std::equal(row_index, row_index + col_start[n], last.row_index.begin(), last.row_index.end()))) {
            last.ordering = fill_reducing_order(un, col_start, row_index);
            last.col_start.assign(col_start, col_start + un + 1);
            last.row_index.assign(row_index, row_index + col_start[n]);
        }
        std::copy(last.ordering.order.begin(), last.ordering.order.end(), order);
        // Each multiply-subtract pair two flops, and a division for each entry below the diagonal.
        const FactorCost& cost = last.ordering.cost;
        static_cast<LinearSolver::KluState*>(common->user_data)->predicted_flops =
            2.0 * cost.operations + static_cast<double>(cost.entries - n);
        return std::max<int64_t>(cost.entries, 1);
    } catch (...) { // nothing may cross KLU's C code
        last = Last{};
        return 0;
    }
}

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
    bool too_much = false;
    if (state->predicted_flops > 0.0) {
        too_much = klu_l_flops(c->symbolic, c->numeric, &c->common) && c->common.flops > 1.2 * state->predicted_flops;
    } else {
        const double predicted = c->symbolic->lnz + c->symbolic->unz; // negative where the ordering gives none
        too_much = predicted > 0 && static_cast<double>(c->numeric->lnz + c->numeric->unz) > 1.2 * predicted;
    }
    state->refill = too_much && state->refills++ < kMaxRefills;
    c->first_factorize = 0;
    return c->last_flag = SUNLS_SUCCESS;
}

// The dense solver's set-up and solve on our own loops (see dense_factor).
int dense_setup(SUNLinearSolver s, SUNMatrix a)
{
    auto* c = static_cast<SUNLinearSolverContent_Dense>(s->content);
    if (SM_ROWS_D(a) != SM_COLUMNS_D(a) || SM_COLUMNS_D(a) != c->N) return c->last_flag = SUNLS_ILL_INPUT;
    c->last_flag = dense_factor(SM_DATA_D(a), static_cast<size_t>(c->N), c->pivots);
    return c->last_flag > 0 ? SUNLS_LUFACT_FAIL : SUNLS_SUCCESS;
}

int dense_linear_solve(SUNLinearSolver s, SUNMatrix a, N_Vector x, N_Vector b, sunrealtype)
{
    auto* c = static_cast<SUNLinearSolverContent_Dense>(s->content);
    if (x != b) N_VScale(1.0, b, x);
    dense_solve(SM_DATA_D(a), static_cast<size_t>(c->N), c->pivots, N_VGetArrayPointer(x));
    return c->last_flag = SUNLS_SUCCESS;
}

} // namespace

long dense_factor(double* a, size_t n, sunindextype* pivots)
{
    for (size_t k = 0; k < n; ++k) {
        double* col_k = a + k * n;
        size_t l = k; // pivot row
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(col_k[i]) > std::fabs(col_k[l])) l = i;
        pivots[k] = static_cast<sunindextype>(l);
        if (col_k[l] == 0.0) return static_cast<long>(k) + 1;
        if (l != k)
            for (size_t j = 0; j < n; ++j) std::swap(a[j * n + l], a[j * n + k]);
        const double mult = 1.0 / col_k[k];
        for (size_t i = k + 1; i < n; ++i) col_k[i] *= mult;
        for (size_t j = k + 1; j < n; ++j) {
            double* col_j = a + j * n;
            const double a_kj = col_j[k];
            if (a_kj != 0.0)
                for (size_t i = k + 1; i < n; ++i) col_j[i] -= a_kj * col_k[i];
        }
    }
    return 0;
}

void dense_solve(const double* a, size_t n, const sunindextype* pivots, double* b)
{
    if (n == 0) return;
    for (size_t k = 0; k < n; ++k) {
        const auto p = static_cast<size_t>(pivots[k]);
        if (p != k) std::swap(b[k], b[p]);
    }
    for (size_t k = 0; k + 1 < n; ++k) { // L y = b
        const double* col_k = a + k * n;
        const double bk = b[k];
        for (size_t i = k + 1; i < n; ++i) b[i] -= col_k[i] * bk;
    }
    for (size_t k = n - 1; k > 0; --k) { // U x = y
        const double* col_k = a + k * n;
        b[k] /= col_k[k];
        const double bk = b[k];
        for (size_t i = 0; i < k; ++i) b[i] -= col_k[i] * bk;
    }
    b[0] /= a[0];
}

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
        // Without the block triangular form, whose transversal moves rows
        // off the diagonals the ordering chose (a 64x64 array's algebraic
        // block: 383 000 entries in L and U by AMD, 465 000 by COLAMD with
        // the block form; a 64x64 array of Biolek devices ran in 63 s
        // against 80 s). Large systems are ordered by fill_reducing_order
        // (nested dissection where it is cheaper), small ones by KLU's AMD.
        const bool own_order = pattern.n >= kDissectFrom && nested_dissection_available();
        if (solver_ && SUNLinSol_KLUSetOrdering(solver_, 0) != 0) {
            SUNLinSolFree(solver_);
            solver_ = nullptr;
        }
        if (solver_) {
            solver_->ops->setup = klu_setup;
            auto* common = &static_cast<SUNLinearSolverContent_KLU>(solver_->content)->common;
            common->btf = 0;
            if (own_order) {
                common->ordering = 3; // KLU's code for a user ordering function
                common->user_order = klu_order;
            }
            common->user_data = &klu_state_;
        }
    } else {
        matrix_ = SUNDenseMatrix(n, n, ctx);
        solver_ = matrix_ ? SUNLinSol_Dense(like, matrix_, ctx) : nullptr;
        if (solver_) {
            solver_->ops->setup = dense_setup;
            solver_->ops->solve = dense_linear_solve;
        }
    }
    if (!matrix_ || !solver_ || SUNLinSolInitialize(solver_) != 0)
        throw SimError(std::string("cannot create a ") + (sparse_ ? "sparse" : "dense") + " linear solver of size " +
                       std::to_string(pattern.n));
}

LinearSolver::~LinearSolver()
{
    if (solver_) SUNLinSolFree(solver_);
    if (matrix_) SUNMatDestroy(matrix_);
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
    // In place: the generic solvers copy b in, and the solution had to be copied out.
    if (sparse_) {
        auto* c = static_cast<SUNLinearSolverContent_KLU>(solver_->content);
        return c->symbolic && c->numeric &&
            c->klu_solver(c->symbolic, c->numeric, static_cast<sunindextype>(pattern_.n), 1, N_VGetArrayPointer(b), &c->common) != 0;
    }
    dense_solve(SM_DATA_D(matrix_), pattern_.n, static_cast<SUNLinearSolverContent_Dense>(solver_->content)->pivots,
                N_VGetArrayPointer(b));
    return true;
}

} // namespace memsim

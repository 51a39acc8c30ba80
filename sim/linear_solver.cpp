#include "linear_solver.h"

#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>

namespace memsim {

LinearSolver::LinearSolver(const SparsityPattern& pattern, N_Vector like, SUNContext ctx) : pattern_(pattern)
{
    const auto n = static_cast<sunindextype>(pattern.n);
    matrix_ = SUNDenseMatrix(n, n, ctx);
    solver_ = matrix_ ? SUNLinSol_Dense(like, matrix_, ctx) : nullptr;
    x_ = N_VClone(like);
    if (!matrix_ || !solver_ || !x_ || SUNLinSolInitialize(solver_) != 0)
        throw SimError("cannot create a dense linear solver of size " + std::to_string(pattern.n));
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
    const sunindextype last = SUNLinSolLastFlag(solver_);
    return last > 0 ? static_cast<long>(last - 1) : 0;
}

bool LinearSolver::solve(N_Vector b)
{
    if (SUNLinSolSolve(solver_, matrix_, x_, b, 0.0) != 0) return false;
    N_VScale(1.0, x_, b);
    return true;
}

} // namespace memsim

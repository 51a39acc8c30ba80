// The one linear-algebra path of the simulator: a SUNDIALS matrix and linear
// solver for a fixed sparsity pattern, serving both the DAE solver's Newton
// iterations and the consistent-initialisation Newton on the algebraic part.
// Small systems get the dense LU solver (a sparse pattern is scattered into
// it); from kSparseFrom unknowns on, KLU factors a compressed-sparse-column
// matrix of the pattern itself.
#ifndef ML_SIM_LINEAR_SOLVER_H
#define ML_SIM_LINEAR_SOLVER_H

#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include "dae_system.h"

namespace memsim {

// LU factorisation with partial pivoting of the n-by-n column-major matrix
// a, in place, and solution with its factors: the algorithm and operation
// order of SUNDIALS' dense solver (the same factors and solutions, bit for
// bit), in plain loops over one array, which at a handful of unknowns take
// under half its time. dense_factor returns 0, or k + 1 for a zero pivot in
// column k; dense_solve overwrites b with the solution.
long dense_factor(double* a, size_t n, sunindextype* pivots);
void dense_solve(const double* a, size_t n, const sunindextype* pivots, double* b);

class LinearSolver {
public:
    // From this many unknowns on the sparse solver is used. Measured with
    // memlab run (best of five, either solver forced): at 12 unknowns (a
    // 1x1 crossbar, an RC ladder) the two are within 10%, at 22 KLU is 15%
    // faster, at 40 (a 2x2 crossbar) 2.6 times; the 4 unknowns of memlab
    // simulate's test circuit run 12% faster dense.
    static constexpr size_t kSparseFrom = 12;

    // `like` is a vector of the pattern's size (the solver's template);
    // sparse_from overrides kSparseFrom (0: always sparse).
    LinearSolver(const SparsityPattern& pattern, N_Vector like, SUNContext ctx, size_t sparse_from = kSparseFrom);
    ~LinearSolver();
    LinearSolver(const LinearSolver&) = delete;
    LinearSolver& operator=(const LinearSolver&) = delete;

    bool sparse() const { return sparse_; }
    SUNMatrix matrix() const { return matrix_; }
    SUNLinearSolver solver() const { return solver_; }
    // Writes the pattern-ordered values into a matrix of this solver's kind
    // (the solver's own, or the one the DAE solver hands to its callback,
    // which it zeroes, index arrays included, before each call).
    void load(const double* values, SUNMatrix into) const;
    void load(const double* values) const { load(values, matrix_); }
    // Factors the loaded matrix. Returns -1, or the column with no pivot.
    long factor();
    // Solves in place with the last factors: b becomes the solution.
    bool solve(N_Vector b);
    // Entries of the sparse factors L and U in force (0 for the dense solver).
    size_t factor_entries() const;

    // What the sparse solver's set-up keeps between calls.
    struct KluState {
        double full_rcond = 0.0; // pivot ratio at the last full factorisation
        bool refill = false;     // the next set-up factors in full (too much fill)
        int refills = 0;
        // KLU's flop count of a factorisation on the diagonal in the order
        // of fill_reducing_order (0: KLU's own order, which gives none).
        double predicted_flops = 0.0;
    };

private:
    const SparsityPattern& pattern_;
    bool sparse_ = false;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver solver_ = nullptr;
    KluState klu_state_;
};

} // namespace memsim

#endif

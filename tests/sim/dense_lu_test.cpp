// The small dense LU that serves the DAE solver and the algebraic solves:
// exact answers of systems that need row interchanges, the column of a zero
// pivot, and the same factors, pivots and solutions, bit for bit, as the
// SUNDIALS dense routines it stands in for.
#include <gtest/gtest.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_dense.h>

#include <cmath>
#include <random>
#include <vector>

#include "linear_solver.h"

namespace {

using memsim::dense_factor;
using memsim::dense_solve;

// Column-major from rows written as one reads them.
std::vector<double> columns(size_t n, const std::vector<double>& rows)
{
    std::vector<double> a(n * n);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) a[c * n + r] = rows[r * n + c];
    return a;
}

TEST(DenseLu, SolvesSystemsThatNeedInterchanges)
{
    struct Case {
        const char* name;
        size_t n;
        std::vector<double> rows, x; // b = A x is formed exactly (small integers)
    };
    const std::vector<Case> cases = {
        {"1x1", 1, {4.0}, {-2.5}},
        {"zero leading entry", 2, {0.0, 2.0, 3.0, 1.0}, {1.0, -2.0}},
        {"every pivot interchanged", 3, {0.0, 0.0, 1.0, 0.0, 2.0, 5.0, 4.0, 1.0, 3.0}, {1.0, -2.0, 3.0}},
        {"a circuit's rows: ground, branch, source", 4, {0, 1, 0, 0, /**/ -1, 1, 1, 0, /**/ 1, 0, 0, 100, /**/ 0, 0, 1, -1000}, {2.0, 0.0, 2.0, 0.002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> a = columns(c.n, c.rows), b(c.n, 0.0);
        for (size_t r = 0; r < c.n; ++r)
            for (size_t k = 0; k < c.n; ++k) b[r] += c.rows[r * c.n + k] * c.x[k];
        std::vector<sunindextype> p(c.n);
        ASSERT_EQ(dense_factor(a.data(), c.n, p.data()), 0);
        dense_solve(a.data(), c.n, p.data(), b.data());
        for (size_t k = 0; k < c.n; ++k) EXPECT_NEAR(b[k], c.x[k], 1e-14 * (1.0 + std::fabs(c.x[k]))) << "x" << k;
    }
}

TEST(DenseLu, NamesTheColumnWithoutAPivot)
{
    // Column 1 is twice column 0: after the first elimination step nothing
    // is left below the diagonal of column 1.
    std::vector<double> a = columns(3, {1, 2, 0, /**/ 3, 6, 1, /**/ 2, 4, 5});
    std::vector<sunindextype> p(3);
    EXPECT_EQ(dense_factor(a.data(), 3, p.data()), 2);
    std::vector<double> zero(4, 0.0);
    std::vector<sunindextype> q(2);
    EXPECT_EQ(dense_factor(zero.data(), 2, q.data()), 1);
}

// Random matrices of the sizes the dense path serves, against SUNDIALS'
// dense LU: with some zero entries and rows of very different scales (as
// a circuit in volts, amperes and metres has), and of small integers, where
// candidate pivots of equal magnitude tie (the first is taken).
TEST(DenseLu, MatchesTheSundialsRoutinesBitForBit)
{
    std::mt19937_64 rng(20261221);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(-12, 12), zero(0, 3), small(-2, 2);
    for (size_t n = 1; n <= 12; ++n) {
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", trial " + std::to_string(trial));
            const bool integers = trial % 2 == 1;
            std::vector<double> ours(n * n);
            for (size_t r = 0; r < n; ++r) {
                const double s = std::ldexp(1.0, scale(rng));
                for (size_t c = 0; c < n; ++c)
                    ours[c * n + r] = integers ? small(rng) : zero(rng) == 0 ? 0.0
                                                                             : s * value(rng);
            }
            std::vector<double> theirs = ours;
            std::vector<double*> cols(n);
            for (size_t c = 0; c < n; ++c) cols[c] = theirs.data() + c * n;
            std::vector<sunindextype> p_ours(n), p_theirs(n);
            const long f_ours = dense_factor(ours.data(), n, p_ours.data());
            const long f_theirs = SUNDlsMat_denseGETRF(cols.data(), static_cast<sunindextype>(n), static_cast<sunindextype>(n), p_theirs.data());
            ASSERT_EQ(f_ours, f_theirs);
            if (f_ours != 0) continue; // a singular draw: the zero pivot's column agreed
            for (size_t k = 0; k < n; ++k) ASSERT_EQ(p_ours[k], p_theirs[k]) << "pivot " << k;
            for (size_t k = 0; k < n * n; ++k) ASSERT_EQ(ours[k], theirs[k]) << "factor entry " << k;
            std::vector<double> b_ours(n);
            for (double& v : b_ours) v = value(rng);
            std::vector<double> b_theirs = b_ours;
            dense_solve(ours.data(), n, p_ours.data(), b_ours.data());
            SUNDlsMat_denseGETRS(cols.data(), static_cast<sunindextype>(n), p_theirs.data(), b_theirs.data());
            for (size_t k = 0; k < n; ++k) ASSERT_EQ(b_ours[k], b_theirs[k]) << "x" << k;
        }
    }
}

// Through the solver object the simulator uses: a dense pattern that is
// not full, factored and solved, and a singular one named by its column.
TEST(DenseLu, ServesTheLinearSolver)
{
    SUNContext ctx = nullptr;
    ASSERT_EQ(SUNContext_Create(nullptr, &ctx), 0);
    memsim::SparsityPattern pattern; // [[2, 0, 1], [0, 3, 0], [1, 0, 0]] by columns
    pattern.n = 3;
    pattern.col_start = {0, 2, 3, 4};
    pattern.row_index = {0, 2, 1, 0};
    N_Vector b = N_VNew_Serial(3, ctx);
    {
        memsim::LinearSolver solver(pattern, b, ctx);
        ASSERT_FALSE(solver.sparse());
        const double values[] = {2.0, 1.0, 3.0, 1.0};
        solver.load(values);
        ASSERT_EQ(solver.factor(), -1);
        // x = (1, 2, -1): b = (2*1 - 1, 3*2, 1).
        double* v = N_VGetArrayPointer(b);
        v[0] = 1.0;
        v[1] = 6.0;
        v[2] = 1.0;
        ASSERT_TRUE(solver.solve(b));
        EXPECT_DOUBLE_EQ(v[0], 1.0);
        EXPECT_DOUBLE_EQ(v[1], 2.0);
        EXPECT_DOUBLE_EQ(v[2], -1.0);
        const double singular[] = {2.0, 1.0, 0.0, 1.0}; // column 1 all zero
        solver.load(singular);
        EXPECT_EQ(solver.factor(), 1);
    }
    N_VDestroy(b);
    SUNContext_Free(&ctx);
}

} // namespace

// The sparse linear solver: solutions of a known system, and the fill of
// its factors after a first factorisation whose pivots left the diagonal.
#include <gtest/gtest.h>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

#include <cmath>
#include <vector>

#include "linear_solver.h"

namespace {

using memsim::LinearSolver;
using memsim::SparsityPattern;

// An arrow: the diagonal, the last row and the last column. Ordered with
// the last unknown last and pivoted on the diagonal, L holds the diagonal
// and the last row, U the diagonal and the last column: 4n - 2 entries.
SparsityPattern arrow(size_t n)
{
    SparsityPattern p;
    p.n = n;
    p.col_start.push_back(0);
    for (size_t c = 0; c < n; ++c) {
        if (c + 1 < n) {
            p.row_index.push_back(static_cast<int64_t>(c));
            p.row_index.push_back(static_cast<int64_t>(n - 1));
        } else {
            for (size_t r = 0; r < n; ++r) p.row_index.push_back(static_cast<int64_t>(r));
        }
        p.col_start.push_back(static_cast<int64_t>(p.row_index.size()));
    }
    return p;
}

// Values of the arrow in pattern order: diagonal d, the last row and
// column (the corner included) 1.
std::vector<double> arrow_values(const SparsityPattern& p, double d)
{
    std::vector<double> v;
    for (size_t c = 0; c < p.n; ++c)
        for (int64_t k = p.col_start[c]; k < p.col_start[c + 1]; ++k) {
            const auto r = static_cast<size_t>(p.row_index[static_cast<size_t>(k)]);
            v.push_back(r == c && c + 1 < p.n ? d : 1.0);
        }
    return v;
}

// b = A x for the arrow with diagonal d.
std::vector<double> arrow_times(size_t n, double d, const std::vector<double>& x)
{
    std::vector<double> b(n, 0.0);
    for (size_t i = 0; i + 1 < n; ++i) {
        b[i] = d * x[i] + x[n - 1];
        b[n - 1] += x[i];
    }
    b[n - 1] += x[n - 1];
    return b;
}

class SparseSolver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SUNContext_Create(nullptr, &ctx), 0);
        like = N_VNew_Serial(static_cast<sunindextype>(n), ctx);
        ASSERT_NE(like, nullptr);
    }
    void TearDown() override
    {
        N_VDestroy(like);
        SUNContext_Free(&ctx);
    }
    // Factors the arrow with diagonal d and solves for a known x.
    void factor_and_check(LinearSolver& solver, double d)
    {
        const std::vector<double> values = arrow_values(pattern, d);
        solver.load(values.data());
        ASSERT_EQ(solver.factor(), -1) << "diagonal " << d;
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = 1.0 + 0.25 * static_cast<double>(i % 7) - 0.5 * static_cast<double>(i % 3);
        const std::vector<double> b = arrow_times(n, d, x);
        std::copy(b.begin(), b.end(), N_VGetArrayPointer(like));
        ASSERT_TRUE(solver.solve(like));
        for (size_t i = 0; i < n; ++i) EXPECT_NEAR(N_VGetArrayPointer(like)[i], x[i], 1e-8 * (1.0 + std::fabs(x[i]))) << "unknown " << i;
    }

    static constexpr size_t n = 40, own_entries = 4 * n - 2;
    SparsityPattern pattern = arrow(n);
    SUNContext ctx = nullptr;
    N_Vector like = nullptr;
};

TEST_F(SparseSolver, SolvesInPlaceAcrossRefactorisations)
{
    LinearSolver solver(pattern, like, ctx, 0);
    ASSERT_TRUE(solver.sparse());
    for (double d : {4.0, 5.0, 3.5}) factor_and_check(solver, d);
    EXPECT_EQ(solver.factor_entries(), own_entries); // no fill on the diagonal pivots
}

// A diagonal of 1e-4 against off-diagonal ones makes the first
// factorisation pivot on the last row, whose entries then fill the
// factors (a fifth more than the arrow's own); once the diagonal serves,
// the factors return to the arrow's own entries instead of keeping that
// pivot order.
TEST_F(SparseSolver, FillFromOffDiagonalPivotsIsNotInherited)
{
    LinearSolver solver(pattern, like, ctx, 0);
    factor_and_check(solver, 1e-4);
    EXPECT_GT(solver.factor_entries(), own_entries + own_entries / 5);
    factor_and_check(solver, 4.0);
    EXPECT_EQ(solver.factor_entries(), own_entries);
    factor_and_check(solver, 5.0); // and refactorisations keep it
    EXPECT_EQ(solver.factor_entries(), own_entries);
}

} // namespace

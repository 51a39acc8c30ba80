// Fill-reducing orderings: the graph of A + A', the cost of a Cholesky
// factor against elimination on a dense boolean matrix, orders that leave
// no fill where none is needed, and nested dissection where it pays (a
// crossbar's pattern, and the sparse solver factoring with its order).
#include <gtest/gtest.h>

#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "linear_solver.h"
#include "ordering.h"

namespace {

using memsim::FactorCost;
using memsim::Graph;
using memsim::SparsityPattern;

// A pattern from (row, column) entries, the diagonal added.
SparsityPattern pattern_of(size_t n, std::vector<std::pair<int64_t, int64_t>> entries)
{
    for (size_t k = 0; k < n; ++k) entries.emplace_back(k, k);
    std::sort(entries.begin(), entries.end(), [](auto a, auto b) { return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first); });
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    SparsityPattern p;
    p.n = n;
    p.col_start.assign(n + 1, 0);
    for (const auto& [r, c] : entries) {
        p.row_index.push_back(r);
        ++p.col_start[static_cast<size_t>(c) + 1];
    }
    std::partial_sum(p.col_start.begin(), p.col_start.end(), p.col_start.begin());
    return p;
}

Graph graph_of(const SparsityPattern& p) { return memsim::symmetric_graph(p.n, p.col_start.data(), p.row_index.data()); }

// The pattern of a k-by-k crossbar, both triangles: in cell (i, j) a row
// node joined to the next cell's along the row, a column node joined to the
// next cell's along the column, and a device of three unknowns, the first
// two touching both nodes, each after the first touching the one before.
SparsityPattern crossbar(int64_t k)
{
    auto id = [k](int64_t i, int64_t j, int64_t q) { return (i * k + j) * 5 + q; };
    std::vector<std::pair<int64_t, int64_t>> e;
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < k; ++j) {
            if (j + 1 < k) e.emplace_back(id(i, j, 0), id(i, j + 1, 0));
            if (i + 1 < k) e.emplace_back(id(i, j, 1), id(i + 1, j, 1));
            for (int64_t q = 2; q < 5; ++q) {
                if (q < 4)
                    for (int64_t node : {0, 1}) e.emplace_back(id(i, j, q), id(i, j, node));
                if (q > 2) e.emplace_back(id(i, j, q), id(i, j, q - 1));
            }
        }
    const size_t m = e.size();
    for (size_t x = 0; x < m; ++x) e.emplace_back(e[x].second, e[x].first);
    return pattern_of(static_cast<size_t>(k * k * 5), e);
}

// Symbolic elimination on a dense boolean matrix, the reference for cholesky_cost.
FactorCost dense_elimination(const Graph& g, const std::vector<int64_t>& order)
{
    const size_t n = g.size();
    std::vector<size_t> position(n);
    for (size_t k = 0; k < n; ++k) position[static_cast<size_t>(order[k])] = k;
    std::vector<std::vector<bool>> m(n, std::vector<bool>(n, false));
    for (size_t v = 0; v < n; ++v)
        for (int64_t e = g.start[v]; e < g.start[v + 1]; ++e) m[position[v]][position[static_cast<size_t>(g.adjacent[static_cast<size_t>(e)])]] = true;
    FactorCost cost;
    for (size_t k = 0; k < n; ++k) {
        std::vector<size_t> below;
        for (size_t i = k + 1; i < n; ++i)
            if (m[i][k]) below.push_back(i);
        for (size_t i : below)
            for (size_t j : below) m[i][j] = true;
        cost.entries += static_cast<int64_t>(below.size()) + 1;
        cost.operations += static_cast<double>(below.size() * below.size());
    }
    return cost;
}

bool is_permutation_of(const std::vector<int64_t>& order, size_t n)
{
    std::vector<int64_t> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    std::vector<int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), int64_t{0});
    return sorted == identity;
}

TEST(Ordering, GraphIsTheSymmetricPatternWithoutTheDiagonal)
{
    // Entries (1,0), (0,2) and (2,0) twice: 0-1 and 0-2, each once and both ways.
    const SparsityPattern p = pattern_of(4, {{1, 0}, {0, 2}, {2, 0}, {2, 0}});
    const Graph g = graph_of(p);
    EXPECT_EQ(g.start, (std::vector<int64_t>{0, 2, 3, 4, 4}));
    EXPECT_EQ(g.adjacent, (std::vector<int64_t>{1, 2, 0, 0}));

    SparsityPattern bad = p;
    bad.row_index.back() = 4;
    EXPECT_THROW(graph_of(bad), memsim::SimError);
}

// Closed forms: a path in its own order and an arrow with its hub last
// leave no fill (2n - 1 entries, one operation a column but the last); the
// hub first fills the whole triangle (n(n + 1)/2 entries, sum of k^2 for
// k < n operations). Random graphs and orders against the dense elimination.
TEST(Ordering, CholeskyCostMatchesElimination)
{
    const int64_t n = 30;
    std::vector<std::pair<int64_t, int64_t>> path, arrow;
    for (int64_t k = 0; k + 1 < n; ++k) {
        path.emplace_back(k + 1, k);
        arrow.emplace_back(n - 1, k);
    }
    std::vector<int64_t> natural(static_cast<size_t>(n)), hub_first(static_cast<size_t>(n));
    std::iota(natural.begin(), natural.end(), int64_t{0});
    hub_first[0] = n - 1;
    std::iota(hub_first.begin() + 1, hub_first.end(), int64_t{0});
    const double sum_squares = static_cast<double>((n - 1) * n * (2 * n - 1) / 6);
    struct Case {
        const char* what;
        Graph g;
        std::vector<int64_t> order;
        int64_t entries;
        double operations;
    } cases[] = {
        {"path", graph_of(pattern_of(n, path)), natural, 2 * n - 1, static_cast<double>(n - 1)},
        {"arrow, hub last", graph_of(pattern_of(n, arrow)), natural, 2 * n - 1, static_cast<double>(n - 1)},
        {"arrow, hub first", graph_of(pattern_of(n, arrow)), hub_first, n * (n + 1) / 2, sum_squares},
    };
    for (const Case& c : cases) {
        const FactorCost cost = memsim::cholesky_cost(c.g, c.order);
        EXPECT_EQ(cost.entries, c.entries) << c.what;
        EXPECT_EQ(cost.operations, c.operations) << c.what;
    }

    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        const size_t size = 10 + static_cast<size_t>(trial) * 3;
        std::vector<std::pair<int64_t, int64_t>> entries;
        std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(size) - 1);
        for (size_t k = 0; k < 2 * size; ++k) entries.emplace_back(pick(random), pick(random)); // unsymmetric, repeats
        const Graph g = graph_of(pattern_of(size, entries));
        std::vector<int64_t> order(size);
        std::iota(order.begin(), order.end(), int64_t{0});
        std::shuffle(order.begin(), order.end(), random);
        const FactorCost expected = dense_elimination(g, order), cost = memsim::cholesky_cost(g, order);
        EXPECT_EQ(cost.entries, expected.entries) << "trial " << trial;
        EXPECT_EQ(cost.operations, expected.operations) << "trial " << trial;
    }
}

// A comb (a spine, each vertex with a chain of three hanging from it) is a
// tree: eliminated from its leaves in, nothing fills, and the vertices
// eliminated first must get it there without any separator.
TEST(Ordering, NestedDissectionLeavesATreeWithoutFill)
{
    if (!memsim::nested_dissection_available()) GTEST_SKIP() << "METIS (libmetis.so.5) is not installed";
    const int64_t spine = 40, n = spine * 4;
    std::vector<std::pair<int64_t, int64_t>> edges;
    for (int64_t s = 0; s < spine; ++s) {
        if (s + 1 < spine) edges.emplace_back(s, s + 1);
        for (int64_t k = 0; k < 3; ++k) edges.emplace_back(k == 0 ? s : spine + 3 * s + k - 1, spine + 3 * s + k);
    }
    const Graph g = graph_of(pattern_of(static_cast<size_t>(n), edges));
    const std::vector<int64_t> order = memsim::nested_dissection_order(g);
    ASSERT_TRUE(is_permutation_of(order, static_cast<size_t>(n)));
    const FactorCost cost = memsim::cholesky_cost(g, order);
    EXPECT_EQ(cost.entries, 2 * n - 1);
    EXPECT_EQ(cost.operations, static_cast<double>(n - 1));
}

// On a 32x32 crossbar (5120 unknowns) nested dissection needs fewer
// operations than AMD, and fill_reducing_order takes it, with its cost;
// below kDissectFrom it keeps AMD's order.
TEST(Ordering, DissectionIsChosenWhereItIsCheaper)
{
    if (!memsim::nested_dissection_available()) GTEST_SKIP() << "METIS (libmetis.so.5) is not installed";
    const SparsityPattern big = crossbar(32);
    const memsim::Ordering chosen = memsim::fill_reducing_order(big.n, big.col_start.data(), big.row_index.data());
    ASSERT_TRUE(is_permutation_of(chosen.order, big.n));
    EXPECT_TRUE(chosen.dissected);
    const FactorCost cost = memsim::cholesky_cost(graph_of(big), chosen.order);
    EXPECT_EQ(cost.entries, chosen.cost.entries);
    EXPECT_EQ(cost.operations, chosen.cost.operations);

    const SparsityPattern small = crossbar(12); // 720 unknowns
    ASSERT_LT(small.n, memsim::kDissectFrom);
    const memsim::Ordering kept = memsim::fill_reducing_order(small.n, small.col_start.data(), small.row_index.data());
    ASSERT_TRUE(is_permutation_of(kept.order, small.n));
    EXPECT_FALSE(kept.dissected);
}

// The sparse solver of a large system factors with fill_reducing_order's
// order: a matrix that pivots on the diagonal has exactly the Cholesky
// factor's entries in L and in U; and it solves. A first factorisation
// whose small diagonal sent pivots off it is not kept for the
// refactorisations that follow (they would inherit its fill).
TEST(Ordering, SparseSolverFactorsInTheChosenOrder)
{
    if (!memsim::nested_dissection_available()) GTEST_SKIP() << "METIS (libmetis.so.5) is not installed";
    const SparsityPattern p = crossbar(24);
    const size_t n = p.n;
    ASSERT_GE(n, memsim::kDissectFrom);
    const memsim::Ordering expected = memsim::fill_reducing_order(p.n, p.col_start.data(), p.row_index.data());
    ASSERT_TRUE(expected.dissected);
    const size_t own_entries = 2 * static_cast<size_t>(expected.cost.entries);

    SUNContext ctx = nullptr;
    ASSERT_EQ(SUNContext_Create(nullptr, &ctx), 0);
    N_Vector b = N_VNew_Serial(static_cast<sunindextype>(n), ctx);
    {
        memsim::LinearSolver solver(p, b, ctx);
        ASSERT_TRUE(solver.sparse());
        // -1 off the diagonal (at most four a row), `diagonal(i)` on it: A x = b for a known x.
        auto factor_and_solve = [&](const auto& diagonal) {
            std::vector<double> values(p.nonzeros());
            std::vector<double> x(n), ax(n, 0.0);
            for (size_t i = 0; i < n; ++i) x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.1 * static_cast<double>(i % 5);
            for (size_t c = 0; c < n; ++c)
                for (int64_t e = p.col_start[c]; e < p.col_start[c + 1]; ++e) {
                    const auto r = static_cast<size_t>(p.row_index[static_cast<size_t>(e)]);
                    values[static_cast<size_t>(e)] = r == c ? diagonal(c) : -1.0;
                    ax[r] += values[static_cast<size_t>(e)] * x[c];
                }
            solver.load(values.data());
            ASSERT_EQ(solver.factor(), -1);
            std::copy(ax.begin(), ax.end(), N_VGetArrayPointer(b));
            ASSERT_TRUE(solver.solve(b));
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(N_VGetArrayPointer(b)[i], x[i], 1e-9 * (1.0 + std::fabs(x[i]))) << "unknown " << i;
        };
        // Small in the row and column nodes and the devices' first unknowns
        // (a third more entries than its own).
        factor_and_solve([](size_t c) { return c % 5 < 3 ? 1e-6 : 6.0; });
        EXPECT_GT(solver.factor_entries(), own_entries + own_entries / 5);
        // Small enough for the first pivots to serve, large enough for a
        // full factorisation to keep to the diagonal.
        factor_and_solve([](size_t c) { return c % 5 < 3 ? 0.1 : 6.0; });
        EXPECT_EQ(solver.factor_entries(), own_entries);
        factor_and_solve([](size_t c) { return 6.0 + 0.5 * static_cast<double>(c % 3); }); // a refactorisation keeps it
        EXPECT_EQ(solver.factor_entries(), own_entries);
    }
    N_VDestroy(b);
    SUNContext_Free(&ctx);
}

} // namespace

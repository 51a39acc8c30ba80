// Memristive_devices_example: the largest registration (twelve inputs, eight
// equations in four shapes, two linear rows), every residual and Jacobian at
// points where the operation order shows, and the overflowing square.
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include "test_support.h"

namespace {

using memhost::Instance;
using memhost::Shape;

// Expected where the square of an input overflows: a current of 1e200 squares to 1e400, past the
// largest double of about 1.8e308.
const double kInf = std::numeric_limits<double>::infinity();

// Inputs: time, p.v, n.v, i, v, M_out, x1, x2, x3, x4, x5, M.
enum { IN_I = 3,
       IN_V = 4,
       IN_M_OUT = 5,
       IN_X1 = 6,
       IN_X2,
       IN_X3,
       IN_X4,
       IN_X5,
       IN_M,
       // The enum counts on from IN_X1 = 6, so IN_M is 11 and this is 12, the length of a point()
       // vector and of a linear row. The index lists in kEquations are plain numbers, so
       // reordering the inputs means changing them too.
       N_INPUTS };

// Class path expected in the equations' source ranges; the win32 target differs from the others
// only in the case of the first letter.
std::string expected_path(const std::string& target)
{
    return target == "win32" ? "memristor.Memristive_devices_example" : "Memristor.Memristive_devices_example";
}

struct EquationSpec {
    Shape shape;
    mltest::ExpectedEquation registered; // differential input, linear row, slots
    const char* range;
    // Input indices ended by -1. df_p also fixes the order of the entries that eqn_df returns; a
    // linear row has only the terminator there and names its columns in tdf_p.
    std::vector<int32_t> df_p, tdf_p;
};

// The position in this table is the equation number the other tests use. Row 0, for example,
// depends on inputs 3, 6 and 7, that is i, x1 and x2, and its differential input is x1; the
// algebraic rows have -1 in that place.
const EquationSpec kEquations[] = {
    {Shape::DifferentialNonlinear, {IN_X1, false, {0, 1, 3, 4, 6, 7, 8, 9}}, "35:7-35:16", {3, 6, 7, -1}, {3, 6, 7, -1}},
    {Shape::DifferentialLinear, {IN_X2, true, {0, 1, 6, 7, 9}}, "36:7-36:15", {-1}, {3, 7, -1}},
    {Shape::DifferentialNonlinear, {IN_X3, false, {0, 1, 3, 4, 6, 7, 8, 9}}, "37:7-37:15", {3, 8, 9, -1}, {3, 8, 9, -1}},
    {Shape::DifferentialNonlinear, {IN_X4, false, {0, 1, 3, 4, 6, 7, 8, 9}}, "38:7-38:15", {3, 9, -1}, {3, 9, -1}},
    {Shape::DifferentialNonlinear, {IN_X5, false, {0, 1, 3, 4, 6, 7, 8, 9}}, "39:7-39:34", {10, -1}, {10, -1}},
    {Shape::AlgebraicNonlinear, {-1, false, {1, 3, 4, 7, 8, 9}}, "41:1-41:6", {6, 7, 8, 9, 10, 11, -1}, {6, 7, 8, 9, 10, 11, -1}},
    {Shape::AlgebraicNonlinear, {-1, false, {1, 3, 4, 7, 8, 9}}, "42:1-42:9", {3, 4, 11, -1}, {3, 4, 11, -1}},
    {Shape::AlgebraicLinear, {-1, true, {1, 7, 9}}, "43:2-43:10", {-1}, {5, 11, -1}},
};

class MemristiveDevicesExample : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(MemristiveDevicesExample, RegistersEightEquationsInFourShapes)
{
    auto plugin = mltest::load(GetParam());
    const std::vector<std::string> variables = {"p.v", "n.v", "i", "v", "M_out", "x1", "x2", "x3", "x4", "x5", "M"};
    const memhost::Registration& reg = plugin->registration();
    std::vector<mltest::ExpectedEquation> registered;
    for (const EquationSpec& e : kEquations) registered.push_back(e.registered);
    // The two zeros are the counts of zero-crossing signals and modes, in line with the empty list
    // and the null zc and mode pointers checked below.
    EXPECT_EQ(mltest::expected_registration_calls(variables, 0, 0, registered), reg.calls);
    // The input list starts with time, which is not among the registered variables; this is why
    // p.v has index 1 and i has index 3.
    std::vector<std::string> inputs = {"time"};
    inputs.insert(inputs.end(), variables.begin(), variables.end());
    EXPECT_EQ(inputs, reg.inputs);
    EXPECT_TRUE(reg.zero_crossings.empty());
    EXPECT_EQ(nullptr, reg.zc);
    EXPECT_EQ(nullptr, reg.mode);

    Instance inst(plugin, {{"x1_0", 1.0}, {"x2_0", 2.0}, {"x3_0", 3.0}, {"x4_0", 4.0}, {"x5_0", 5.0}});
    EXPECT_EQ((std::vector<std::string>{"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "x1_0", "x2_0", "x3_0",
                                        "x4_0", "x5_0"}),
              inst.parameter_names());
    // Fatal on a mismatch, because the loop below indexes reg.equations by the length of the
    // table.
    ASSERT_EQ(std::size(kEquations), reg.equations.size());
    for (size_t k = 0; k < std::size(kEquations); ++k) {
        SCOPED_TRACE("equation " + std::to_string(k));
        const EquationSpec& e = kEquations[k];
        const memhost::EquationInfo& info = reg.equations[k];
        const int eq = static_cast<int>(k);
        EXPECT_EQ(e.shape, info.shape);
        EXPECT_EQ(e.registered.differential, info.differential);
        EXPECT_EQ(expected_path(GetParam().target()), info.range.path);
        EXPECT_EQ(e.range, info.range.text());
        EXPECT_EQ(0u, info.range.reserved);
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(eq, NE_SLOT_DM_P));
        EXPECT_EQ(e.df_p, inst.list(eq, NE_SLOT_DF_P));
        EXPECT_EQ(e.tdf_p, inst.list(eq, NE_SLOT_TDF_P));
        if (info.has(NE_SLOT_M)) {
            // A mass of -1 in M * der = F makes F the negated right-hand side, which is why the
            // differential residuals in nonlinear_equations() start with 0 - (...).
            EXPECT_SAME_DOUBLE(-1.0, inst.m(eq, std::vector<double>(N_INPUTS, 0.5), {}));
            EXPECT_EQ(0, inst.flag(eq, NE_SLOT_VMM));
        }
        if (info.has(NE_SLOT_VMF)) {
            EXPECT_EQ(1, inst.flag(eq, NE_SLOT_VMF));
        }
    }
}

// Linear rows: x2.der == i - x2 gives -1 at i and 1 at x2; M_out == M gives
// 1 at M_out and -1 at M; every other entry, the time included, is +0.0.
TEST_P(MemristiveDevicesExample, LinearRowsHaveOneEntryPerInput)
{
    auto plugin = mltest::load(GetParam());
    struct Row {
        int eq;
        int j;
        double cj;
        int k;
        double ck;
    } rows[] = {{1, IN_I, -1.0, IN_X2, 1.0}, {7, IN_M_OUT, 1.0, IN_M, -1.0}};
    // Start values must not leak into the coefficients, so the same rows are expected with no
    // parameters and with two of them set.
    for (const memhost::ParamMap& params : {memhost::ParamMap{}, memhost::ParamMap{{"x2_0", 7.0}, {"x5_0", -1.0}}}) {
        Instance inst(plugin, params);
        for (const Row& r : rows) {
            SCOPED_TRACE("equation " + std::to_string(r.eq));
            const std::vector<double> row = inst.c1(r.eq);
            ASSERT_EQ(static_cast<size_t>(N_INPUTS), row.size());
            for (int n = 0; n < N_INPUTS; ++n)
                EXPECT_SAME_DOUBLE(n == r.j ? r.cj : n == r.k ? r.ck
                                                              : 0.0,
                                   row[static_cast<size_t>(n)]);
        }
    }
}

// F and eqn_df of the nonlinear equations, from their formulas.
struct Nonlinear {
    int eq;
    std::function<double(const std::vector<double>&)> f;
    // Returns the derivatives in the order of the equation's df_p list, not one per input.
    // Equation 0 lists 3, 6, 7, so its entries are d/di, d/dx1 and d/dx2.
    std::function<std::vector<double>(const std::vector<double>&)> df;
};

std::vector<Nonlinear> nonlinear_equations()
{
    // The formulas keep a fixed order of operations, since the results are compared as exact
    // doubles. Writing 0 - (...) instead of a unary minus matters at zero: 0 - 0.0 is +0.0, while
    // -(0.0) is -0.0.
    return {
        {0, [](const std::vector<double>& u) { return 0 - ((-2.0) * u[IN_X1] + 2.0 * u[IN_X2] * u[IN_I]); },
         [](const std::vector<double>& u) {
             return std::vector<double>{-(2.0 * u[IN_X2]), 2.0, -(2.0 * u[IN_I])};
         }},
        {2, [](const std::vector<double>& u) { return 0 - (u[IN_X3] * (-4.0) + 2.0 * u[IN_X4] * mltest::guarded_pow(u[IN_I], 2.0)); },
         [](const std::vector<double>& u) {
             // d/di, d/dx3 and d/dx4 of 4*x3 - 2*x4*i^2. The first entry uses the power 1 and the
             // last the power 2, so a current of 1e200 overflows only in the last.
             return std::vector<double>{-(u[IN_X4] * 2.0 * (2.0 * mltest::guarded_pow(u[IN_I], 1.0))), 4.0, -(2.0 * mltest::guarded_pow(u[IN_I], 2.0))};
         }},
        {3, [](const std::vector<double>& u) { return 0 - (u[IN_X4] * (-2.0) + mltest::guarded_pow(u[IN_I], 2.0)); },
         [](const std::vector<double>& u) { return std::vector<double>{-(2.0 * mltest::guarded_pow(u[IN_I], 1.0)), 2.0}; }},
        {4, [](const std::vector<double>& u) { return 0 - (1.0 - u[IN_X5]); },
         [](const std::vector<double>&) { return std::vector<double>{1.0}; }},
        {5,
         [](const std::vector<double>& u) {
             // The brackets fix the order x1 + x2^2, then x3, then x4^2, then x5. With x1 = 1, x3
             // = -1 and x2 = x4 = 2^-27 the first square is rounded away and the second survives,
             // giving F = -2^-54 for M = 0; adding x1 and x3 first would give -2^-53.
             return u[IN_M] - (u[IN_X5] + ((u[IN_X3] + (u[IN_X1] + mltest::guarded_pow(u[IN_X2], 2.0))) + mltest::guarded_pow(u[IN_X4], 2.0)));
         },
         [](const std::vector<double>& u) {
             return std::vector<double>{-1.0, -(2.0 * mltest::guarded_pow(u[IN_X2], 1.0)), -1.0, -(2.0 * mltest::guarded_pow(u[IN_X4], 1.0)), -1.0, 1.0};
         }},
        {6, [](const std::vector<double>& u) { return u[IN_V] - u[IN_M] * u[IN_I]; },
         [](const std::vector<double>& u) { return std::vector<double>{-u[IN_M], 1.0, -u[IN_I]}; }},
    };
}

// i, v, M_out, x1..x5, M.
std::vector<double> point(double i, double v, double m_out, double x1, double x2, double x3, double x4, double x5, double m)
{
    // Time, p.v and n.v are fixed fillers that no formula above reads. The voltage v is an input
    // of its own here, not computed from the two pin voltages.
    return {0.125, 0.25, -0.25, i, v, m_out, x1, x2, x3, x4, x5, m};
}

TEST_P(MemristiveDevicesExample, ResidualsAndJacobians)
{
    auto plugin = mltest::load(GetParam());
    const double eps = std::ldexp(1.0, -27); // eps^2 is below half an ulp of 1
    struct Case {
        const char* what;
        std::vector<double> u;
    } cases[] = {
        {"ordinary point", point(1.5, -0.75, 2.0, 0.5, -1.25, 3.0, 0.75, 1.75, 4.5)},
        {"everything zero", point(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)},
        {"negative zeros", point(-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0)},
        {"sum order: x1 + x2^2 rounds before x3 cancels x1", point(0.5, 1.0, 0.0, 1.0, eps, -1.0, eps, 0.0, 0.0)},
        {"current whose square overflows", point(1e200, 1.0, 0.0, 0.5, 0.25, 2.0, 3.0, 1.0, 1.0)},
        {"states whose squares overflow", point(0.5, 1.0, 0.0, 0.5, -1e200, 2.0, 1e300, 1.0, 1.0)},
    };
    // Both instances must give the same residuals and derivatives: the start values are parameters
    // of the model but do not enter its equations.
    Instance bare(plugin, {});
    Instance with_start_values(plugin, {{"x1_0", 9.0}, {"x2_0", -9.0}, {"x3_0", 0.5}, {"x4_0", 2.0}, {"x5_0", 1e9}});
    for (const Case& c : cases) {
        for (const Nonlinear& e : nonlinear_equations()) {
            SCOPED_TRACE(testing::Message() << c.what << ", equation " << e.eq);
            const std::vector<double> expected = e.df(c.u);
            for (const Instance* inst : {&bare, &with_start_values}) {
                EXPECT_SAME_DOUBLE(e.f(c.u), inst->f(e.eq, c.u, {}));
                const std::vector<double> d = inst->df(e.eq, c.u, {});
                // The sizes must agree before the entries are compared by position, since a
                // missing column would shift the ones after it.
                ASSERT_EQ(expected.size(), d.size());
                for (size_t k = 0; k < d.size(); ++k) EXPECT_SAME_DOUBLE(expected[k], d[k]);
            }
        }
    }
}

// The edge values stated for the system, written out.
TEST_P(MemristiveDevicesExample, EdgeValues)
{
    auto plugin = mltest::load(GetParam());
    Instance inst(plugin, {});
    const std::vector<double> zero = point(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_SAME_DOUBLE(-1.0, inst.f(4, zero, {})); // dx5/dt = 1 at rest
    // EXPECT_EQ compares with ==, so a zero of either sign passes here; ResidualsAndJacobians is
    // the stricter check. Equation 4 is left out because its constant term makes it -1, and 1 and
    // 7 are linear rows.
    for (int eq : {0, 2, 3, 5, 6}) EXPECT_EQ(0.0, inst.f(eq, zero, {})) << "equation " << eq;

    // i^2 overflows: mltest::guarded_pow(i, 2) = -inf, so dx4/dt = -inf and F = +inf.
    const std::vector<double> big = point(1e200, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0);
    EXPECT_SAME_DOUBLE(kInf, inst.f(3, big, {}));
    // The derivative by i is -(2 * i), taken from the first power, so it stays finite at -2e200
    // although the residual itself has overflowed.
    EXPECT_SAME_DOUBLE(-2e200, inst.df(3, big, {})[0]);
    // Entry 2 is the derivative by x4, -(2 * i^2); with the guarded square at -inf it becomes
    // +inf.
    EXPECT_SAME_DOUBLE(kInf, inst.df(2, big, {})[2]);

    // The sum of M rounds in its given order: (1 + 2^-54) - 1 is 0, not 2^-54.
    const double eps = std::ldexp(1.0, -27);
    EXPECT_SAME_DOUBLE(0.0, inst.f(5, point(0.0, 0.0, 0.0, 1.0, eps, -1.0, 0.0, 0.0, 0.0), {}));
}

// Runs the tests above once for each plugin build that variants_of returns, with variant_name
// labelling the instances.
INSTANTIATE_TEST_SUITE_P(Variants, MemristiveDevicesExample,
                         testing::ValuesIn(mltest::variants_of("Memristive_devices_example")), mltest::variant_name);

} // namespace

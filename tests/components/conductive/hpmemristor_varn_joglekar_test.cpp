// HPmemristor_varn_joglekar: registration without modes, the symmetric
// exponent-20 window on 2x - 1, the output copy of F, and the shared equations.
#include "conductive_test_util.h"

namespace {

using namespace cftest;

// F0 at 5 is the output and F at 7 the window value that the drift reads; the names are close, the
// positions are not interchangeable.
enum { IN_I = 3,
       IN_V = 4,
       IN_F0 = 5,
       IN_X = 6,
       IN_F = 7,
       IN_W = 8,
       N_INPUTS = 9 };
enum { EQ_WINDOW,
       EQ_CONDUCTANCE,
       EQ_STATE,
       EQ_DEVICE_LAW,
       EQ_OUTPUT };

// No ranges and no flags are listed: one window formula covers the whole range of x, so there is
// no switching point to locate.
const ComponentTable kSpec = {
    {{"any", "memristor_library.HPmemristor_varn_joglekar"}},
    {"p.v", "n.v", "i", "v", "F0", "x", "F", "W"},
    {"G_off", "G_on", "N", "u_v", "D", "x0", "q0", "t0", "i0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "43:2-43:24"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "52:4-52:9"},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "63:9-63:42"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "66:4-66:14"},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "68:1-68:6"},
    },
    {},
    0,
};

class HPmemristorVarnJoglekar : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    std::shared_ptr<memhost::Plugin> plugin = mltest::load(GetParam());
};

TEST_P(HPmemristorVarnJoglekar, RegistersItsTablesWithoutZeroCrossings)
{
    mltest::expect_registration(GetParam(), kSpec);
    mltest::expect_parameter_record(plugin, kSpec, "G_on");
}

TEST_P(HPmemristorVarnJoglekar, PatternsFlagsMassAndOutputRow)
{
    // Both lists of the window agree because x acts on it directly and not through a flag; v is
    // missing from both, as this window ignores the direction of drift.
    check_patterns(plugin, {
                               {EQ_WINDOW, {IN_X, IN_F}, {IN_X, IN_F}},
                               {EQ_CONDUCTANCE, {IN_X, IN_W}, {IN_X, IN_W}},
                               {EQ_STATE, {IN_V, IN_F, IN_W}, {IN_V, IN_F, IN_W}},
                               {EQ_DEVICE_LAW, {IN_I, IN_V, IN_W}, {IN_I, IN_V, IN_W}},
                               {EQ_OUTPUT, {}, {IN_F0, IN_F}},
                           });
    check_mass_t0(plugin, EQ_STATE, {});
    // F0 repeats the window value F (input 7), not the conductance W.
    check_output_row(plugin, EQ_OUTPUT, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0, 0.0});
}

TEST_P(HPmemristorVarnJoglekar, WindowOnTwoXMinusOne)
{
    // The residual is F - (1 - b^20) with b = 2x - 1, and the chain rule gives 2 * 20 * b^19 for
    // x. At x = 0.75, b is 0.5; at x = 1.5 it is 2, so the window is 1 - 1048576 and the residual
    // 1048575.25. The ends x = 0 and x = 1 give b = -1 and 1: equal values, but slopes of -40 and
    // 40.
    struct Case {
        const char* what;
        double x, f, d_x; // residual with F = 0.25 and its x-derivative
    } cases[] = {
        {"middle: F = 1", 0.5, 0.25 - 1.0, 2.0 * (20.0 * 0.0)},
        {"upper end: F = 0", 1.0, 0.25 - (1.0 - 1.0), 40.0},
        {"lower end: F = 0", 0.0, 0.25 - (1.0 - 1.0), -40.0},
        {"x = 0.75", 0.75, 0.25 - (1.0 - std::pow(0.5, 20.0)), 2.0 * (20.0 * std::pow(0.5, 19.0))},
        {"outside: F = 1 - 2^20 reverses the drift", 1.5, 0.25 - (1.0 - 1048576.0), 2.0 * (20.0 * 524288.0)},
        {"overflow retried on the mirrored base", 1e20, -kInf, kInf},
        {"NaN x", kNaN, kNaN, kNaN},
    };
    Instance inst(plugin, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto u = point(N_INPUTS, {{IN_X, c.x}, {IN_F, 0.25}});
        // The flag vector is empty because the model declares no modes.
        EXPECT_SAME_DOUBLE(c.f, inst.f(EQ_WINDOW, u, {}));
        const std::vector<double> d = inst.df(EQ_WINDOW, u, {});
        ASSERT_EQ(2u, d.size());
        // df returns its values in pattern order, x before F.
        EXPECT_SAME_DOUBLE(c.d_x, d[0]);
        EXPECT_SAME_DOUBLE(1.0, d[1]);
    }
}

TEST_P(HPmemristorVarnJoglekar, SharedEquations)
{
    // The outer braces hold one empty flag vector, not an empty list, so there is one mode set to
    // check the drift with.
    check_drift(plugin, EQ_STATE, IN_V, IN_F, IN_W, {{}});
    check_conductance(plugin, EQ_CONDUCTANCE, IN_X, IN_W, {});
    check_device_law(plugin, EQ_DEVICE_LAW, IN_I, IN_V, IN_W, {});
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorVarnJoglekar,
                         testing::ValuesIn(mltest::variants_of("HPmemristor_varn_joglekar")), mltest::variant_name);

} // namespace

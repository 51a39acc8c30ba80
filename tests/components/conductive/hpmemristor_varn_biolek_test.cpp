// HPmemristor_varn_biolek: registration, the direction flag v*N > 0 and its
// signal, the exponent-20 window on x or x - 1, the resistance output 1/W,
// and the shared equations.
#include "conductive_test_util.h"

namespace {

using namespace cftest;

// Position 5 holds the output x_out, a separate unknown from the state x at 6. Swapping the two
// would still compile, but would feed the window and the output equation the wrong values.
enum { IN_I = 3,
       IN_V = 4,
       IN_X_OUT = 5,
       IN_X = 6,
       IN_F = 7,
       IN_W = 8,
       N_INPUTS = 9 };
// The order follows kSpec's equation rows. Unlike a plain copy, EQ_OUTPUT is a nonlinear row here,
// so its derivatives are tested through df instead of as a constant row.
enum { EQ_WINDOW,
       EQ_CONDUCTANCE,
       EQ_STATE,
       EQ_DEVICE_LAW,
       EQ_OUTPUT };

// A single flag and a single range suffice because the window has one switch, the sign of v*N. The
// closing 1 is the length of the flag vectors handed to the instance throughout these tests.
const ComponentTable kSpec = {
    {{"any", "memristor_library.HPmemristor_varn_biolek"}},
    {"p.v", "n.v", "i", "v", "x_out", "x", "F", "W"},
    {"G_off", "G_on", "N", "u_v", "D", "x0", "q0", "t0", "i0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "46:7-46:7"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "56:4-56:9"},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "67:9-67:42"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "70:4-70:14"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "72:1-72:9"},
    },
    {"46:8-46:16"},
    1,
};

class HPmemristorVarnBiolek : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    std::shared_ptr<memhost::Plugin> plugin = mltest::load(GetParam());
};

TEST_P(HPmemristorVarnBiolek, RegistersItsTables)
{
    mltest::expect_registration(GetParam(), kSpec);
    mltest::expect_parameter_record(plugin, kSpec, "i0");
}

TEST_P(HPmemristorVarnBiolek, PatternsFlagsAndMass)
{
    // The order of the first list is the order of the values df returns: for the window, d[0]
    // belongs to x and d[1] to F. v only chooses the window end through the flag, so it has no
    // derivative entry.
    check_patterns(plugin, {
                               {EQ_WINDOW, {IN_X, IN_F}, {IN_V, IN_X, IN_F}},
                               {EQ_CONDUCTANCE, {IN_X, IN_W}, {IN_X, IN_W}},
                               {EQ_STATE, {IN_V, IN_F, IN_W}, {IN_V, IN_F, IN_W}},
                               {EQ_DEVICE_LAW, {IN_I, IN_V, IN_W}, {IN_I, IN_V, IN_W}},
                               {EQ_OUTPUT, {IN_X_OUT, IN_W}, {IN_X_OUT, IN_W}},
                           });
    check_mass_t0(plugin, EQ_STATE, {0});
    check_mass_t0(plugin, EQ_STATE, {1});
}

TEST_P(HPmemristorVarnBiolek, DirectionFlagAndSignalFollowTheProductVN)
{
    // The product itself is tested, not the signs of its factors: 1e-200 * 1e-200 underflows to 0
    // and clears the flag although both are positive. With v = 0 and N = -1 the signal is -0.0,
    // which is not above zero either.
    struct Case {
        const char* what;
        double v, n;
        int32_t flag;
        double signal;
    } cases[] = {
        {"driven upwards", 1.0, 1.0, 1, 1.0},
        {"negative v", -1.0, 1.0, 0, -1.0},
        {"negative N and v", -1.0, -1.0, 1, 1.0},
        {"negative N", 2.0, -3.0, 0, -6.0},
        {"v = 0 clears the flag", 0.0, -1.0, 0, -0.0},
        {"product underflows to zero", 1e-200, 1e-200, 0, 0.0},
        {"product overflows to +inf", 1e200, 1e200, 1, kInf},
        {"NaN v", kNaN, 1.0, 0, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, {{"N", c.n}});
        const auto u = point(N_INPUTS, {{IN_V, c.v}});
        EXPECT_EQ(std::vector<int32_t>{c.flag}, inst.modes(u));
        // The signal must be the same for both held flags, since it is the bare product and is not
        // frozen by the current mode.
        for (int32_t held : {0, 1}) {
            const std::vector<double> z = inst.zc(u, {held});
            ASSERT_EQ(1u, z.size());
            EXPECT_SAME_DOUBLE(c.signal, z[0]);
        }
    }
    // Without N the flag stays clear even at v = 1, just as it would with N = 0.
    Instance missing(plugin, {});
    EXPECT_EQ(std::vector<int32_t>{0}, missing.modes(point(N_INPUTS, {{IN_V, 1.0}})));
}

TEST_P(HPmemristorVarnBiolek, WindowOnXWhileDrivenUpwardsElseOnXMinusOne)
{
    // The residual is F - (1 - b^20) with b = x if the flag is set and b = x - 1 if not; its
    // x-derivative is 20 * b^19. At x = 0.5 both bases give the same even power, but the odd power
    // turns negative for b = -0.5. The overflow row fits a retry as -pow(-b, n): the infinite
    // result changes sign for 20 and keeps it for 19.
    struct Case {
        const char* what;
        int32_t flag;
        double x, f, d_x; // residual with F = 0.25 and its x-derivative
    } cases[] = {
        {"x = 1 driven upwards: F = 0", 1, 1.0, 0.25 - (1.0 - 1.0), 20.0},
        {"x = 1 driven downwards: F = 1", 0, 1.0, 0.25 - (1.0 - 0.0), 20.0 * 0.0},
        {"x = 0 driven downwards: F = 0", 0, 0.0, 0.25 - (1.0 - 1.0), -20.0},
        {"x = 0 driven upwards: F = 1", 1, 0.0, 0.25 - 1.0, 0.0},
        {"x = 0.5 driven upwards", 1, 0.5, 0.25 - (1.0 - std::pow(0.5, 20.0)), 20.0 * std::pow(0.5, 19.0)},
        {"x = 0.5 driven downwards: same value", 0, 0.5, 0.25 - (1.0 - std::pow(0.5, 20.0)), -20.0 * std::pow(0.5, 19.0)},
        {"x = 2 driven downwards: (x - 1)^20", 0, 2.0, 0.25 - (1.0 - 1.0), 20.0},
        {"overflow retried on the mirrored base", 1, 1e20, -kInf, kInf},
        {"NaN x", 1, kNaN, kNaN, kNaN},
    };
    Instance inst(plugin, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // v*N disagrees with the flag on purpose: only the flag chooses.
        const auto u = point(N_INPUTS, {{IN_X, c.x}, {IN_F, 0.25}, {IN_V, c.flag ? -1.0 : 1.0}});
        EXPECT_SAME_DOUBLE(c.f, inst.f(EQ_WINDOW, u, {c.flag}));
        const std::vector<double> d = inst.df(EQ_WINDOW, u, {c.flag});
        ASSERT_EQ(2u, d.size());
        EXPECT_SAME_DOUBLE(c.d_x, d[0]);
        // F enters with coefficient 1, so this derivative stays 1 even in the rows where x is NaN
        // or the power overflows.
        EXPECT_SAME_DOUBLE(1.0, d[1]);
    }
}

// eqn_mode picks the window end from v*N, so a negative N turns the window.
TEST_P(HPmemristorVarnBiolek, WindowFollowsTheDirectionOfDrift)
{
    // With v = 1, N = -1 and x = 1 the product is -1, the flag is clear and the base is x - 1 = 0.
    // The window is then 1 and the residual 0.25 - 1 = -0.75. With N = 1 the base is 1, the window
    // 0 and the residual 0.25.
    struct Case {
        const char* what;
        double v, x;
        ParamMap params;
        double f; // residual with F = 0.25
    } cases[] = {
        {"upwards at the upper end: closed", 1.0, 1.0, {{"N", 1.0}}, 0.25},
        {"negative N drives downwards: open at the upper end", 1.0, 1.0, {{"N", -1.0}}, -0.75},
        {"negative N and v drive upwards", -1.0, 1.0, {{"N", -1.0}}, 0.25},
        {"v = 0 at the lower end: closed", 0.0, 0.0, {{"N", 1.0}}, 0.25},
        {"N not supplied: window on x - 1", 1.0, 0.0, {}, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const auto u = point(N_INPUTS, {{IN_V, c.v}, {IN_X, c.x}, {IN_F, 0.25}});
        EXPECT_SAME_DOUBLE(c.f, inst.f(EQ_WINDOW, u, inst.modes(u)));
    }
}

TEST_P(HPmemristorVarnBiolek, OutputIsTheGuardedResistance)
{
    // The residual is x_out - 1/W and its W-derivative 1/(W*W). A divisor is replaced by kTiny
    // only when it is exactly zero, and each is tested on its own: W = 1e-200 is used as it is in
    // the value, while W*W underflows to 0 and the derivative becomes 1/kTiny.
    struct Case {
        const char* what;
        double x_out, w, f, d_w;
    } cases[] = {
        {"W = 0.5 gives 2", 2.5, 0.5, 0.5, 4.0},
        {"negative W", 3.0, -4.0, 3.25, 0.0625},
        {"W = 0 divides by 1e-16", 1.0, 0.0, 1.0 - 1.0 / kTiny, 1.0 / kTiny},
        {"W = -0.0 too, whatever the sign", 0.0, -0.0, 0.0 - 1.0 / kTiny, 1.0 / kTiny},
        {"W*W underflows: guarded derivative", 0.0, 1e-200, 0.0 - 1.0 / 1e-200, 1.0 / kTiny},
        {"NaN W", 1.0, kNaN, kNaN, kNaN},
    };
    Instance inst(plugin, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flag values must give the same output and derivatives, because the direction of
        // drift matters to the window alone.
        for (int32_t flag : {0, 1}) {
            const auto u = point(N_INPUTS, {{IN_X_OUT, c.x_out}, {IN_W, c.w}});
            EXPECT_SAME_DOUBLE(c.f, inst.f(EQ_OUTPUT, u, {flag}));
            const std::vector<double> d = inst.df(EQ_OUTPUT, u, {flag});
            ASSERT_EQ(2u, d.size());
            EXPECT_SAME_DOUBLE(1.0, d[0]);
            EXPECT_SAME_DOUBLE(c.d_w, d[1]);
        }
    }
}

TEST_P(HPmemristorVarnBiolek, SharedEquations)
{
    // Direction reaches the drift only by way of F, so both flag values are passed and neither may
    // change the result.
    check_drift(plugin, EQ_STATE, IN_V, IN_F, IN_W, {{0}, {1}}); // the state equation reads no flag
    check_conductance(plugin, EQ_CONDUCTANCE, IN_X, IN_W, {1});
    check_device_law(plugin, EQ_DEVICE_LAW, IN_I, IN_V, IN_W, {0});
}

// Each test above runs once for each variant in the list, with its own fixture and plugin handle.
INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorVarnBiolek,
                         testing::ValuesIn(mltest::variants_of("HPmemristor_varn_biolek")), mltest::variant_name);

} // namespace

// HPmemristor_varn: registration without modes, the time-constant drift
// equation, and the conductance equation with W at input 7.
#include "conductive_test_util.h"

namespace {

using namespace cftest;

// There is no window value F in this model, so W moves up to input 7 and the vector is 8 long.
// Indexes from a model with a window do not fit here.
enum { IN_I = 3,
       IN_V = 4,
       IN_F0 = 5,
       IN_X = 6,
       IN_W = 7,
       N_INPUTS = 8 };
// Without a window equation the conductance comes first, which puts the state equation at 1.
enum { EQ_CONDUCTANCE,
       EQ_STATE,
       EQ_DEVICE_LAW,
       EQ_OUTPUT };

// Four rows for seven names; the differential row is second, in step with EQ_STATE.
const ComponentTable kSpec = {
    {{"any", "memristor_library.HPmemristor_varn"}},
    {"p.v", "n.v", "i", "v", "F0", "x", "W"},
    {"G_off", "G_on", "N", "u_v", "D", "x0", "q0", "t0", "i0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "44:4-44:9"},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "55:9-55:39"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "58:4-58:14"},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "60:1-60:6"},
    },
    {},
    0,
};

class HPmemristorVarn : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    std::shared_ptr<memhost::Plugin> plugin = mltest::load(GetParam());
};

TEST_P(HPmemristorVarn, RegistersItsTablesWithoutZeroCrossings)
{
    mltest::expect_registration(GetParam(), kSpec);
    mltest::expect_parameter_record(plugin, kSpec, "N");
}

TEST_P(HPmemristorVarn, PatternsFlagsMassAndOutputRow)
{
    // The drift's total pattern leaves out x: its F-value does not read it.
    check_patterns(plugin, {
                               {EQ_CONDUCTANCE, {IN_X, IN_W}, {IN_X, IN_W}},
                               {EQ_STATE, {IN_V, IN_W}, {IN_V, IN_W}},
                               {EQ_DEVICE_LAW, {IN_I, IN_V, IN_W}, {IN_I, IN_V, IN_W}},
                               {EQ_OUTPUT, {}, {IN_F0, IN_W}},
                           });
    check_mass_t0(plugin, EQ_STATE, {});
    // F0 has coefficient 1 and W, the last input, -1, so here the output F0 repeats W.
    check_output_row(plugin, EQ_OUTPUT, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0});
}

TEST_P(HPmemristorVarn, TimeConstantDrift)
{
    // The -1 stands in the place of the window input, since the drift has no factor F.
    check_drift(plugin, EQ_STATE, IN_V, -1, IN_W, {{}});
    // t0 = 2, N = 1, i0 = 1, W = 0.5, v = 4: F-value -2 over mass -2, so dx/dt = 1.
    Instance inst(plugin, {{"t0", 2.0}, {"N", 1.0}, {"i0", 1.0}});
    // W * v = 0.5 * 4 = 2 gives the size of the F-value, and N = i0 = 1 leave it unchanged. x = 7
    // is far outside 0 to 1 to show that the drift does not react to the state.
    const auto u = point(N_INPUTS, {{IN_V, 4.0}, {IN_W, 0.5}, {IN_X, 7.0}});
    EXPECT_SAME_DOUBLE(-2.0, inst.f(EQ_STATE, u, {}));
    EXPECT_SAME_DOUBLE(-2.0, inst.m(EQ_STATE, u, {}));
}

TEST_P(HPmemristorVarn, ConductanceAndDeviceLaw)
{
    // These helpers take the input positions as arguments, so W at 7 needs no special version of
    // the checks.
    check_conductance(plugin, EQ_CONDUCTANCE, IN_X, IN_W, {});
    check_device_law(plugin, EQ_DEVICE_LAW, IN_I, IN_V, IN_W, {});
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorVarn, testing::ValuesIn(mltest::variants_of("HPmemristor_varn")),
                         mltest::variant_name);

} // namespace

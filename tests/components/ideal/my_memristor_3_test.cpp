// my_memristor_3: registration, the sign flags of i, the state law
// dx/dt = (M*v)/(i*s_i) through the guarded division (also at i = 0), its
// quotient-rule Jacobian, the device law and the output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// The tests check the declaration, then the flags and the crossing signal, then the state law and
// its Jacobian, and last the two equations shared with the other models. The state law gets its
// flags as an argument, separately from i, so the sign factor can be tested apart from the sign of
// the current. Much of the table is about i = 0, where the result depends on how the divisor is
// guarded.
class MyMemristor3 : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(MyMemristor3, DeclaresTheModel)
{
    Declared d;
    d.path = "memristor_library.my_memristor_3";
    d.output = "w_out";
    d.parameters = {"x0", "M"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    // df returns d/di first and d/dv second, in the order of these input indices; the rate does
    // not read x.
    d.state_df_p = {3, 4};
    d.state_tdf_p = {3, 4};
    d.eq_ranges = {"30:6-30:13", "33:3-33:12", "35:6-35:14"};
    d.zc_ranges = {"30:21-30:22"};
    d.n_modes = 2;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(MyMemristor3, ModeFlagsAndZeroCrossingAreTheSignOfI)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    struct Case {
        double i;
        std::vector<int32_t> flags; // i == 0, i > 0
    } cases[] = {{0.5, {0, 1}}, {-0.5, {0, 0}}, {0.0, {1, 0}}, {-0.0, {1, 0}}, {kNaN, {0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("i=" + std::to_string(c.i));
        const std::vector<double> u = inputs(c.i, 1.0, 3.0);
        EXPECT_EQ(c.flags, inst.modes(u));
        // Both flags are passed as set, a pair no current can produce, to show that the signal is
        // i itself and ignores them.
        EXPECT_SAME_DOUBLE(c.i, inst.zc(u, {1, 1})[0]);
    }
}

TEST_P(MyMemristor3, StateLawDividesByTheMagnitudeOfI)
{
    auto plugin = mltest::load(GetParam());
    const double m = 1.5;
    Instance inst(plugin, {{"M", m}});
    struct Case {
        const char* what;
        double i, v;
        std::vector<int32_t> modes; // i == 0, i > 0
        // The factor implied by the flags: 0 for the zero flag, else 1 or -1 by the second flag. A
        // NaN current sets neither and so ends up with -1.
        double s_i;
    } cases[] = {
        {"i > 0", 0.4, 1.2, {0, 1}, 1.0},
        {"i < 0", -0.4, 1.2, {0, 0}, -1.0},
        {"i = 0: the zero divisor is replaced", 0.0, 1.2, {1, 0}, 0.0},
        {"i = 0 and v = 0: a zero", 0.0, 0.0, {1, 0}, 0.0},
        {"mode 1 with negative i: a is negative", -0.4, 1.2, {0, 1}, 1.0},
        {"v = 0 with non-zero i", 0.4, 0.0, {0, 1}, 1.0},
        {"NaN i: s_i = -1", kNaN, 1.2, {0, 0}, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = inputs(c.i, c.v, 3.0);
        // This is |i| only while the flags match the current. With i = -0.4 and the positive flag
        // set it stays -0.4, which turns the rate from 4.5 into -4.5.
        const double a = c.i * c.s_i;
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, c.modes));
        EXPECT_SAME_DOUBLE(0.0 - mltest::guarded_divide(m * c.v, a), inst.f(0, u, c.modes));
        const std::vector<double> d = inst.df(0, u, c.modes);
        ASSERT_EQ(2u, d.size());
        // For i = 0.4 and v = 1.2 this is 1.8 / 0.16 = 11.25. At i = 0 the factor s_i is 0, so
        // d/di is a zero although F itself is huge there.
        EXPECT_SAME_DOUBLE(-mltest::guarded_divide(-((m * c.v) * c.s_i), a * a), d[0]);
        // The form m*a / (a*a) must not be shortened to m / a. At i = 0 it gives 0 over the
        // replaced divisor, a zero, while m / a would give about 1.5e16.
        EXPECT_SAME_DOUBLE(-mltest::guarded_divide(m * a, a * a), d[1]);
    }
    // At i = 0 the rate is M*v*1e16: large, finite, with the sign of M*v.
    const double f0 = inst.f(0, inputs(0.0, 1.2, 3.0), {1, 0});
    EXPECT_TRUE(std::isfinite(f0));
    // The expected value is about -1.8e16, so the limit leaves a wide margin and only checks sign
    // and order of magnitude.
    EXPECT_LT(f0, -1e15);
    // M missing reads as 0.0: the state never changes.
    Instance bare(plugin, {});
    EXPECT_EQ(0.0, bare.f(0, inputs(0.4, 1.2, 3.0), {0, 1}));
}

TEST_P(MyMemristor3, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    expect_resistive_law(Instance(plugin, {{"M", 2.0}}), {0, 1});
    expect_output_row_for(plugin, {{}, {{"M", -3.0}, {"x0", 9.0}}});
}

INSTANTIATE_TEST_SUITE_P(Variants, MyMemristor3, testing::ValuesIn(mltest::variants_of("my_memristor_3")),
                         mltest::variant_name);

} // namespace

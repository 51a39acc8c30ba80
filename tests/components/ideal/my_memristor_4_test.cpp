// my_memristor_4: registration without modes, the state law
// dx/dt = (M1*i)*sin(M2*i)^2 with its product-rule Jacobian, the device law
// and the output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// The rate depends on the current alone and has no branches, so each call gets an empty flag list
// and no crossing signals are declared. The state law is tested twice: against formulas recomputed
// with the same grouping, and through properties that hold for any parameters, such as its sign
// and its bound. A last case at the peak of the sine gives results that can be checked by hand.
class MyMemristor4 : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(MyMemristor4, DeclaresTheModel)
{
    Declared d;
    d.path = "memristor_library.my_memristor_4";
    d.output = "w_out";
    d.parameters = {"x0", "M1", "M2"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    // Only i is listed, so df returns a single value; neither v nor x enters the state law.
    d.state_df_p = {3};
    d.state_tdf_p = {3};
    d.eq_ranges = {"30:11-30:24", "34:3-34:12", "36:6-36:14"};
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(MyMemristor4, StateLawIsTheSquaredSineOfTheCurrent)
{
    auto plugin = mltest::load(GetParam());
    const double pi = std::acos(-1.0);
    struct Case {
        const char* what;
        memhost::ParamMap params;
        // These repeat the values in params for the expected formulas, with 0.0 where a parameter
        // is missing. The two must be changed together.
        double m1, m2, i;
    } cases[] = {
        {"positive current", {{"M1", 2.0}, {"M2", 3.0}}, 2.0, 3.0, 0.4},
        {"negative current: an odd rate", {{"M1", 2.0}, {"M2", 3.0}}, 2.0, 3.0, -0.4},
        {"i = 0: zeros", {{"M1", 2.0}, {"M2", 3.0}}, 2.0, 3.0, 0.0},
        {"M2*i = pi/2", {{"M1", 1.5}, {"M2", 1.0}}, 1.5, 1.0, pi / 2},
        {"negative M1", {{"M1", -0.5}, {"M2", 0.7}}, -0.5, 0.7, 1.3},
        {"M2 missing: the sine is 0", {{"M1", 2.0}}, 2.0, 0.0, 0.9},
        {"M1 missing", {{"M2", 2.0}}, 0.0, 2.0, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = inputs(c.i, 0.5, 3.0);
        const double s = std::sin(c.m2 * c.i), co = std::cos(c.m2 * c.i);
        const double f = inst.f(0, u, {});
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, {}));
        // For M1 = 2, M2 = 3, i = 0.4 the sine of 1.2 is about 0.932, its square 0.869, and F
        // about -0.695.
        EXPECT_SAME_DOUBLE(0.0 - (c.m1 * c.i) * std::pow(s, 2.0), f);
        const std::vector<double> d = inst.df(0, u, {});
        ASSERT_EQ(1u, d.size());
        // Product rule: the first term differentiates M1*i, the second the squared sine, with M2
        // as the inner derivative. For the first row the terms are about 1.737 and 1.621, so the
        // result is about -3.36.
        EXPECT_SAME_DOUBLE(-(c.m1 * std::pow(s, 2.0) + (c.m1 * c.i) * ((2.0 * std::pow(s, 1.0)) * (co * c.m2))), d[0]);
        // The rate -F is zero or has the sign of M1*i, and is bounded by |M1*i|.
        EXPECT_GE(-f * (c.m1 * c.i), 0.0);
        // The squared sine is at most 1, so it can only shrink M1*i.
        EXPECT_LE(std::fabs(f), std::fabs(c.m1 * c.i));
    }
    // At M2*i = pi/2 the rate is M1*i and d/di is -M1 up to the cosine's rounding.
    Instance inst(plugin, {{"M1", 1.5}, {"M2", 1.0}});
    const std::vector<double> u = inputs(pi / 2, 0.5, 3.0);
    EXPECT_DOUBLE_EQ(-(1.5 * (pi / 2)), inst.f(0, u, {}));
    // The computed cosine of pi/2 is about 6e-17 rather than 0, which leaves a second term near
    // 3e-16. The tolerance covers that, where an exact comparison could fail.
    EXPECT_NEAR(-1.5, inst.df(0, u, {})[0], 1e-15);
}

TEST_P(MyMemristor4, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    expect_resistive_law(Instance(plugin, {{"M1", 2.0}, {"M2", 3.0}}), {});
    expect_output_row_for(plugin, {{}, {{"M1", -3.0}, {"M2", 4.0}, {"x0", 9.0}}});
}

INSTANTIATE_TEST_SUITE_P(Variants, MyMemristor4, testing::ValuesIn(mltest::variants_of("my_memristor_4")),
                         mltest::variant_name);

} // namespace

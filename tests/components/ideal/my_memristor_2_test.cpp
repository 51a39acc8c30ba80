// my_memristor_2: registration, the four sign flags, the state law
// dx/dt = M*q*exp(v*s_v) with q = (i*s_i)/i through the guarded division and
// sign factors taken from the flags, its Jacobian, the device law and output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// Each test loads the built variant named by its parameter, creates an Instance with chosen
// parameters and queries it through modes, zc, m, f and df. The flags go into f and df as
// arguments, so a row can pair an input with flags it would never produce and show which of the
// two the result follows. Expected values are recomputed beside the calls with the same grouping
// of operations, because another grouping may round differently.
class MyMemristor2 : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(MyMemristor2, DeclaresTheModel)
{
    Declared d;
    d.path = "memristor_library.my_memristor_2";
    d.output = "w_out";
    d.parameters = {"x0", "M"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    // Inputs 3 and 4 are i and v, so df returns d/di in d[0] and d/dv in d[1]. The state x is
    // absent because the rate does not read it.
    d.state_df_p = {3, 4};
    d.state_tdf_p = {3, 4};
    d.eq_ranges = {"30:11-30:36", "34:3-34:12", "36:6-36:14"};
    d.zc_ranges = {"30:25-30:26", "30:41-30:42"};
    d.n_modes = 4;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(MyMemristor2, ModeFlagsAndZeroCrossingsAreTheSignsOfVAndI)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    struct Case {
        double i, v;
        // A NaN fails both == and >, so its pair of flags stays clear, exactly as for a negative
        // value. Negative zero compares equal to 0 and sets the zero flag.
        std::vector<int32_t> flags; // v == 0, v > 0, i == 0, i > 0
    } cases[] = {
        {1.0, 2.0, {0, 1, 0, 1}},
        {-1.0, -2.0, {0, 0, 0, 0}},
        {0.0, -0.0, {1, 0, 1, 0}},
        {-0.0, 0.5, {0, 1, 1, 0}},
        {kNaN, 1.0, {0, 1, 0, 0}},
        {1.0, kNaN, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("i=" + std::to_string(c.i) + " v=" + std::to_string(c.v));
        const std::vector<double> u = inputs(c.i, c.v, 3.0);
        EXPECT_EQ(c.flags, inst.modes(u));
        // The signals are i and v themselves, whatever the flags.
        for (const std::vector<int32_t>& held : {c.flags, std::vector<int32_t>{1, 1, 1, 1}}) {
            const std::vector<double> z = inst.zc(u, held);
            // The order is reversed between the two lists: the flags start with the pair for v,
            // the signals with i.
            EXPECT_SAME_DOUBLE(c.i, z[0]);
            EXPECT_SAME_DOUBLE(c.v, z[1]);
        }
    }
}

TEST_P(MyMemristor2, StateLawUsesTheSignFactorsOfTheGivenFlags)
{
    auto plugin = mltest::load(GetParam());
    const double m = 0.75;
    Instance inst(plugin, {{"M", m}});
    struct Case {
        const char* what;
        double i, v;
        std::vector<int32_t> modes; // v == 0, v > 0, i == 0, i > 0
        // Sign factors that the given flags imply: 0 if the zero flag is set, otherwise 1 with the
        // positive flag and -1 without it. Flags {0, 0, 0, 1} therefore give s_v = -1 and s_i = 1.
        double s_i, s_v;
    } cases[] = {
        {"i > 0, v > 0", 0.4, 1.2, {0, 1, 0, 1}, 1.0, 1.0},
        {"i < 0, v < 0", -0.4, -1.2, {0, 0, 0, 0}, -1.0, -1.0},
        {"i > 0, v < 0: same rate as v > 0", 0.4, -1.2, {0, 0, 0, 1}, 1.0, -1.0},
        {"v = 0: E = 1, rate M*sign(i)", -0.4, 0.0, {1, 0, 0, 0}, -1.0, 0.0},
        {"i = 0: q = 0/1e-16, the state rests", 0.0, 1.2, {0, 1, 1, 0}, 0.0, 1.0},
        {"i = -0.0", -0.0, 1.2, {0, 1, 1, 0}, 0.0, 1.0},
        {"mode 3 with negative i: s_i = 1, q = 1", -0.4, 1.2, {0, 1, 0, 1}, 1.0, 1.0},
        {"zero flags take precedence", 0.4, 1.2, {1, 1, 1, 1}, 0.0, 0.0},
        {"NaN i clears its flags: s_i = -1, d/di is NaN", kNaN, 1.2, {0, 1, 0, 0}, -1.0, 1.0},
        {"NaN v clears its flags: s_v = -1", 0.4, kNaN, {0, 0, 0, 1}, 1.0, -1.0},
        {"infinite i: d/di is computed, not a constant zero", kInf, 1.2, {0, 1, 0, 1}, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = inputs(c.i, c.v, 3.0);
        // For non-zero i with matching flags this is the sign of i: (-0.4 * -1) / -0.4 = -1. At i
        // = 0 a plain division would be 0/0 and give NaN.
        const double q = mltest::guarded_divide(c.i * c.s_i, c.i);
        const double e = std::exp(c.v * c.s_v);
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, c.modes));
        // With mass coefficient -1 the rate is -F. For i = 0.4, v = -1.2: q = 1, e = exp(1.2),
        // about 3.32, and F is about -2.49.
        EXPECT_SAME_DOUBLE(0.0 - (m * q) * e, inst.f(0, u, c.modes));
        const std::vector<double> d = inst.df(0, u, c.modes);
        ASSERT_EQ(2u, d.size());
        // Quotient rule for q. The numerator cancels for finite i (0.4 - 0.4), but an infinite i
        // gives inf - inf, which is NaN, so the term cannot be replaced by a constant.
        const double d_i = -((m * mltest::guarded_divide(c.s_i * c.i - c.i * c.s_i, c.i * c.i)) * e);
        EXPECT_SAME_DOUBLE(d_i, d[0]);
        // NaN or infinite i and NaN v are left out, since they make the product NaN. EXPECT_EQ
        // also accepts the -0.0 that the outer negation produces.
        if (std::isfinite(c.i) && std::isfinite(e)) {
            EXPECT_EQ(0.0, d[0]) << "d/di is a zero for every finite i";
        }
        EXPECT_SAME_DOUBLE(-((m * q) * (e * c.s_v)), d[1]);
    }
    // Equal magnitudes of v give the same rate; d/dv changes sign with s_v.
    const std::vector<double> up = inputs(0.4, 1.2, 3.0), down = inputs(0.4, -1.2, 3.0);
    EXPECT_SAME_DOUBLE(inst.f(0, up, {0, 1, 0, 1}), inst.f(0, down, {0, 0, 0, 1}));
    EXPECT_SAME_DOUBLE(-inst.df(0, up, {0, 1, 0, 1})[1], inst.df(0, down, {0, 0, 0, 1})[1]);
    // M missing reads as 0.0: the state never changes.
    Instance bare(plugin, {});
    EXPECT_EQ(0.0, bare.f(0, up, {0, 1, 0, 1}));
}

TEST_P(MyMemristor2, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    // One set of flags serves rows with positive, negative and zero i and v, so the device law
    // must not depend on the flags.
    expect_resistive_law(Instance(plugin, {{"M", 2.0}}), {0, 1, 0, 1});
    expect_output_row_for(plugin, {{}, {{"M", -3.0}, {"x0", 9.0}}});
}

INSTANTIATE_TEST_SUITE_P(Variants, MyMemristor2, testing::ValuesIn(mltest::variants_of("my_memristor_2")),
                         mltest::variant_name);

} // namespace

// my_memristor_5: registration, the threshold and sign flags of v, the
// switched state law (relaxation to R below VT, growth 100*exp(|v|) at or
// above it), its zero-crossings, the device law and the output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// The model has two regimes, and its first flag alone selects between them. One test checks how
// the flags and signals come from v and VT; the next passes flags directly to f and df, so that
// each regime can be run with voltages belonging to the other. The Jacobian changes shape with the
// regime: below the threshold F varies with x only, above it with v only.
class MyMemristor5 : public testing::TestWithParam<mltest::BuiltPlugin> { };

// VT = 0.5 is exact in binary, so the rows at v = 0.5 and -0.5 hit the threshold without rounding.
const memhost::ParamMap kParams = {{"VT", 0.5}, {"R", 200.0}, {"x0", 100.0}};

TEST_P(MyMemristor5, DeclaresTheModel)
{
    Declared d;
    d.path = "memristor_library.my_memristor_5";
    d.output = "M_out";
    d.parameters = {"VT", "R", "x0"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    // df returns d/dv in d[0] and d/dx in d[1]. Both entries are present in either regime, and the
    // one that does not apply is a zero.
    d.state_df_p = {4, 6};
    d.state_tdf_p = {4, 6};
    d.eq_ranges = {"32:11-32:14", "44:2-44:8", "46:6-46:14"};
    d.zc_ranges = {"32:15-32:20", "38:26-38:27"};
    d.n_modes = 3;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(MyMemristor5, ModeFlagsAndZeroCrossings)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        const char* what;
        // Parameters vary by row because a missing VT reads as 0.0. Then |0| < 0 is false, and
        // even v = 0 counts as not below the threshold.
        memhost::ParamMap params;
        double v;
        std::vector<int32_t> flags; // |v| < VT, v == 0, v > 0
        double signal0;             // VT - |v|
    } cases[] = {
        {"below the threshold", kParams, 0.25, {1, 0, 1}, 0.5 - 0.25},
        {"negative, below", kParams, -0.25, {1, 0, 0}, 0.5 - 0.25},
        {"|v| = VT: not below", kParams, 0.5, {0, 0, 1}, 0.0},
        {"-|v| = -VT: not below", kParams, -0.5, {0, 0, 0}, 0.0},
        {"above", kParams, -2.0, {0, 0, 0}, 0.5 - 2.0},
        {"v = 0 with VT > 0", kParams, 0.0, {1, 1, 0}, 0.5},
        {"v = 0 with VT missing", {}, 0.0, {0, 1, 0}, 0.0 - 0.0},
        {"v = -0.0: |v| = -0.0", kParams, -0.0, {1, 1, 0}, 0.5 - -0.0},
        {"NaN v clears every flag", kParams, kNaN, {0, 0, 0}, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = inputs(0.3, c.v, 150.0);
        EXPECT_EQ(c.flags, inst.modes(u));
        // Signal 1 is held at +0.0 under the threshold flag, else v; both
        // follow the flags given, not those the inputs would give.
        for (int below : {0, 1}) {
            const std::vector<double> z = inst.zc(u, {below, 0, 0});
            // The sign flags passed here are clear even for v = 0.25. A factor of -1 taken from
            // them would give 0.5 + 0.25 = 0.75, but 0.25 is expected, so the magnitude comes from
            // v itself.
            EXPECT_SAME_DOUBLE(c.signal0, z[0]);
            EXPECT_SAME_DOUBLE(below ? 0.0 : c.v, z[1]);
        }
    }
}

TEST_P(MyMemristor5, StateLawSwitchesAtTheThreshold)
{
    auto plugin = mltest::load(GetParam());
    Instance inst(plugin, kParams);
    const double r = 200.0, x = 150.0;
    struct Case {
        const char* what;
        double v;
        std::vector<int32_t> modes; // |v| < VT, v == 0, v > 0
        // The zero flag gives 0 and is tested before the sign flag, which chooses between 1 and
        // -1.
        double s_v;                 // used above the threshold only
    } cases[] = {
        {"below: relaxation to R", 2.0, {1, 0, 1}, 0.0},
        {"below, other flags ignored", -2.0, {1, 1, 0}, 0.0},
        {"above, v > 0", 1.5, {0, 0, 1}, 1.0},
        {"above, v < 0: the same F", -1.5, {0, 0, 0}, -1.0},
        {"v = 0 with VT <= 0: s_v = 0, E = 1", 0.0, {0, 1, 0}, 0.0},
        {"zero flag before the sign flag", 1.5, {0, 1, 1}, 0.0},
        {"NaN v: growth with s_v = -1", kNaN, {0, 0, 0}, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = inputs(0.3, c.v, x);
        // The regime follows the flag, not v: the first row has v = 2.0, well above VT, and still
        // must relax.
        const bool below = c.modes[0] == 1;
        const double e = std::exp(c.v * c.s_v);
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, c.modes));
        // Below, F = -(200 - 150) = -50, a rate of +50 that moves x towards R. Above, v = 1.5
        // gives F = -100*exp(1.5), about -448, whatever x is.
        EXPECT_SAME_DOUBLE(below ? 0.0 - (r - x) : 0.0 - 100.0 * e, inst.f(0, u, c.modes));
        const std::vector<double> d = inst.df(0, u, c.modes);
        ASSERT_EQ(2u, d.size());
        EXPECT_SAME_DOUBLE(below ? 0.0 : -(100.0 * (e * c.s_v)), d[0]);
        // Below the threshold F equals x - R, hence the slope of 1; the growth law does not read
        // x.
        EXPECT_SAME_DOUBLE(below ? 1.0 : 0.0, d[1]);
    }
    const std::vector<double> up = inputs(0.3, 1.5, x), down = inputs(0.3, -1.5, x);
    EXPECT_SAME_DOUBLE(inst.f(0, up, {0, 0, 1}), inst.f(0, down, {0, 0, 0}));
    // Equal magnitudes of v give equal rates, but the slope against v is mirrored, so its sign
    // must follow s_v.
    EXPECT_SAME_DOUBLE(-inst.df(0, up, {0, 0, 1})[0], inst.df(0, down, {0, 0, 0})[0]);
    // R missing reads as 0.0: the state relaxes towards zero.
    Instance bare(plugin, {{"VT", 0.5}});
    // F is +150 here, a rate of -150.
    EXPECT_SAME_DOUBLE(0.0 - (0.0 - x), bare.f(0, inputs(0.3, 0.1, x), {1, 0, 1}));
}

TEST_P(MyMemristor5, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    // The threshold flag stays set although some rows have |v| above VT, so the device law must be
    // the same in both regimes.
    expect_resistive_law(Instance(plugin, kParams), {1, 0, 1});
    expect_output_row_for(plugin, {{}, kParams});
}

INSTANTIATE_TEST_SUITE_P(Variants, MyMemristor5, testing::ValuesIn(mltest::variants_of("my_memristor_5")),
                         mltest::variant_name);

} // namespace

// Novel_Memristor_1 and my_memristor (the same model with the output named
// w_out, under the library path): registration without a Jacobian for the
// state equation, sign flags of v, the constant-rate state law.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

class NovelMemristor1 : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    bool library() const { return GetParam().name == "my_memristor"; }
    bool win32() const { return GetParam().target() == "win32"; }
    std::string path() const
    {
        if (library()) return "memristor_library.my_memristor";
        return win32() ? "memristor.Novel_Memristor_1" : "Memristor.Novel_Memristor_1";
    }
    // F at rest: the 32-bit Windows build writes +0.0, the others -0.0.
    double rest_f() const { return win32() ? 0.0 : -0.0; }
};

TEST_P(NovelMemristor1, DeclaresTheModel)
{
    Declared d;
    d.path = path();
    d.output = library() ? "w_out" : "x_out";
    d.parameters = {"x0", "M"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 9}; // F reads no input: no slot 8
    d.state_df_p = {};
    d.state_tdf_p = {4};
    d.state_vmm = 1;
    d.eq_ranges = {"28:7-28:7", "37:3-37:12", "39:6-39:14"};
    d.zc_ranges = {"28:8-28:11", "30:12-30:15"};
    d.n_modes = 2;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(NovelMemristor1, ModeFlagsAndZeroCrossingsFollowTheSignOfV)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    struct Case {
        double v;
        std::vector<int32_t> flags; // v > 0, v < 0
    } cases[] = {
        {1.5, {1, 0}},
        {-0.25, {0, 1}},
        {0.0, {0, 0}},
        {-0.0, {0, 0}},
        {kNaN, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("v=" + std::to_string(c.v));
        EXPECT_EQ(c.flags, inst.modes(inputs(0.5, c.v, 1.0)));
    }
    struct ZcCase {
        double v;
        std::vector<int32_t> modes;
        double signal1;
    } zc_cases[] = {
        {-2.0, {1, 0}, 0.0}, // mode 0 set: held at +0.0 whatever v is
        {1.5, {1, 1}, 0.0},
        {-2.0, {0, 1}, 2.0},
        {0.0, {0, 0}, -0.0}, // -v, a negation
        {kNaN, {0, 0}, kNaN},
    };
    for (const ZcCase& c : zc_cases) {
        SCOPED_TRACE("v=" + std::to_string(c.v));
        const std::vector<double> z = inst.zc(inputs(0.5, c.v, 1.0), c.modes);
        EXPECT_SAME_DOUBLE(c.v, z[0]);
        EXPECT_SAME_DOUBLE(c.signal1, z[1]);
    }
}

// Rate M while v > 0, -M while v < 0, rest otherwise; decided from the given flags.
TEST_P(NovelMemristor1, StateRateFollowsTheGivenFlags)
{
    auto plugin = mltest::load(GetParam());
    for (double m : {2.5, -1.25, 0.0, -0.0}) {
        Instance inst(plugin, {{"M", m}});
        struct Case {
            std::vector<int32_t> modes;
            double mass, f;
        } cases[] = {
            {{1, 0}, -1.0, 0.0 - m},
            {{1, 1}, -1.0, 0.0 - m},    // the first test of the chain wins
            {{0, 1}, -1.0, 0.0 - (-m)}, // +0.0 for M = -0.0, not M itself
            {{0, 0}, 1.0, rest_f()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE("M=" + std::to_string(m) + " modes " + std::to_string(c.modes[0]) + std::to_string(c.modes[1]));
            // v of the opposite sign to the flags: the methods must not look at it.
            for (double v : {0.75, -0.75, 0.0}) {
                const std::vector<double> u = inputs(0.5, v, 1.0);
                EXPECT_SAME_DOUBLE(c.mass, inst.m(0, u, c.modes));
                EXPECT_SAME_DOUBLE(c.f, inst.f(0, u, c.modes));
            }
        }
    }
    // M missing reads as 0.0: the state never changes.
    Instance bare(plugin, {});
    EXPECT_SAME_DOUBLE(0.0 - 0.0, bare.f(0, inputs(0.5, 1.0, 1.0), {1, 0}));
    EXPECT_SAME_DOUBLE(0.0 - (-0.0), bare.f(0, inputs(0.5, -1.0, 1.0), {0, 1}));
}

TEST_P(NovelMemristor1, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    Instance inst(plugin, {{"M", 2.0}});
    for (const std::vector<int32_t>& modes : {std::vector<int32_t>{1, 0}, std::vector<int32_t>{0, 0}}) {
        expect_resistive_law(inst, modes);
    }
    expect_output_row_for(plugin, {{}, {{"M", -3.0}, {"x0", 9.0}}});
}

INSTANTIATE_TEST_SUITE_P(Variants, NovelMemristor1,
                         testing::ValuesIn(idealtest::variants_of({"Novel_Memristor_1", "my_memristor"})),
                         mltest::plugin_test_name);

} // namespace

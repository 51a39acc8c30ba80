// ideal_memristor_window: registration, the four flags, the two boundary
// rules of the state equation (lower before upper), their zero-crossing
// signals with the min rules, the device law and the output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

class IdealMemristorWindow : public testing::TestWithParam<mltest::BuiltPlugin> { };

const memhost::ParamMap kParams = {{"R1", 100.0}, {"R2", 1000.0}, {"m", 50.0}, {"x0", 500.0}};

TEST_P(IdealMemristorWindow, DeclaresTheModel)
{
    Declared d;
    d.path = "memristor_library.ideal_memristor_window";
    d.output = "M";
    d.parameters = {"x0", "R1", "R2", "m"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    d.state_df_p = {3, 6};
    d.state_tdf_p = {3, 4, 6};
    d.eq_ranges = {"26:7-26:8", "39:2-39:11", "41:3-41:7"};
    d.zc_ranges = {"30:11-30:24", "26:7-26:20"}; // upper rule first
    d.n_modes = 4;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(IdealMemristorWindow, ModeFlagsCompareVoltageAndBounds)
{
    Instance inst(mltest::load(GetParam()), kParams);
    struct Case {
        double v, x;
        std::vector<int32_t> flags; // v < 0, x < R1, v > 0, x > R2
    } cases[] = {
        {-1.0, 50.0, {1, 1, 0, 0}},
        {-1.0, 100.0, {1, 0, 0, 0}}, // x = R1 exactly: not below
        {1.0, 1000.0, {0, 0, 1, 0}}, // x = R2 exactly: not above
        {1.0, 1200.0, {0, 0, 1, 1}},
        {0.0, 50.0, {0, 1, 0, 0}},
        {kNaN, 1200.0, {0, 0, 0, 1}},
        {1.0, kNaN, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("v=" + std::to_string(c.v) + " x=" + std::to_string(c.x));
        EXPECT_EQ(c.flags, inst.modes(inputs(0.5, c.v, c.x)));
    }
}

TEST_P(IdealMemristorWindow, StateEquationAppliesTheBoundaryRules)
{
    Instance inst(mltest::load(GetParam()), kParams);
    const double r1 = 100.0, r2 = 1000.0, m = 50.0, i = 0.3;
    enum Branch { Lower,
                  Upper,
                  Drift };
    struct Case {
        const char* what;
        std::vector<int32_t> modes; // v < 0, x < R1, v > 0, x > R2
        Branch branch;
    } cases[] = {
        {"lower rule", {1, 1, 0, 0}, Lower},
        {"upper rule", {0, 0, 1, 1}, Upper},
        {"both rules: the lower one is tested first", {1, 1, 1, 1}, Lower},
        {"below R1 without negative voltage", {0, 1, 0, 0}, Drift},
        {"negative voltage without x below R1", {1, 0, 0, 0}, Drift},
        {"above R2 without positive voltage", {0, 0, 0, 1}, Drift},
        {"positive voltage without x above R2", {0, 0, 1, 0}, Drift},
        {"v < 0 with x above R2", {1, 0, 0, 1}, Drift},
        {"v > 0 with x below R1", {0, 1, 1, 0}, Drift},
        {"no flag", {0, 0, 0, 0}, Drift},
    };
    // The inputs contradict the flags in most rows: only the flags decide.
    for (double x : {50.0, 1050.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " x=" + std::to_string(x));
            const std::vector<double> u = inputs(i, 0.5, x);
            const double f = c.branch == Lower ? 0.0 - (r1 - x) : c.branch == Upper ? 0.0 - (r2 - x)
                                                                                    : 0.0 - m * i;
            EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, c.modes));
            EXPECT_SAME_DOUBLE(f, inst.f(0, u, c.modes));
            const std::vector<double> d = inst.df(0, u, c.modes);
            ASSERT_EQ(2u, d.size());
            EXPECT_SAME_DOUBLE(c.branch == Drift ? -m : 0.0, d[0]);
            EXPECT_SAME_DOUBLE(c.branch == Drift ? 0.0 : 1.0, d[1]);
        }
    }
}

// The state returns to the bound it has crossed: F has the sign that, with
// mass coefficient -1, moves x back.
TEST_P(IdealMemristorWindow, BoundsAreRestingPoints)
{
    Instance inst(mltest::load(GetParam()), kParams);
    struct Case {
        double v, x;
        double rate_sign; // sign of dx/dt = -F
    } cases[] = {
        {-1.0, 99.0, 1.0},   // just below R1 under negative voltage: back up
        {1.0, 1001.0, -1.0}, // just above R2 under positive voltage: back down
    };
    for (const Case& c : cases) {
        const std::vector<double> u = inputs(0.0, c.v, c.x);
        const double rate = -inst.f(0, u, inst.modes(u));
        EXPECT_EQ(c.rate_sign, std::copysign(1.0, rate)) << "x=" << c.x;
        EXPECT_EQ(1.0, std::fabs(rate));
    }
}

TEST_P(IdealMemristorWindow, ZeroCrossingsAreTheRulesConjunctions)
{
    auto plugin = mltest::load(GetParam());
    Instance inst(plugin, kParams);
    struct Case {
        const char* what;
        double v, x;
        std::vector<int32_t> modes;
        double upper, lower; // signals 0 and 1
    } cases[] = {
        {"lower rule holds: signal 0 held at +0.0", -2.0, 50.0, {1, 1, 0, 0}, 0.0, 2.0},
        {"v smaller than x - R2", 3.0, 1200.0, {0, 0, 1, 1}, 3.0, -1100.0},
        {"x - R2 smaller than v", 300.0, 1100.0, {0, 0, 1, 1}, 100.0, -1000.0},
        {"R1 - x smaller than -v", -500.0, 200.0, {1, 0, 0, 0}, -800.0, -100.0},
        {"ties: x - R2 = +0.0 against v = -0.0", -0.0, 1000.0, {0, 0, 0, 0}, 0.0, -900.0},
        {"tie: R1 - x = +0.0 against -v = -0.0", 0.0, 100.0, {0, 0, 0, 0}, -900.0, 0.0},
        {"NaN v: the second operands", kNaN, 1200.0, {0, 0, 0, 1}, 200.0, -1100.0},
        {"NaN x", 1.0, kNaN, {0, 0, 1, 0}, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> z = inst.zc(inputs(0.5, c.v, c.x), c.modes);
        EXPECT_SAME_DOUBLE(c.upper, z[0]);
        EXPECT_SAME_DOUBLE(c.lower, z[1]);
    }
    // Missing bounds read as 0.0: the rules act on either side of zero.
    Instance bare(plugin, {});
    EXPECT_EQ((std::vector<int32_t>{1, 1, 0, 0}), bare.modes(inputs(0.5, -1.0, -2.0)));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 1, 1}), bare.modes(inputs(0.5, 1.0, 2.0)));
    EXPECT_SAME_DOUBLE(0.0 - (0.0 - -2.0), bare.f(0, inputs(0.5, -1.0, -2.0), {1, 1, 0, 0}));
}

TEST_P(IdealMemristorWindow, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    expect_resistive_law(Instance(plugin, kParams), {1, 1, 1, 1});
    expect_output_row_for(plugin, {{}, kParams});
}

INSTANTIATE_TEST_SUITE_P(Variants, IdealMemristorWindow, testing::ValuesIn(mltest::variants_of("ideal_memristor_window")),
                         mltest::variant_name);

} // namespace

// Novel_Memristor_2: registration without modes, the state law dx/dt = M*x*i
// with (M*x) formed first, the device law and the output.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// The parameter is one built plugin, so each test body runs once per variant and loads its own
// copy through mltest::load; the fixture keeps no state between tests.
class NovelMemristor2 : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(NovelMemristor2, DeclaresTheModel)
{
    Declared d;
    // The first letter of the registered path depends on the target: lower case on win32, upper
    // case elsewhere.
    d.path = GetParam().target() == "win32" ? "memristor.Novel_Memristor_2" : "Memristor.Novel_Memristor_2";
    d.output = "w_out";
    d.parameters = {"x0", "M"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    d.state_df_p = {3, 6};
    d.state_tdf_p = {3, 6};
    d.eq_ranges = {"30:6-30:19", "33:3-33:12", "35:6-35:14"};
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(NovelMemristor2, StateGrowsWithItselfAndTheCurrent)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double m, i, x;
    } cases[] = {
        {"(M*x) formed first", {{"M", 0.3}}, 0.3, 0.1, 0.2},
        {"negative current", {{"M", 1.5}}, 1.5, -0.4, 2.0},
        {"x = 0 is a resting point", {{"M", 1.5}}, 1.5, 0.8, 0.0},
        {"i = +0.0 gives +0.0", {{"M", 1.5}}, 1.5, 0.0, 2.0},
        {"i = -0.0 gives +0.0", {{"M", 1.5}}, 1.5, -0.0, 2.0},
        {"M missing: the state never changes", {}, 0.0, 0.9, 3.0},
    };
    // Products grouped differently can differ in the last bit alone, so the bits are compared. If
    // these two were equal, the first case would pass for either grouping.
    ASSERT_NE(mltest::bits((0.3 * 0.2) * 0.1), mltest::bits(0.3 * (0.2 * 0.1))) << "the first case must tell the groupings apart";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = inputs(c.i, 0.5, c.x);
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, {}));
        // Subtracting from 0.0 gives +0.0 for a product of either zero sign, while a plain
        // negation would turn +0.0 into -0.0. With M = 1.5, i = -0.4, x = 2.0 the value is 0 -
        // 3.0*(-0.4), about 1.2.
        EXPECT_SAME_DOUBLE(0.0 - (c.m * c.x) * c.i, inst.f(0, u, {}));
        const std::vector<double> d = inst.df(0, u, {});
        ASSERT_EQ(2u, d.size());
        // The derivative by i comes first, then the one by x. These are plain negations, so with M
        // missing both are -0.0.
        EXPECT_SAME_DOUBLE(-(c.m * c.x), d[0]);
        EXPECT_SAME_DOUBLE(-(c.i * c.m), d[1]);
    }
}

TEST_P(NovelMemristor2, DeviceLawAndOutput)
{
    auto plugin = mltest::load(GetParam());
    expect_resistive_law(Instance(plugin, {{"M", 2.0}}), {});
    expect_output_row_for(plugin, {{}, {{"M", -3.0}, {"x0", 9.0}}});
}

INSTANTIATE_TEST_SUITE_P(Variants, NovelMemristor2, testing::ValuesIn(mltest::variants_of("Novel_Memristor_2")),
                         mltest::variant_name);

} // namespace

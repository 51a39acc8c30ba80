// negresistor: registration, parameter record and linear row.
#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using memhost::Instance;

// The path is the one registration detail here that depends on the target; the call sequence,
// input names and range text are the same for every build.
std::string expected_path(const std::string& target)
{
    return target == "win32" ? "memristor_library.negresistor" : "Memristor.other_components.negresistor";
}

// The equation is linear, so the tests look at its row of coefficients instead of a residual with
// derivatives.
class Negresistor : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(Negresistor, RegistersTheWorkedExampleSequence)
{
    auto plugin = mltest::load(GetParam());
    // Compared as a whole, so an extra, missing or reordered call fails. Variables are numbered as
    // they are returned: time is var0, and i and v become var3 and var4, the positions used by the
    // coefficient row and the pattern lists.
    const std::vector<std::string> expected = {
        "ne_builder_add_group(builder) -> group",
        "ne_builder_get_time(builder) -> var0",
        "ne_eqn_group_add_input(group, var0)",
        "ne_builder_get_element_variable(builder, \"p.v\", 0) -> var1",
        "ne_eqn_group_add_input(group, var1)",
        "ne_builder_get_element_variable(builder, \"n.v\", 0) -> var2",
        "ne_eqn_group_add_input(group, var2)",
        "ne_builder_get_element_variable(builder, \"i\", 0) -> var3",
        "ne_eqn_group_add_input(group, var3)",
        "ne_builder_get_element_variable(builder, \"v\", 0) -> var4",
        "ne_eqn_group_add_input(group, var4)",
        "ne_eqn_group_set_zc_ranges(group, null, 0, null, 0)",
        "ne_eqn_group_add_equation(group) -> eq0",
        "ne_eqn_add_range(eq0, eq_range, 0)",
        "ne_eqn_set_param_method(eq0, 0, fn)",
        "ne_eqn_set_method(eq0, 1, fn)",
        "ne_eqn_set_method(eq0, 7, fn)",
        "ne_eqn_set_method(eq0, 9, fn)",
        "ne_eqn_group_set_setup_cleanup_fcn(group, fn, fn)",
    };
    const memhost::Registration& reg = plugin->registration();
    EXPECT_EQ(expected, reg.calls);
    EXPECT_EQ((std::vector<std::string>{"time", "p.v", "n.v", "i", "v"}), reg.inputs);
    ASSERT_EQ(1u, reg.equations.size());
    const memhost::EquationInfo& eq = reg.equations[0];
    EXPECT_EQ(memhost::Shape::AlgebraicLinear, eq.shape);
    EXPECT_EQ(expected_path(GetParam().target()), eq.range.path);
    EXPECT_EQ("21:4-21:12", eq.range.text());
    EXPECT_EQ(0u, eq.range.reserved);
    EXPECT_TRUE(reg.zero_crossings.empty());
    // With no flags or signals, the group passes null ranges with count 0 and neither callback is
    // registered.
    EXPECT_EQ(nullptr, reg.zc);
    EXPECT_EQ(nullptr, reg.mode);
}

TEST_P(Negresistor, FillsTheParameterRecord)
{
    auto plugin = mltest::load(GetParam());
    // Taken after loading, so allocations made by the load stay out of the difference.
    const standin::PmfStats before = standin::pmf_stats();
    {
        // The inner block ends the instance's life before the final count of live blocks, which
        // must be back at its starting value.
        Instance inst(plugin, {{"p.Temperature", 300.0}, {"p.GMIN", 1e-12}, {"n.Temperature", 310.0}, {"n.GMIN", 2e-12}, {"R", -4.5}});
        const standin::PmfStats after = standin::pmf_stats();
        EXPECT_EQ(1u, after.calloc_calls - before.calloc_calls);
        EXPECT_EQ(1u, after.last_count);
        // One element of 40 bytes: five doubles of 8 bytes, one per parameter name.
        EXPECT_EQ(40u, after.last_size);
        EXPECT_EQ((std::vector<std::string>{"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "R"}), inst.parameter_names());
        // The record holds its values in the order of parameter_names(). The five numbers all
        // differ, so swapped fields would show.
        const double expected[] = {300.0, 1e-12, 310.0, 2e-12, -4.5};
        for (int k = 0; k < 5; ++k) EXPECT_SAME_DOUBLE(expected[k], inst.record()[k]);
    }
    EXPECT_EQ(before.live_blocks, standin::pmf_stats().live_blocks);
}

TEST_P(Negresistor, LinearRowFollowsR)
{
    auto plugin = mltest::load(GetParam());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        memhost::ParamMap params;
        // The row stands for 0 = v - R*i, so the coefficient is -R: R = 2 gives -2 and R = -3
        // gives 3. Negating a zero R gives -0.0, whereas 0.0 - R would give +0.0.
        double coefficient_i;
    } cases[] = {
        {"R = 2", {{"R", 2.0}}, -2.0},
        {"R = -3 (negative resistance)", {{"R", -3.0}}, 3.0},
        {"R = 0 gives -0.0", {{"R", 0.0}}, -0.0},
        {"R missing reads as 0.0", {}, -0.0},
        {"R = NaN", {{"R", nan}}, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        // One coefficient per input, in the order time, p.v, n.v, i, v.
        std::vector<double> row = inst.c1(0);
        ASSERT_EQ(5u, row.size());
        EXPECT_SAME_DOUBLE(0.0, row[0]);
        EXPECT_SAME_DOUBLE(0.0, row[1]);
        EXPECT_SAME_DOUBLE(0.0, row[2]);
        EXPECT_SAME_DOUBLE(c.coefficient_i, row[3]);
        EXPECT_SAME_DOUBLE(1.0, row[4]);
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(0, NE_SLOT_DM_P));
        // Empty up to the closing -1. The list checked next still names i and v, even in the cases
        // where R is 0 and the coefficient of i vanishes, so it describes structure and not
        // values.
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(0, NE_SLOT_DF_P));
        EXPECT_EQ((std::vector<int32_t>{3, 4, -1}), inst.list(0, NE_SLOT_TDF_P));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Negresistor, testing::ValuesIn(mltest::variants_of("negresistor")),
                         mltest::variant_name);

} // namespace

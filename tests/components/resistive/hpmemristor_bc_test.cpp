// HPmemristor_BC: registration, the six flags, the window chain (released at
// the upper end, released at the lower end, inside, otherwise frozen) and
// its three signals with their held values. The drift, which reads no flag,
// and the shared equations have their own tests.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;
using memhost::Shape;

const ComponentTable kDeclared = {
    {{"win32", "memristor_library.HPmemristor_BC"}},
    {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"},
    {"R_off", "R_on", "VT1", "VT0", "u_v", "D", "w0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "41:7-41:8", {7, -1}, {4, 6, 7, -1}},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "56:3-56:32", {3, 7, -1}, {3, 7, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "60:0-60:6", {6, 8, -1}, {6, 8, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "62:0-62:6", {3, 4, 8, -1}, {3, 4, 8, -1}},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "64:4-64:12", {-1}, {5, 8, -1}},
    },
    {"43:11-43:30", "41:7-41:21", "45:11-45:21"},
    6,
};

const size_t kModes = 6;
const memhost::ParamMap kParams = {{"VT0", -1.0}, {"VT1", 1.0}, {"D", 1.0}, {"R_off", 10.0}, {"R_on", 1.0}, {"u_v", 0.5}};

// Inputs: time, p.v, n.v, i, v, M_out, w, F, M.
const size_t IN_F = 7;
std::vector<double> point(double v, double w) { return {1.0, 0.25, -0.25, 0.5, v, 3.0, w, 0.5, 2.0}; }

class HPmemristorBC : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(HPmemristorBC, RegistersFiveEquationsThreeSignalsSixFlags)
{
    expect_resistive_registration(GetParam(), kDeclared);
}

TEST_P(HPmemristorBC, FlagsCompareExactlyAsDeclared)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, w;
        std::vector<int32_t> expected; // v < VT0, w >= D, v > VT1, w <= 0, w > 0, w < D
    } cases[] = {
        {"inside", kParams, 0.0, 0.5, {0, 0, 0, 0, 1, 1}},
        {"at the upper end, v below VT0", kParams, -2.0, 1.0, {1, 1, 0, 0, 1, 0}},
        {"at the upper end, v = VT0", kParams, -1.0, 1.0, {0, 1, 0, 0, 1, 0}},
        {"at the lower end, v above VT1", kParams, 2.0, 0.0, {0, 0, 1, 1, 0, 1}},
        {"at the lower end, v = VT1", kParams, 1.0, 0.0, {0, 0, 0, 1, 0, 1}},
        {"beyond the upper end", kParams, -2.0, 1.5, {1, 1, 0, 0, 1, 0}},
        {"beyond the lower end", kParams, 0.0, -0.5, {0, 0, 0, 1, 0, 1}},
        {"NaN voltage", kParams, kNaN, 0.5, {0, 0, 0, 0, 1, 1}},
        {"NaN state", kParams, -2.0, kNaN, {1, 0, 0, 0, 0, 0}},
        {"nothing supplied: thresholds and D read as 0.0", {}, 0.5, 0.25, {0, 1, 1, 0, 1, 0}},
        {"D missing, w = -0.0: at both ends, never inside", {}, 0.0, -0.0, {0, 1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(mltest::load(GetParam()), c.params);
        EXPECT_EQ(c.expected, inst.modes(point(c.v, c.w)));
    }
}

// 1 - F when released at an end (flags 0 and 1, or 2 and 3) or inside (4 and
// 5); otherwise -F, so F = +0.0 gives -0.0. The derivative is -1 throughout.
TEST_P(HPmemristorBC, WindowFollowsTheFlagsAlone)
{
    Instance inst(mltest::load(GetParam()), kParams);
    expect_switch_window(inst, kModes, point(0.0, 0.5), IN_F, [](const std::vector<int32_t>& m) {
        return (m[0] && m[1]) || (m[2] && m[3]) || (m[4] && m[5]);
    });
}

// Signals: 0 lower release min(v - VT1, -w), held at +0.0 in branch 1;
// 1 upper release min(VT0 - v, w - D), never held; 2 inside min(w, D - w),
// held in branches 1 and 2.
TEST_P(HPmemristorBC, SignalsHoldWhileAnEarlierBranchApplies)
{
    Instance inst(mltest::load(GetParam()), kParams);
    // At v = 0.3, w = 0.4: -0.7 vs -0.4, -1.3 vs -0.6, 0.4 vs 0.6.
    for (const std::vector<int32_t>& m : all_flag_combinations(kModes)) {
        SCOPED_TRACE(testing::PrintToString(m));
        const bool upper = m[0] && m[1], lower = m[2] && m[3];
        const std::vector<double> z = inst.zc(point(0.3, 0.4), m);
        ASSERT_EQ(3u, z.size());
        EXPECT_SAME_DOUBLE(upper ? 0.0 : 0.3 - 1.0, z[0]);
        EXPECT_SAME_DOUBLE(-1.0 - 0.3, z[1]);
        EXPECT_SAME_DOUBLE(upper || lower ? 0.0 : 0.4, z[2]);
    }
}

// min(x, y) is x when y > x, otherwise y: a tie gives the second operand, a
// NaN first operand gives the second, a NaN second operand gives NaN.
TEST_P(HPmemristorBC, SignalsKeepTheMinRule)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, w;
        std::vector<double> expected;
    } cases[] = {
        {"NaN voltage", kParams, kNaN, 0.4, {-0.4, 0.4 - 1.0, 0.4}},
        {"NaN state", kParams, 0.3, kNaN, {kNaN, kNaN, kNaN}},
        {"tie of +0.0 and -0.0 in signal 0", kParams, 1.0, 0.0, {-0.0, -2.0, 0.0}},
        {"tie of -0.0 and +0.0 in signal 2 (D missing)", {{"VT0", -1.0}, {"VT1", 1.0}}, 0.5, -0.0, {-0.5, -1.5, 0.0}},
        {"beyond the upper end the inside signal is negative", kParams, 0.3, 1.5, {-1.5, -1.0 - 0.3, 1.0 - 1.5}},
        {"thresholds missing read as 0.0", {{"D", 1.0}}, 0.25, 0.5, {-0.5, -0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(mltest::load(GetParam()), c.params);
        const std::vector<double> z = inst.zc(point(c.v, c.w), std::vector<int32_t>(kModes, 0));
        expect_same_doubles(c.expected, z);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorBC, testing::ValuesIn(mltest::variants_of("HPmemristor_BC")), variant_name);
// A build of 64-bit modules only makes no variant of this 32-bit Windows deliverable.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HPmemristorBC);

} // namespace

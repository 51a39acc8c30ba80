// HPmemristor_BCM_Generalized: registration, the twelve flags, the
// five-branch window chain and the six signals with their held values. The
// state branches with their flags and signals 1 and 2, and the shared
// equations, have their own tests.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;
using memhost::Shape;

const ComponentTable kDeclared = {
    {{"win32", "memristor.HPmemristor_BCM_Generalized"},
     {"win64", "Memristor.HPmemristor_BCM_Generalized"},
     {"maci64", "Memristor.HPmemristor_BCM_Generalized"}},
    {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"},
    {"R_off", "R_on", "VTH1", "VTH0", "VT1", "VT0", "u_v", "D", "w0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "43:7-43:8", {7, -1}, {4, 6, 7, -1}},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "55:4-55:5", {3, 6, 7, -1}, {3, 4, 6, 7, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "65:0-65:6", {6, 8, -1}, {6, 8, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "67:0-67:6", {3, 4, 8, -1}, {3, 4, 8, -1}},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "69:4-69:12", {-1}, {5, 8, -1}},
    },
    {"45:11-45:31", "57:8-57:19", "55:4-55:15", "43:7-43:22", "47:11-47:30", "49:11-49:30"},
    12,
};

const size_t kModes = 12;
const memhost::ParamMap kThresholds = {{"VTH0", -2.0}, {"VTH1", 2.0}, {"VT0", -1.0}, {"VT1", 1.0}};
const memhost::ParamMap kParams = {{"VTH0", -2.0}, {"VTH1", 2.0}, {"VT0", -1.0}, {"VT1", 1.0}, {"D", 1.0}, {"R_off", 10.0}, {"R_on", 1.0}, {"u_v", 0.5}};

// Inputs: time, p.v, n.v, i, v, M_out, w, F, M.
const size_t IN_F = 7;
std::vector<double> point(double v, double w) { return {1.0, 0.25, -0.25, 0.5, v, 3.0, w, 0.5, 2.0}; }

class HPmemristorBCMGeneralized : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(HPmemristorBCMGeneralized, RegistersFiveEquationsSixSignalsTwelveFlags)
{
    expect_resistive_registration(GetParam(), kDeclared);
}

TEST_P(HPmemristorBCMGeneralized, FlagsCompareExactlyAsDeclared)
{
    // v < VTH0, w >= D, v > VTH1, w <= 0, v > VT1, w > 0, w < D, v < VT0, v >= 0, w > D, v <= 0, w < 0
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, w;
        std::vector<int32_t> expected;
    } cases[] = {
        {"inside, v between the inner thresholds", kParams, 0.0, 0.5, {0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0}},
        {"inside, v above VT1", kParams, 1.5, 0.5, {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"inside, v = VT1", kParams, 1.0, 0.5, {0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0}},
        {"inside, v below VT0", kParams, -1.5, 0.5, {0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0}},
        {"inside, v = VT0", kParams, -1.0, 0.5, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {"w = D, v below VTH0", kParams, -3.0, 1.0, {1, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}},
        {"w = D, v = VTH0", kParams, -2.0, 1.0, {0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0}},
        {"w = 0, v above VTH1", kParams, 3.0, 0.0, {0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0}},
        {"beyond the upper end, v >= 0", kParams, 0.5, 1.5, {0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0}},
        {"beyond the lower end, v = 0", kParams, 0.0, -0.5, {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1}},
        {"NaN voltage", kParams, kNaN, 0.5, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"NaN state", kParams, 0.0, kNaN, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
        {"nothing supplied: thresholds and D read as 0.0", {}, 0.5, 0.25, {0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(mltest::load(GetParam()), c.params);
        EXPECT_EQ(c.expected, inst.modes(point(c.v, c.w)));
    }
}

// 1 - F in branches 1 to 4 (flags 0+1, 2+3, 4+5+6, 7+5+6), -F in branch 5;
// the derivative is -1 in every branch.
TEST_P(HPmemristorBCMGeneralized, WindowFollowsTheFlagsAlone)
{
    Instance inst(mltest::load(GetParam()), kParams);
    expect_switch_window(inst, kModes, point(0.0, 0.5), IN_F, [](const std::vector<int32_t>& m) {
        return (m[0] && m[1]) || (m[2] && m[3]) || (m[4] && m[5] && m[6]) || (m[7] && m[5] && m[6]);
    });
}

// At v = 0.5, w = 0.25 the unheld signals are -1.5, -0.5, -0.75, -2.5, -0.5
// and -1.5. Signal 0 is held in window branch 1, 4 in branches 1 and 2, 5 in
// branches 1 to 3, 1 in state branch 1; 2 and 3 never.
TEST_P(HPmemristorBCMGeneralized, SignalsHoldWhileAnEarlierBranchApplies)
{
    Instance inst(mltest::load(GetParam()), kParams);
    for (const std::vector<int32_t>& m : all_flag_combinations(kModes)) {
        SCOPED_TRACE(testing::PrintToString(m));
        const bool b1 = m[0] && m[1], b2 = m[2] && m[3], b3 = m[4] && m[5] && m[6], relax_upper = m[8] && m[9];
        const std::vector<double> z = inst.zc(point(0.5, 0.25), m);
        ASSERT_EQ(6u, z.size());
        EXPECT_SAME_DOUBLE(b1 ? 0.0 : -1.5, z[0]);
        EXPECT_SAME_DOUBLE(relax_upper ? 0.0 : -0.5, z[1]);
        EXPECT_SAME_DOUBLE(-0.75, z[2]);
        EXPECT_SAME_DOUBLE(-2.5, z[3]);
        EXPECT_SAME_DOUBLE(b1 || b2 ? 0.0 : -0.5, z[4]);
        EXPECT_SAME_DOUBLE(b1 || b2 || b3 ? 0.0 : -1.5, z[5]);
    }
}

// Signals min(v - VTH1, -w), min(-v, -w), min(v, w - D), min(VTH0 - v, w - D),
// min(v - VT1, t), min(VT0 - v, t) with t = min(w, D - w); min(x, y) is x when
// y > x, otherwise y.
TEST_P(HPmemristorBCMGeneralized, SignalsKeepTheMinRule)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, w;
        std::vector<double> expected;
    } cases[] = {
        {"inside", kParams, 0.5, 0.25, {-1.5, -0.5, -0.75, -2.5, -0.5, -1.5}},
        {"NaN voltage: the second operands", kParams, kNaN, 0.25, {-0.25, -0.25, -0.75, -0.75, 0.25, 0.25}},
        {"NaN state: NaN", kParams, 0.5, kNaN, {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
        {"beyond the upper end t is negative whatever v", kParams, 5.0, 1.5, {-1.5, -5.0, 0.5, -7.0, -0.5, -6.0}},
        {"tie in t: w = -0.0 with D missing gives +0.0", kThresholds, 1.5, -0.0, {-0.5, -1.5, -0.0, -3.5, 0.0, -2.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(mltest::load(GetParam()), c.params);
        const std::vector<double> z = inst.zc(point(c.v, c.w), std::vector<int32_t>(kModes, 0));
        expect_same_doubles(c.expected, z);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorBCMGeneralized,
                         testing::ValuesIn(mltest::variants_of("HPmemristor_BCM_Generalized")), variant_name);

} // namespace

// HPmemristor_BCM: registration, boundary-condition switching with voltage
// thresholds, restoring rules, zero-crossing signals and the shared equations.
#include "conductive_test_util.h"

namespace {

using namespace cftest;

// Numbering starts at 3 because time, p.v and n.v take 0 to 2. N_INPUTS counts time as well, so it
// is one more than the eight names in kSpec.
enum { IN_I = 3,
       IN_V = 4,
       IN_M_OUT = 5,
       IN_X = 6,
       IN_F = 7,
       IN_W = 8,
       N_INPUTS = 9 };
// These numbers index the registered equations, so their order must match the equation rows of
// kSpec.
enum { EQ_SWITCH,
       EQ_CONDUCTANCE,
       EQ_STATE,
       EQ_DEVICE_LAW,
       EQ_OUTPUT };
// Must equal the flag count that closes kSpec; the tests build their flag vectors from it.
const size_t kModes = 10;

// The input names leave out time, but positions count it: the 6 in the differential row is x, and
// algebraic rows carry -1 there. Each row then gives its method numbers and source range. The five
// ranges after the rows belong to the zero-crossing signals, in the order B, E, D, A, C used by
// the signal test.
const ComponentTable kSpec = {
    {{"any", "Memristor.HPmemristor_BCM"}},
    {"p.v", "n.v", "i", "v", "M_out", "x", "F", "W"},
    {"G_off", "G_on", "N", "u_v", "D", "x0", "t0", "i0", "VT1", "VT0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "59:3-59:4"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "70:4-70:9"},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "81:7-81:8"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "89:4-89:14"},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "91:4-91:12"},
    },
    {"61:7-61:25", "83:8-83:19", "81:7-81:26", "59:3-59:24", "63:7-63:28"},
    10,
};

class HPmemristorBCM : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    // The test framework builds a new fixture object for each test, so the load is repeated and
    // its result is held until that test ends.
    std::shared_ptr<memhost::Plugin> plugin = mltest::load(GetParam());
};

TEST_P(HPmemristorBCM, RegistersItsTablesOnEveryTarget)
{
    mltest::expect_registration(GetParam(), kSpec);
    mltest::expect_parameter_record(plugin, kSpec, "i0");
}

TEST_P(HPmemristorBCM, PatternsFlagsMassAndOutputRow)
{
    // v and x appear in the second list of the switching equation but not in the first: they
    // choose its branch through the flags, while F is the one input with a slope.
    check_patterns(plugin, {
                               {EQ_SWITCH, {IN_F}, {IN_V, IN_X, IN_F}},
                               {EQ_CONDUCTANCE, {IN_X, IN_W}, {IN_X, IN_W}},
                               {EQ_STATE, {IN_V, IN_X, IN_F, IN_W}, {IN_V, IN_X, IN_F, IN_W}},
                               {EQ_DEVICE_LAW, {IN_I, IN_V, IN_W}, {IN_I, IN_V, IN_W}},
                               {EQ_OUTPUT, {}, {IN_M_OUT, IN_W}},
                           });
    // The mass coefficient is the constant -1, whatever the parameters and flags.
    for (const ParamMap& params : {ParamMap{}, ParamMap{{"t0", 4.0}, {"N", 2.0}}}) {
        Instance inst(plugin, params);
        for (const auto& modes : {flags(kModes, {}), std::vector<int32_t>(kModes, 1)})
            EXPECT_SAME_DOUBLE(-1.0, inst.m(EQ_STATE, point(N_INPUTS, {{IN_X, 2.0}}), modes));
        EXPECT_EQ(0, inst.flag(EQ_STATE, NE_SLOT_VMM));
    }
    // Position 5 is M_out and 8 is W, so the row reads 0 = M_out - W.
    check_output_row(plugin, EQ_OUTPUT, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0});
}

TEST_P(HPmemristorBCM, ModeFlagsCompareWithTheNegatedUpperThreshold)
{
    // The comparisons at a boundary overlap on purpose of the law: x = 1 sets both x<=1 and x>=1
    // but not x>1, and v = 0 sets both v>=0 and v<=0. VT0 is negated before comparing, so VT0 = -1
    // moves the release limit to v < 1 and v = 0.5 sets that flag. A NaN on either side makes a
    // comparison false, which clears its flag.
    struct Case {
        const char* what;
        double x, v, vt0, vt1;
        std::vector<int32_t> expected; // x>=0, x<=1, v<-VT0, x>=1, v>VT1, x<=0, v>=0, x>1, v<=0, x<0
    } cases[] = {
        {"inside, v = 0", 0.5, 0.0, 1.0, 1.0, {1, 1, 0, 0, 0, 0, 1, 0, 1, 0}},
        {"x = 1, v = -VT0 is not below it", 1.0, -1.0, 1.0, 1.0, {1, 1, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"above, v below -VT0", 1.5, -1.5, 1.0, 1.0, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}},
        {"VT0 negated before the comparison", 1.5, 0.5, -1.0, 1.0, {1, 0, 1, 1, 0, 0, 1, 1, 0, 0}},
        {"x = 0, v = VT1 is not above it", 0.0, 1.0, 1.0, 1.0, {1, 1, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"below, v above VT1", -0.25, 2.0, 1.0, 1.0, {0, 1, 0, 0, 1, 1, 1, 0, 0, 1}},
        {"x = -0.0 is neither below nor above 0", -0.0, 0.5, 1.0, 1.0, {1, 1, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"thresholds not supplied: v = -0.1", 1.5, -0.1, 0.0, 0.0, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}},
        {"thresholds not supplied: v = +0.0", 1.5, 0.0, 0.0, 0.0, {1, 0, 0, 1, 0, 0, 1, 1, 1, 0}},
        {"NaN x clears every x flag", kNaN, 0.5, 1.0, 1.0, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"NaN v clears every v flag", 0.5, kNaN, 1.0, 1.0, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"NaN thresholds clear their flags", 1.5, 0.5, kNaN, kNaN, {1, 0, 0, 1, 0, 0, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamMap params = {{"VT1", c.vt1}, {"VT0", c.vt0}};
        Instance inst(plugin, params);
        EXPECT_EQ(c.expected, inst.modes(point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}})));
    }
}

TEST_P(HPmemristorBCM, SwitchingEquationFollowsTheChainFlagsOnly)
{
    // The two calls differ in flags 6 to 9 alone, first all clear and then all set.
    check_switching(plugin, EQ_SWITCH, IN_F, 0);
    check_switching(plugin, EQ_SWITCH, IN_F, 1); // the restore flags play no part
}

TEST_P(HPmemristorBCM, StateEquationRestoresBeforeItDrifts)
{
    // Inputs chosen against the flags: only the flags choose the branch.
    const double x = 1.5, v = 0.5, w = 0.5, f = 0.75;
    // Must match N and i0 of the instance created below the table.
    const double k = 1.3 / 0.6;
    // About 2.1667 * 0.5 * 0.5 * 0.75 = 0.40625, so the drift value is near -0.406. The upper
    // restore gives 0.5 and the lower one 1.5 for the same inputs, so the three branches cannot be
    // confused.
    const double drift = 0.0 - (((k * w) * v) * f);
    // Slopes in the order of eqn_df_p: v, x, F, W. The drift does not contain x, yet its entry
    // stays in place as 0.0.
    const std::vector<double> drift_df = {-((k * w) * f), 0.0, -((k * w) * v), -((k * v) * f)};
    // Both restoring rules, 0 - (1 - x) and x, have slope 1 in x and ignore the other inputs, so
    // one vector serves both. The number of entries does not change with the branch.
    const std::vector<double> restore_df = {0.0, 1.0, 0.0, 0.0};
    struct Case {
        const char* what;
        // An upper restore needs flags 6 and 7 together, a lower one 8 and 9. When all four are
        // set, the upper rule wins.
        std::vector<int> set;
        double x, f1;
        // Refers to one of the two vectors above, which must therefore stay alive as long as the
        // table.
        const std::vector<double>& df;
    } cases[] = {
        {"upper restore: 0 - (1 - x)", {6, 7}, x, 0.0 - (1.0 - x), restore_df},
        {"lower restore: x", {8, 9}, x, x, restore_df},
        {"lower restore keeps the sign of a zero x", {8, 9}, -0.0, -0.0, restore_df},
        {"upper restore is tested first", {6, 7, 8, 9}, x, 0.0 - (1.0 - x), restore_df},
        {"x > 1 without v >= 0 drifts", {7}, x, drift, drift_df},
        {"v >= 0 without x > 1 drifts", {6}, x, drift, drift_df},
        {"x < 0 without v <= 0 drifts", {9}, x, drift, drift_df},
        {"crossed pairs drift", {6, 9}, x, drift, drift_df},
        {"switching flags do not restore", {0, 1, 2, 3, 4, 5}, x, drift, drift_df},
    };
    Instance inst(plugin, {{"N", 1.3}, {"i0", 0.6}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto u = point(N_INPUTS, {{IN_X, c.x}, {IN_V, v}, {IN_F, f}, {IN_W, w}});
        const auto m = flags(kModes, c.set);
        EXPECT_SAME_DOUBLE(c.f1, inst.f(EQ_STATE, u, m));
        const std::vector<double> d = inst.df(EQ_STATE, u, m);
        // Stops before the loop could read past a shorter result.
        ASSERT_EQ(4u, d.size());
        for (size_t j = 0; j < 4; ++j) {
            SCOPED_TRACE("entry " + std::to_string(j));
            EXPECT_SAME_DOUBLE(c.df[j], d[j]);
        }
    }
    // The drift branch itself, over the shared case table.
    check_drift(plugin, EQ_STATE, IN_V, IN_F, IN_W, {flags(kModes, {}), flags(kModes, {7, 8}), flags(kModes, {0, 1, 2, 3, 4, 5})});
}

TEST_P(HPmemristorBCM, ZeroCrossingSignalsHoldAndMin)
{
    struct Case {
        const char* what;
        double x, v, vt0, vt1;
        std::vector<int> set;
        // Without holds, B = min(x - 1, -VT0 - v), E = min(-x, -v), D = min(x - 1, v), A = min(x,
        // 1 - x) and C = min(-x, v - VT1). B is held at 0 under flags 0 and 1, C under those or
        // under 2 and 3, and E under 6 and 7, so a condition is silenced while one tested before
        // it applies. For x = 3, v = 0.25 and flags {0, 1, 6, 7}, B, E and C are 0, D = min(2,
        // 0.25) = 0.25 and A = min(3, -2) = -2.
        std::vector<double> expected; // B, E, D, A, C
    } cases[] = {
        {"inside: B and C held", 0.5, 0.25, 1.0, 1.0, {0, 1, 6}, {0.0, -0.5, -0.5, 0.5, 0.0}},
        {"upper release: C held", 1.5, -2.0, 1.0, 1.0, {0, 2, 3, 7, 8}, {0.5, -1.5, -2.0, -0.5, 0.0}},
        {"outside every condition", 1.5, -0.5, 1.0, 1.0, {0, 3, 7, 8}, {-0.5, -1.5, -0.5, -0.5, -1.5}},
        {"upper restore: E held", 1.5, 0.5, 1.0, 1.0, {0, 3, 6, 7}, {-1.5, 0.0, 0.5, -0.5, -1.5}},
        {"lower restore is not held", -0.25, -0.5, 1.0, 1.0, {1, 5, 8, 9}, {-1.25, 0.25, -1.25, -0.25, -1.5}},
        {"holds follow the flags, not the inputs", 3.0, 0.25, 1.0, 1.0, {0, 1, 6, 7}, {0.0, 0.0, 0.25, -2.0, 0.0}},
        {"B alone holds C", 3.0, 0.25, 1.0, 1.0, {2, 3}, {-1.25, -3.0, 0.25, -2.0, 0.0}},
        {"tie of +0.0 and -0.0 gives the first operand", 1.0, -0.0, 1.0, 1.0, {}, {-1.0, -1.0, 0.0, 0.0, -1.0}},
        {"-VT0 negated first: (-0.0) - 0.0", 2.0, 0.0, 0.0, 0.0, {}, {-0.0, -2.0, 0.0, -1.0, -2.0}},
        {"-x of +0.0 is -0.0", 0.0, -1.0, 1.0, 1.0, {}, {-1.0, -0.0, -1.0, 0.0, -2.0}},
        {"-v of +0.0 is -0.0", -0.25, 0.0, 1.0, 1.0, {}, {-1.25, -0.0, -1.25, -0.25, -1.0}},
        {"NaN second operand gives the first", 1.5, kNaN, 1.0, 1.0, {}, {0.5, -1.5, 0.5, -0.5, -1.5}},
        {"NaN first operand gives NaN", kNaN, 0.5, 1.0, 1.0, {}, {kNaN, kNaN, kNaN, kNaN, kNaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, {{"VT0", c.vt0}, {"VT1", c.vt1}});
        // The flags come from the case and need not agree with x and v, which separates the holds
        // from the inputs. The minimum takes its second operand only if that is smaller, so ties
        // and a NaN second operand yield the first.
        const std::vector<double> z = inst.zc(point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}}), flags(kModes, c.set));
        ASSERT_EQ(5u, z.size());
        for (size_t k = 0; k < 5; ++k) {
            SCOPED_TRACE("signal " + std::to_string(k));
            EXPECT_SAME_DOUBLE(c.expected[k], z[k]);
        }
    }
}

// The component as the host drives it: eqn_mode turns a point into flags, and
// the switching and state equations follow them.
TEST_P(HPmemristorBCM, BoundaryBehaviourAtTheEdgeCases)
{
    // Branch expected of the state equation. The switching equation is judged separately, since
    // the two can react to different flags at the same point.
    enum Branch { DRIFT,
                  UPPER_RESTORE,
                  LOWER_RESTORE };
    struct Case {
        const char* what;
        double x, v;
        // An empty map leaves both thresholds out; they then act as 0, and any v of the releasing
        // sign is enough.
        ParamMap thresholds;
        // With VT0 = -1, x = 1.5 and v = 0.5, v lies below -VT0 = 1, so this is true, yet v >= 0
        // and x > 1 also hold and the state equation restores.
        bool f_is_one; // the switching equation reads 1 - F
        Branch state;
    } cases[] = {
        {"inside, any voltage", 0.5, -3.0, {{"VT0", 1.0}, {"VT1", 1.0}}, true, DRIFT},
        {"x = 1 is inside; no restore", 1.0, 0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, true, DRIFT},
        {"above, v >= 0: relaxes to 1", 1.5, 0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, false, UPPER_RESTORE},
        {"above, -VT0 <= v < 0: held", 1.5, -0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, false, DRIFT},
        {"above, v < -VT0: released", 1.5, -2.0, {{"VT0", 1.0}, {"VT1", 1.0}}, true, DRIFT},
        {"below, v <= 0: relaxes to 0", -0.25, -0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, false, LOWER_RESTORE},
        {"below, 0 < v <= VT1: held", -0.25, 0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, false, DRIFT},
        {"below, v > VT1: released", -0.25, 2.0, {{"VT0", 1.0}, {"VT1", 1.0}}, true, DRIFT},
        {"no thresholds: above, any negative v releases", 1.5, -0.1, {}, true, DRIFT},
        {"no thresholds: below, any positive v releases", -0.25, 0.1, {}, true, DRIFT},
        {"negative threshold: restore wins over release", 1.5, 0.5, {{"VT0", -1.0}, {"VT1", 1.0}}, true, UPPER_RESTORE},
        {"NaN x: drift, switching gives -F", kNaN, 0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, false, DRIFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamMap params = c.thresholds;
        // N = i0 = 1 makes k exactly 1, the factor 1.0 in the expected drift below.
        params["N"] = 1.0;
        params["i0"] = 1.0;
        Instance inst(plugin, params);
        const double w = 0.5, f = 0.25;
        const auto u = point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}, {IN_F, f}, {IN_W, w}});
        // The same point feeds the flags and both equations, so a wrong comparison in the flags
        // would surface as a wrong branch.
        const auto modes = inst.modes(u);
        // With F = 0.25 the value is 0.75 while switching is on and -0.25 otherwise.
        EXPECT_SAME_DOUBLE(c.f_is_one ? 1.0 - f : -f, inst.f(EQ_SWITCH, u, modes));
        // At x = 1.5 and v = -0.5 no restoring pair is complete, so the drift is 0 - ((0.5 * -0.5)
        // * 0.25) = 0.0625; at v = 0.5 the upper restore gives 0 - (1 - 1.5) = 0.5. The drift does
        // not read x, so the NaN case still expects a finite number.
        const double expected = c.state == UPPER_RESTORE ? 0.0 - (1.0 - c.x)
            : c.state == LOWER_RESTORE                   ? c.x
                                                         : 0.0 - (((1.0 * w) * c.v) * f);
        EXPECT_SAME_DOUBLE(expected, inst.f(EQ_STATE, u, modes));
    }
}

TEST_P(HPmemristorBCM, ConductanceAndDeviceLaw)
{
    // All flags clear and then all set: neither equation may react to them, so both passes expect
    // the same tables.
    for (const auto& modes : {flags(kModes, {}), std::vector<int32_t>(kModes, 1)}) {
        check_conductance(plugin, EQ_CONDUCTANCE, IN_X, IN_W, modes);
        check_device_law(plugin, EQ_DEVICE_LAW, IN_I, IN_V, IN_W, modes);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorBCM, testing::ValuesIn(mltest::variants_of("HPmemristor_BCM")),
                         mltest::variant_name);

} // namespace

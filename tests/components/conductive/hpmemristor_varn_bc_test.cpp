// HPmemristor_varn_bc: registration, boundary-condition switching with an
// upper threshold compared as it is, zero-crossing signals, and the shared
// equations with a state equation that reads no mode flag.
#include "conductive_test_util.h"

namespace {

using namespace cftest;

// Each input position is one above the name's index in kSpec's list: "i" is at index 2 there and
// at input 3 here. Position 0 has no name, so 8 names go with 9 inputs.
enum { IN_I = 3,
       IN_V = 4,
       IN_M_OUT = 5,
       IN_X = 6,
       IN_F = 7,
       IN_W = 8,
       N_INPUTS = 9 };
// These numbers are row positions in kSpec's equation list, so both must keep the same order;
// EQ_STATE = 2 is the DifferentialNonlinear row.
enum { EQ_SWITCH,
       EQ_CONDUCTANCE,
       EQ_STATE,
       EQ_DEVICE_LAW,
       EQ_OUTPUT };
const size_t kModes = 6;

// The second field is 6, equal to IN_X, on the differential row and -1 on the algebraic ones. The
// three source ranges match the three signals that zc returns, and the closing 6 has to agree with
// kModes.
const ComponentTable kSpec = {
    {{"any", "memristor.HPmemristor_varn_bc"}},
    {"p.v", "n.v", "i", "v", "M_out", "x", "F", "W"},
    {"G_off", "G_on", "N", "u_v", "D", "x0", "t0", "i0", "VT1", "VT0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "59:3-59:4"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "69:4-69:9"},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "81:9-81:42"},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "84:4-84:14"},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "86:4-86:12"},
    },
    {"61:7-61:28", "59:3-59:24", "63:7-63:28"},
    6,
};

class HPmemristorVarnBc : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    // GoogleTest builds a new fixture for each test and parameter, with GetParam() already set, so
    // this initializer can load the variant under test.
    std::shared_ptr<memhost::Plugin> plugin = mltest::load(GetParam());
};

TEST_P(HPmemristorVarnBc, RegistersItsTables)
{
    mltest::expect_registration(GetParam(), kSpec);
    mltest::expect_parameter_record(plugin, kSpec, "t0");
}

TEST_P(HPmemristorVarnBc, PatternsFlagsMassAndOutputRow)
{
    // The first list names the inputs with a derivative entry, the second all inputs the equation
    // depends on. v and x reach the switching equation only through the mode flags, so they stand
    // in its second list alone.
    check_patterns(plugin, {
                               {EQ_SWITCH, {IN_F}, {IN_V, IN_X, IN_F}},
                               {EQ_CONDUCTANCE, {IN_X, IN_W}, {IN_X, IN_W}},
                               {EQ_STATE, {IN_V, IN_F, IN_W}, {IN_V, IN_F, IN_W}},
                               {EQ_DEVICE_LAW, {IN_I, IN_V, IN_W}, {IN_I, IN_V, IN_W}},
                               {EQ_OUTPUT, {}, {IN_M_OUT, IN_W}},
                           });
    check_mass_t0(plugin, EQ_STATE, flags(kModes, {}));
    // The coefficients are 1 at M_out and -1 at W, which makes the residual M_out - W: the output
    // repeats W.
    check_output_row(plugin, EQ_OUTPUT, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0});
}

TEST_P(HPmemristorVarnBc, ModeFlagsCompareWithTheUpperThresholdAsItIs)
{
    // With VT0 = 1 and v = 0.5 flag 2 is set, as 0.5 < 1; a negated threshold would test 0.5 < -1
    // and clear it. In the NaN x row v = 2 lies below VT0 = 3 and above VT1 = 1, so both voltage
    // flags are set and the zeros come from x alone.
    struct Case {
        const char* what;
        double x, v, vt0, vt1;
        std::vector<int32_t> expected; // x>=0, x<=1, v<VT0, x>=1, v>VT1, x<=0
    } cases[] = {
        {"inside", 0.5, 0.0, -1.0, 1.0, {1, 1, 0, 0, 0, 0}},
        {"above, v = VT0 is not below it", 1.5, -1.0, -1.0, 1.0, {1, 0, 0, 1, 0, 0}},
        {"above, v below VT0", 1.5, -2.0, -1.0, 1.0, {1, 0, 1, 1, 0, 0}},
        {"VT0 = 1 is not negated: v = 0.5 is below it", 1.5, 0.5, 1.0, 1.0, {1, 0, 1, 1, 0, 0}},
        {"x = 1 and x = 0 ends", 1.0, 1.0, -1.0, 1.0, {1, 1, 0, 1, 0, 0}},
        {"below, v above VT1", -0.5, 2.0, -1.0, 1.0, {0, 1, 0, 0, 1, 1}},
        {"x = 0, v = VT1 is not above it", 0.0, 1.0, -1.0, 1.0, {1, 1, 0, 0, 0, 1}},
        {"thresholds not supplied", 1.5, -0.1, 0.0, 0.0, {1, 0, 1, 1, 0, 0}},
        {"NaN x clears every x flag", kNaN, 2.0, 3.0, 1.0, {0, 0, 1, 0, 1, 0}},
        {"NaN v clears both voltage flags", 0.5, kNaN, -1.0, 1.0, {1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, {{"VT0", c.vt0}, {"VT1", c.vt1}});
        EXPECT_EQ(c.expected, inst.modes(point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}})));
    }
}

TEST_P(HPmemristorVarnBc, SwitchingEquationFollowsTheChainFlagsOnly)
{
    // The flags act in pairs: 0 and 1 mean inside, 2 and 3 released at the upper end, 4 and 5
    // released at the lower end. One complete pair is enough for the residual 1 - F; with none it
    // is -F.
    check_switching(plugin, EQ_SWITCH, IN_F, 0);
}

TEST_P(HPmemristorVarnBc, ZeroCrossingSignalsHoldAndMin)
{
    // The rows fit A = min(x, 1 - x), B = min(x - 1, VT0 - v) and C = min(-x, v - VT1), where the
    // second operand wins only if it is strictly smaller. B is held at 0 while flags 0 and 1 are
    // set, C also while 2 and 3 are. For x = 1.5, v = -2, VT0 = -1, B is min(0.5, 1) = 0.5.
    struct Case {
        const char* what;
        double x, v, vt0, vt1;
        std::vector<int> set;
        std::vector<double> expected; // B, A, C
    } cases[] = {
        {"inside: B and C held", 0.5, 0.25, -1.0, 1.0, {0, 1}, {0.0, 0.5, 0.0}},
        {"above, held still", 1.5, -0.5, -1.0, 1.0, {0, 3}, {-0.5, -0.5, -1.5}},
        {"upper release: C held", 1.5, -2.0, -1.0, 1.0, {0, 2, 3}, {0.5, -0.5, 0.0}},
        {"below, lower release not held", -0.5, 2.0, -1.0, 1.0, {1, 4, 5}, {-3.0, -0.5, 0.5}},
        {"holds follow the flags, not the inputs", 3.0, 0.25, -1.0, 1.0, {0, 1}, {0.0, -2.0, 0.0}},
        {"VT0 enters as it is: VT0 - v", 2.0, 0.5, 1.0, 1.0, {}, {0.5, -1.0, -2.0}},
        {"VT0 - v of two +0.0 is +0.0", 2.0, 0.0, 0.0, 0.0, {}, {0.0, -1.0, -2.0}},
        {"tie of -0.0 and +0.0 gives the first operand", 0.0, 0.0, 0.0, 0.0, {}, {-1.0, 0.0, -0.0}},
        {"NaN second operand gives the first", 1.5, 0.5, kNaN, kNaN, {}, {0.5, -0.5, -1.5}},
        {"NaN first operand gives NaN", kNaN, 0.5, -1.0, 1.0, {}, {kNaN, kNaN, kNaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, {{"VT0", c.vt0}, {"VT1", c.vt1}});
        const std::vector<double> z = inst.zc(point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}}), flags(kModes, c.set));
        // The assertion ends the test on a wrong count, before z[k] could be read past its end.
        ASSERT_EQ(3u, z.size());
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("signal " + std::to_string(k));
            // An ordinary equality check would not do here: NaN is unequal to itself, and -0.0
            // equals +0.0 although the table tells them apart.
            EXPECT_SAME_DOUBLE(c.expected[k], z[k]);
        }
    }
}

// eqn_mode turns a point into flags; the switching equation follows them.
TEST_P(HPmemristorVarnBc, BoundaryBehaviourAtTheEdgeCases)
{
    struct Case {
        const char* what;
        double x, v;
        ParamMap thresholds;
        bool f_is_one; // the switching equation reads 1 - F
    } cases[] = {
        {"inside, any voltage", 0.5, 5.0, {{"VT0", -1.0}, {"VT1", 1.0}}, true},
        {"x = 1 is inside", 1.0, 5.0, {{"VT0", -1.0}, {"VT1", 1.0}}, true},
        {"above, v = -0.5 not below VT0 = -1: held", 1.5, -0.5, {{"VT0", -1.0}, {"VT1", 1.0}}, false},
        {"above, v below VT0: released", 1.5, -2.0, {{"VT0", -1.0}, {"VT1", 1.0}}, true},
        {"below, v above VT1: released", -0.5, 2.0, {{"VT0", -1.0}, {"VT1", 1.0}}, true},
        {"below, v under VT1: held", -0.5, 0.5, {{"VT0", -1.0}, {"VT1", 1.0}}, false},
        {"VT0 = 1: a positive voltage releases the upper end", 1.5, 0.5, {{"VT0", 1.0}, {"VT1", 1.0}}, true},
        {"no thresholds: above, negative v releases", 1.5, -0.1, {}, true},
        {"no thresholds: below, positive v releases", -0.5, 0.1, {}, true},
        {"no thresholds: above, v = 0 holds", 1.5, 0.0, {}, false},
        {"NaN x gives -F", kNaN, 0.5, {{"VT0", -1.0}, {"VT1", 1.0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.thresholds);
        // With F = 0.25 the two outcomes are 0.75 and -0.25, both exact in binary, so they can be
        // compared without a tolerance.
        const double f = 0.25;
        const auto u = point(N_INPUTS, {{IN_X, c.x}, {IN_V, c.v}, {IN_F, f}});
        EXPECT_SAME_DOUBLE(c.f_is_one ? 1.0 - f : -f, inst.f(EQ_SWITCH, u, inst.modes(u)));
    }
}

TEST_P(HPmemristorVarnBc, SharedEquations)
{
    // The sets are all clear, all set, the inside pair and the upper release pair. The drift has
    // to give its result under each of them; conductance and device law are run with all flags
    // clear.
    const std::vector<std::vector<int32_t>> every = {flags(kModes, {}), std::vector<int32_t>(kModes, 1),
                                                     flags(kModes, {0, 1}), flags(kModes, {2, 3})};
    check_drift(plugin, EQ_STATE, IN_V, IN_F, IN_W, every); // the state equation reads no flag
    check_conductance(plugin, EQ_CONDUCTANCE, IN_X, IN_W, every[0]);
    check_device_law(plugin, EQ_DEVICE_LAW, IN_I, IN_V, IN_W, every[0]);
}

// GoogleTest needs names from the generator to be unique within the suite and made of letters,
// digits and underscores; variant_name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorVarnBc, testing::ValuesIn(mltest::variants_of("HPmemristor_varn_bc")),
                         mltest::variant_name);

} // namespace

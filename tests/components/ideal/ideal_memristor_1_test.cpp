// Ideal_memristor_1 and ideal_memristor (the same model under the library
// path): registration, mode flags, the floored state equation with its
// mode-dependent mass coefficient, zero-crossings and the charge-controlled law.
#include "ideal_test_support.h"

namespace {

using namespace idealtest;

// One fixture serves two registered names of the same model. The expectations differ only in the
// model path and in the sign of zero of the held state, and the helpers here pick those from the
// test parameter.
class IdealMemristor : public testing::TestWithParam<mltest::BuiltPlugin> {
protected:
    bool library() const { return GetParam().name == "ideal_memristor"; }
    bool win32() const { return GetParam().target() == "win32"; }
    std::string path() const
    {
        // The library name is tested first because its path is the same on all targets; only the
        // other name changes its first letter with the target.
        if (library()) return "memristor_library.ideal_memristor";
        return win32() ? "memristor.Ideal_memristor_1" : "Memristor.Ideal_memristor_1";
    }
    // F of the held state: the 32-bit Windows build writes +0.0, the others -0.0.
    double held_f() const { return win32() ? 0.0 : -0.0; }
};

TEST_P(IdealMemristor, DeclaresTheModel)
{
    // The state equation has a derivative for i (input 3) alone. x (input 6) is added in
    // state_tdf_p because it decides, through the flags, whether the state moves.
    Declared d;
    d.path = path();
    d.output = "w_out";
    d.parameters = {"M", "x0"};
    d.state_slots = {0, 1, 3, 4, 6, 7, 8, 9};
    d.state_df_p = {3};
    d.state_tdf_p = {3, 6};
    d.state_vmm = 1;
    d.eq_ranges = {"25:4-25:4", "33:3-33:12", "35:6-35:14"};
    d.zc_ranges = {"25:5-25:8", "27:9-27:20"};
    // Three flags go with two zero-crossing ranges: i > 0 and x <= 0 form one conjunction and
    // share a signal.
    d.n_modes = 3;
    auto plugin = mltest::load(GetParam());
    expect_declared(plugin, d);
}

TEST_P(IdealMemristor, ModeFlagsAreOrderedComparisons)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    // x <= 0 is a comparison of its own and not the inverse of x > 0: NaN clears both. -0.0 counts
    // as x <= 0.
    struct Case {
        double x, i;
        std::vector<int32_t> flags; // x > 0, i > 0, x <= 0
    } cases[] = {
        {1.0, 1.0, {1, 1, 0}},
        {1.0, -1.0, {1, 0, 0}},
        {0.0, 0.0, {0, 0, 1}},
        {-0.0, 2.0, {0, 1, 1}},
        {-1.0, -1.0, {0, 0, 1}},
        {kNaN, 1.0, {0, 1, 0}},
        {1.0, kNaN, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("x=" + std::to_string(c.x) + " i=" + std::to_string(c.i));
        EXPECT_EQ(c.flags, inst.modes(inputs(c.i, 0.5, c.x)));
    }
}

// From the inputs through eqn_mode to the state equation, as the host runs it.
TEST_P(IdealMemristor, StateMovesAboveZeroOrWithPositiveCurrent)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    // The state moves if flag 0 is set, or flags 1 and 2 together. Moving means mass -1 and F = 0
    // - i, so dx/dt = i: for i = -0.5, F is 0.5 and x falls at 0.5. Held means mass 1 and a zero
    // F, so dx/dt = 0. NaN x clears flags 0 and 2, which leaves neither way to move.
    struct Case {
        const char* what;
        double x, i;
        bool moving;
    } cases[] = {
        {"x = 0, i = 0: held", 0.0, 0.0, false},
        {"x = 0, i > 0: moving", 0.0, 0.8, true},
        {"x < 0, i < 0: held", -1.0, -0.5, false},
        {"x < 0, i > 0: moving", -1.0, 0.5, true},
        {"x > 0, i < 0: moving, x decreases", 1.0, -0.5, true},
        {"x NaN: held whatever i is", kNaN, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = inputs(c.i, 0.5, c.x);
        const std::vector<int32_t> modes = inst.modes(u);
        EXPECT_SAME_DOUBLE(c.moving ? -1.0 : 1.0, inst.m(0, u, modes));
        EXPECT_SAME_DOUBLE(c.moving ? 0.0 - c.i : held_f(), inst.f(0, u, modes));
        EXPECT_SAME_DOUBLE(c.moving ? -1.0 : 0.0, inst.df(0, u, modes)[0]);
    }
}

// The equation-0 methods decide from the flags they are given, never from x or i.
TEST_P(IdealMemristor, StateEquationFollowsTheGivenFlagsOnly)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    // All eight combinations are listed, including those no real x can produce, such as flags 0
    // and 2 both set.
    struct Case {
        std::vector<int32_t> modes; // x > 0, i > 0, x <= 0
        bool moving;
    } cases[] = {
        {{0, 0, 0}, false},
        {{1, 0, 0}, true},
        {{0, 1, 0}, false},
        {{1, 1, 0}, true},
        {{0, 0, 1}, false},
        {{1, 0, 1}, true},
        {{0, 1, 1}, true},
        {{1, 1, 1}, true},
    };
    // x contradicts mode 0 and i contradicts mode 1 in some rows; i = +-0.0
    // shows that F is 0 - i (+0.0) and not -i.
    for (double i : {0.75, 0.0, -0.0}) {
        // Of the two zeros, i = +0.0 is the one that tells the forms apart: 0 - i is +0.0, -i
        // would be -0.0.
        for (const Case& c : cases) {
            SCOPED_TRACE("modes " + std::to_string(c.modes[0]) + std::to_string(c.modes[1]) + std::to_string(c.modes[2]) +
                         " i=" + std::to_string(i));
            const std::vector<double> u = inputs(i, 0.5, -3.0);
            EXPECT_SAME_DOUBLE(c.moving ? -1.0 : 1.0, inst.m(0, u, c.modes));
            EXPECT_SAME_DOUBLE(c.moving ? 0.0 - i : held_f(), inst.f(0, u, c.modes));
            EXPECT_SAME_DOUBLE(c.moving ? -1.0 : 0.0, inst.df(0, u, c.modes)[0]);
        }
    }
}

TEST_P(IdealMemristor, ZeroCrossingsTrackXAndTheConjunction)
{
    Instance inst(mltest::load(GetParam()), {{"M", 2.0}});
    // Signal 1 is min(-x, i) while mode 0 is clear, and i is taken only if strictly smaller: x =
    // -2 and i = 1 give 1, x = -0.5 and i = 3 give 0.5. Once mode 0 is set the conjunction no
    // longer matters and the signal rests at +0.0.
    struct Case {
        const char* what;
        double x, i;
        std::vector<int32_t> modes;
        double signal1;
    } cases[] = {
        {"mode 0 set: held at +0.0", -2.0, 5.0, {1, 1, 1}, 0.0},
        {"i smaller than -x", -2.0, 1.0, {0, 1, 1}, 1.0},
        {"-x smaller than i", -0.5, 3.0, {0, 0, 0}, 0.5},
        {"tie of -x = -0.0 and i = +0.0 gives -x", 0.0, 0.0, {0, 0, 1}, -0.0},
        {"NaN i gives -x", -1.0, kNaN, {0, 0, 1}, 1.0},
        {"NaN x gives -x", kNaN, 1.0, {0, 1, 0}, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> z = inst.zc(inputs(c.i, 0.5, c.x), c.modes);
        // Signal 0 is x itself, also in the row where mode 0 holds the other signal.
        EXPECT_SAME_DOUBLE(c.x, z[0]);
        EXPECT_SAME_DOUBLE(c.signal1, z[1]);
    }
}

TEST_P(IdealMemristor, DeviceLawIsVMinusITimesXM)
{
    auto plugin = mltest::load(GetParam());
    // Without M the product x*M is zero, so the residual is v alone. The negative rows matter for
    // the sign of zero: -(0.5 * 0.0) is -0.0, while -(-0.5 * 0.0) is +0.0.
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double i, v, x, m;
    } cases[] = {
        {"x*M formed first", {{"M", 0.3}}, 0.1, 0.0, 0.2, 0.3},
        {"negative current", {{"M", 4.0}}, -0.5, 1.0, 0.25, 4.0},
        {"M missing: short circuit, zero derivatives", {}, 0.7, 1.25, 0.5, 0.0},
        {"M missing, negative state", {}, -0.7, 1.25, -0.5, 0.0},
    };
    // Rounding makes the two groupings differ in the last bits for these numbers. If they agreed,
    // the first row could not show which one the model uses.
    ASSERT_NE(mltest::bits(0.1 * (0.2 * 0.3)), mltest::bits((0.1 * 0.2) * 0.3)) << "the first case must tell the groupings apart";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = inputs(c.i, c.v, c.x);
        // Flags 0 and 2 contradict each other here, which is harmless as the device law has one
        // form for all modes.
        const std::vector<int32_t> modes = {1, 0, 1};
        EXPECT_SAME_DOUBLE(c.v - c.i * (c.x * c.m), inst.f(1, u, modes));
        const std::vector<double> d = inst.df(1, u, modes);
        ASSERT_EQ(3u, d.size());
        // The derivatives come in input order: i, v, x.
        EXPECT_SAME_DOUBLE(-(c.x * c.m), d[0]);
        EXPECT_SAME_DOUBLE(1.0, d[1]);
        EXPECT_SAME_DOUBLE(-(c.i * c.m), d[2]);
    }
}

TEST_P(IdealMemristor, OutputCopiesTheState)
{
    // The row is checked without parameters and with M = -3 and x0 = 9, as neither may enter a
    // plain copy of the state.
    expect_output_row_for(mltest::load(GetParam()), {{}, {{"M", -3.0}, {"x0", 9.0}}});
}

// Both model names go into one list, so each test runs for each of them and library() tells them
// apart.
INSTANTIATE_TEST_SUITE_P(Variants, IdealMemristor,
                         testing::ValuesIn(idealtest::variants_of({"Ideal_memristor_1", "ideal_memristor"})),
                         mltest::plugin_test_name);

} // namespace

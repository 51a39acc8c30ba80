// associative_memory_synapses: registration, the eight mode flags, the four
// zero-crossing signals with their held values and min rules, the state law in
// its three branches with the sign factors, the resistor law and output copy.
#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using memhost::Instance;

// Ordered comparisons and == are false for a NaN, so it clears the flags that read it and sends a
// min to its second candidate.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used as both v and VT in ModeFlags, where v - VT is inf - inf, a NaN, while v + VT is still a
// positive infinity.
const double kInf = std::numeric_limits<double>::infinity();

// Inputs: time, p.v, n.v, i, v, M_out, x.
enum { IN_I = 3,
       IN_V = 4,
       IN_M_OUT = 5,
       IN_X = 6,
       // Length of the vectors built by point(), with time at index 0.
       N_INPUTS = 7 };
// Mode flags.
enum { V_NEG,
       // Together with V_NEG this selects the lower boundary branch; either flag alone leaves the
       // state equation in the drift.
       BELOW_R1,
       V_POS,
       // Together with V_POS this selects the upper boundary branch, unless the lower pair is set
       // as well, which is looked at first.
       ABOVE_R2,
       // The ZERO flag goes before the POS flag when the sign factor s- is formed: zero gives 0,
       // otherwise positive gives 1 and neither gives -1. The V_PLUS_VT pair gives s+ the same
       // way.
       V_MINUS_VT_ZERO,
       V_MINUS_VT_POS,
       V_PLUS_VT_ZERO,
       V_PLUS_VT_POS };

std::string expected_path(const std::string& target)
{
    // Here the win32 target uses another library name altogether, not just another case of the
    // first letter.
    return target == "win32" ? "memristor_library.associative_memory_synapses" : "Memristor.associative_memory_synapses";
}

std::vector<double> point(double i, double v, double x)
{
    // Time, p.v, n.v and M_out stay at 0.75, a nonzero filler, so a residual that read one of them
    // by mistake would miss its expected value.
    std::vector<double> u(N_INPUTS, 0.75);
    u[IN_I] = i;
    u[IN_V] = v;
    u[IN_X] = x;
    return u;
}

// Flags from the names of those that are set.
std::vector<int32_t> flags(std::initializer_list<int> set)
{
    // One entry per registered mode, in enum order. The set may be one that no real v and x
    // produce, such as V_NEG with V_POS, which lets the tests check which branch comes first.
    std::vector<int32_t> m(8, 0);
    for (int k : set) m[static_cast<size_t>(k)] = 1;
    return m;
}

// a is the slope of dx/dt over v within the threshold and B the slope beyond it. With a = 0.5 and
// B = 3 the two differ clearly, and a, B and VT are exact in binary.
const double a = 0.5, B = 3.0, VT = 1.25, R1 = 100.0, R2 = 1000.0;
const memhost::ParamMap kParams = {{"a", a}, {"B", B}, {"VT", VT}, {"R1", R1}, {"R2", R2}, {"x0", 400.0}};

class AssociativeMemorySynapses : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(AssociativeMemorySynapses, RegistersThreeEquationsFourSignalsEightModes)
{
    auto plugin = mltest::load(GetParam());
    // The 4 and the 8 are the counts of signals and modes. Of the three equations only the first
    // has a differential input, x; the other two are algebraic and carry -1.
    const std::vector<std::string> expected = mltest::expected_registration_calls(
        {"p.v", "n.v", "i", "v", "M_out", "x"}, 4, 8,
        {{IN_X, false, {0, 1, 3, 4, 6, 7, 8, 9}}, {-1, false, {1, 3, 4, 7, 8, 9}}, {-1, true, {1, 7, 9}}});
    const memhost::Registration& reg = plugin->registration();
    const std::string path = expected_path(GetParam().target());
    EXPECT_EQ(expected, reg.calls);
    EXPECT_EQ((std::vector<std::string>{"time", "p.v", "n.v", "i", "v", "M_out", "x"}), reg.inputs);
    EXPECT_EQ(8, reg.n_modes);

    struct Eq {
        memhost::Shape shape;
        const char* range;
        // Lists of input indices ended by -1. Equation 0 names v and x, so its derivatives come
        // back in that order; the linear equation 2 has only the terminator in df_p and its
        // columns 5 and 6 in tdf_p.
        std::vector<int32_t> df_p, tdf_p;
    } eqs[] = {
        {memhost::Shape::DifferentialNonlinear, "34:7-34:8", {4, 6, -1}, {4, 6, -1}},
        {memhost::Shape::AlgebraicNonlinear, "49:2-49:8", {3, 4, 6, -1}, {3, 4, 6, -1}},
        {memhost::Shape::AlgebraicLinear, "51:6-51:14", {-1}, {5, 6, -1}},
    };
    Instance inst(plugin, kParams);
    ASSERT_EQ(3u, reg.equations.size());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("equation " + std::to_string(k));
        const memhost::EquationInfo& e = reg.equations[static_cast<size_t>(k)];
        EXPECT_EQ(eqs[k].shape, e.shape);
        EXPECT_EQ(path, e.range.path);
        EXPECT_EQ(eqs[k].range, e.range.text());
        EXPECT_EQ(0u, e.range.reserved);
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(k, NE_SLOT_DM_P));
        EXPECT_EQ(eqs[k].df_p, inst.list(k, NE_SLOT_DF_P));
        EXPECT_EQ(eqs[k].tdf_p, inst.list(k, NE_SLOT_TDF_P));
    }
    EXPECT_EQ(6, reg.equations[0].differential);
    EXPECT_EQ(1, inst.flag(0, NE_SLOT_VMF));
    // The mass does not depend on the modes, only the right-hand side does; StateEquationBranches
    // finds -1 under its various flag sets.
    EXPECT_EQ(0, inst.flag(0, NE_SLOT_VMM));
    EXPECT_EQ(1, inst.flag(1, NE_SLOT_VMF));

    const char* const zc_ranges[] = {"38:11-38:24", "34:7-34:20", "43:37-43:38", "43:49-43:53"};
    // Fatal on a mismatch, because the loop below indexes the signals up to 3.
    ASSERT_EQ(4u, reg.zero_crossings.size());
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("zero-crossing " + std::to_string(k));
        const memhost::ZcInfo& z = reg.zero_crossings[k];
        EXPECT_EQ(path, z.range.path);
        EXPECT_EQ(zc_ranges[k], z.range.text());
        EXPECT_EQ(0u, z.range.reserved);
        EXPECT_TRUE(z.strings_present);
        // Joining the three strings lets one comparison fail if any of them holds text.
        EXPECT_EQ("", z.name + z.text0 + z.text1);
        EXPECT_EQ(1u, z.one);
        EXPECT_EQ(k, z.index);
    }

    EXPECT_EQ((std::vector<std::string>{"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "a", "B", "VT", "R1", "R2",
                                        "x0"}),
              inst.parameter_names());
    // The record follows the order of the parameter names, so x0, the tenth name, is entry 9.
    EXPECT_SAME_DOUBLE(400.0, inst.record()[9]);
}

// Each flag is one ordered comparison; the equalities are on the differences.
TEST_P(AssociativeMemorySynapses, ModeFlags)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, x;
        // In enum order. For v = 2 and x = 1500 the flags V_POS, ABOVE_R2, V_MINUS_VT_POS and
        // V_PLUS_VT_POS are set, since 2 - 1.25 and 2 + 1.25 are both positive.
        std::vector<int32_t> modes;
    } cases[] = {
        {"small positive v inside the bounds", kParams, 0.5, 400.0, {0, 0, 1, 0, 0, 0, 0, 1}},
        {"v beyond VT, x above R2", kParams, 2.0, 1500.0, {0, 0, 1, 1, 0, 1, 0, 1}},
        {"v below -VT, x below R1", kParams, -2.0, 50.0, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"v = VT exactly", kParams, VT, 400.0, {0, 0, 1, 0, 1, 0, 0, 1}},
        {"v = -VT exactly", kParams, -VT, 400.0, {1, 0, 0, 0, 0, 0, 1, 0}},
        {"v = 0, x on the bounds", kParams, 0.0, R1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"x = R2 is not above R2", kParams, 0.0, R2, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"NaN v clears every voltage flag", kParams, kNaN, 50.0, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"NaN x clears both bound flags", kParams, -2.0, kNaN, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"infinite v and VT: v - VT is NaN", {{"VT", kInf}}, kInf, 0.0, {0, 0, 1, 0, 0, 0, 0, 1}},
        {"missing parameters, v = 0: both differences are zero", {}, 0.0, 0.0, {0, 0, 0, 0, 1, 0, 1, 0}},
        {"missing parameters, negative x", {}, -0.0, -1.0, {0, 1, 0, 0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        // The current of 2.0 is arbitrary, as the flags depend on v, x and the parameters only.
        EXPECT_EQ(c.modes, inst.modes(point(2.0, c.v, c.x)));
    }
}

// Signal 0 = min(v, x - R2), held at +0.0 in the lower branch; signal 1 =
// min(-v, R1 - x); both take the second candidate on a tie or NaN. Signals 2
// and 3 are v + VT and v - VT in the drift branch, +0.0 otherwise.
TEST_P(AssociativeMemorySynapses, ZeroCrossingSignals)
{
    auto plugin = mltest::load(GetParam());
    const std::vector<int32_t> lower = flags({V_NEG, BELOW_R1});
    const std::vector<int32_t> upper = flags({V_POS, ABOVE_R2});
    // A flag set that matches neither boundary pair. It is used for negative and NaN voltages too,
    // because the signals must follow the flags handed in and not work out the branch again from v
    // and x.
    const std::vector<int32_t> drift = flags({V_POS, V_PLUS_VT_POS});
    struct Case {
        const char* what;
        memhost::ParamMap params;
        std::vector<int32_t> modes;
        double v, x;
        // min(v, x - R2) is positive exactly when v > 0 and x > R2, the condition of the upper
        // branch, and min(-v, R1 - x) does the same for the lower one. At v = 0.5 and x = 1500
        // they are min(0.5, 500) = 0.5 and min(-0.5, -1400) = -1400.
        double z0, z1, z2, z3;
    } cases[] = {
        {"drift, x above R2: v, then R1 - x", kParams, drift, 0.5, 1500.0, 0.5, R1 - 1500.0, 0.5 + VT, 0.5 - VT},
        {"drift, x below R1: x - R2, then -v", kParams, drift, 0.5, 50.0, 50.0 - R2, -0.5, 0.5 + VT, 0.5 - VT},
        {"drift, x between the bounds", kParams, drift, -0.5, 400.0, 400.0 - R2, R1 - 400.0, -0.5 + VT, -0.5 - VT},
        {"lower branch: signal 0 and the kinks held", kParams, lower, -2.0, 50.0, 0.0, 2.0, 0.0, 0.0},
        {"lower flags win over the values", kParams, lower, 5.0, 5000.0, 0.0, R1 - 5000.0, 0.0, 0.0},
        {"upper branch: kinks held", kParams, upper, 2.0, 1500.0, 2.0, R1 - 1500.0, 0.0, 0.0},
        {"both boundary flag pairs: lower holds signal 0", kParams, flags({V_NEG, BELOW_R1, V_POS, ABOVE_R2}), 1.0,
         2000.0, 0.0, R1 - 2000.0, 0.0, 0.0},
        {"tie of signed zeros: second candidate", {}, drift, 0.0, -0.0, -0.0, 0.0, 0.0, 0.0},
        {"tie the other way round", {}, drift, -0.0, 0.0, 0.0, 0.0, -0.0 + 0.0, -0.0 - 0.0},
        {"NaN v: second candidates", kParams, drift, kNaN, 400.0, 400.0 - R2, R1 - 400.0, kNaN, kNaN},
        {"NaN x: second candidates", kParams, drift, 0.5, kNaN, kNaN, kNaN, 0.5 + VT, 0.5 - VT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        // The modes are passed separately from the inputs, so a case can hold the flags of one
        // branch while the values belong to another.
        const std::vector<double> z = inst.zc(point(2.0, c.v, c.x), c.modes);
        ASSERT_EQ(4u, z.size());
        EXPECT_SAME_DOUBLE(c.z0, z[0]);
        EXPECT_SAME_DOUBLE(c.z1, z[1]);
        EXPECT_SAME_DOUBLE(c.z2, z[2]);
        EXPECT_SAME_DOUBLE(c.z3, z[3]);
    }
}

// The state equation under given flags: boundary branches (lower first) and
// the drift with the sign factors s+ (of v + VT) and s- (of v - VT).
TEST_P(AssociativeMemorySynapses, StateEquationBranches)
{
    auto plugin = mltest::load(GetParam());
    // With matching signs the two products are |v + VT| and |v - VT|. At v = 0.5, s+ = 1 and s- =
    // -1 they are 1.75 and 0.75, so the bracket is 1.5 - 1.25 * 1 = 0.25, which is a * v, and F =
    // -0.25.
    auto drift_f = [](double v, double sp, double sm) {
        return 0 - (B * v + 0.5 * (a - B) * ((VT + v) * sp - (v - VT) * sm));
    };
    // The sign factors count as constants in the derivative. Inside the threshold it is -(3 - 1.25
    // * 2) = -0.5 = -a, beyond it -3 = -B, and exactly at +VT, where s- is 0, -1.75, halfway
    // between them.
    auto drift_dv = [](double sp, double sm) { return -(B + 0.5 * (a - B) * (sp - sm)); };
    struct Case {
        const char* what;
        std::vector<int32_t> modes;
        double v, x;
        // On a boundary branch dx/dt is the bound minus x, so x = 99.5 gives F = -0.5, a rate of
        // +0.5 back towards R1, with derivative 0 by v and 1 by x. In the drift x does not appear
        // and df_x is 0.
        double f, df_v, df_x;
    } cases[] = {
        {"lower", flags({V_NEG, BELOW_R1}), -2.0, 99.5, 0 - (R1 - 99.5), 0.0, 1.0},
        {"upper", flags({V_POS, ABOVE_R2}), 2.0, 1000.5, 0 - (R2 - 1000.5), 0.0, 1.0},
        {"lower before upper", flags({V_NEG, BELOW_R1, V_POS, ABOVE_R2}), 2.0, 1000.5, 0 - (R1 - 1000.5), 0.0, 1.0},
        {"x below R1 but v not negative: drift", flags({BELOW_R1, V_POS, V_PLUS_VT_POS}), 0.5, 50.0,
         drift_f(0.5, 1.0, -1.0), drift_dv(1.0, -1.0), 0.0},
        {"x above R2 but v not positive: drift", flags({ABOVE_R2, V_NEG}), -2.0, 1500.0, drift_f(-2.0, -1.0, -1.0),
         drift_dv(-1.0, -1.0), 0.0},
        {"inside the threshold: s+ = 1, s- = -1", flags({V_POS, V_PLUS_VT_POS}), 0.5, 400.0, drift_f(0.5, 1.0, -1.0),
         drift_dv(1.0, -1.0), 0.0},
        {"beyond +VT: s+ = s- = 1", flags({V_POS, V_MINUS_VT_POS, V_PLUS_VT_POS}), 2.0, 400.0,
         drift_f(2.0, 1.0, 1.0), drift_dv(1.0, 1.0), 0.0},
        {"beyond -VT: s+ = s- = -1", flags({V_NEG}), -2.0, 400.0, drift_f(-2.0, -1.0, -1.0), drift_dv(-1.0, -1.0),
         0.0},
        {"at +VT: s- = 0", flags({V_POS, V_MINUS_VT_ZERO, V_MINUS_VT_POS, V_PLUS_VT_POS}), VT, 400.0,
         drift_f(VT, 1.0, 0.0), drift_dv(1.0, 0.0), 0.0},
        {"at -VT: s+ = 0", flags({V_NEG, V_PLUS_VT_ZERO, V_PLUS_VT_POS}), -VT, 400.0, drift_f(-VT, 0.0, -1.0),
         drift_dv(0.0, -1.0), 0.0},
    };
    Instance inst(plugin, kParams);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = point(2.0, c.v, c.x);
        EXPECT_SAME_DOUBLE(-1.0, inst.m(0, u, c.modes));
        EXPECT_SAME_DOUBLE(c.f, inst.f(0, u, c.modes));
        const std::vector<double> d = inst.df(0, u, c.modes);
        // Two entries, v first and then x, as in the index list 4, 6 of equation 0.
        ASSERT_EQ(2u, d.size());
        EXPECT_SAME_DOUBLE(c.df_v, d[0]);
        EXPECT_SAME_DOUBLE(c.df_x, d[1]);
    }
}

// Flags from eqn_mode fed to eqn_f give the threshold law: for VT >= 0,
// dx/dt = a*v while |v| <= VT and B*v +- (a - B)*VT beyond; the host reads
// M*dx/dt = F with M = -1, so F = -dx/dt. A NaN v takes the drift branch.
TEST_P(AssociativeMemorySynapses, DriftFollowsTheThresholdLaw)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        double v;
        // Expected dx/dt from the piecewise law, without sign factors. At v = 2 it is 3 * 2 - 2.5
        // * 1.25 = 2.875, and the law is odd, so v = -2 gives -2.875.
        double rate;
    } cases[] = {
        {0.0, 0.0},
        {0.5, a * 0.5},
        {-0.5, a * -0.5},
        {VT, a * VT},
        {-VT, a * -VT},
        {2.0, B * 2.0 + (a - B) * VT},
        {-2.0, B * -2.0 - (a - B) * VT},
    };
    Instance inst(plugin, kParams);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v = " << c.v);
        const std::vector<double> u = point(2.0, c.v, 400.0);
        // A small tolerance rather than an exact match, because the piecewise formula and the one
        // with sign factors may round differently. The state 400 lies between the bounds, so the
        // drift branch is taken.
        EXPECT_NEAR(-c.rate, inst.f(0, u, inst.modes(u)), 1e-14);
    }
    const std::vector<double> u = point(2.0, kNaN, 50.0);
    const std::vector<int32_t> m = inst.modes(u);
    // x = 50 is below R1, but a NaN v leaves V_NEG clear, so the lower branch is not entered.
    EXPECT_EQ(flags({BELOW_R1}), m);
    EXPECT_TRUE(std::isnan(inst.f(0, u, m)));
    // With no threshold flag set both sign factors are -1 and cancel, leaving -B = -3. The
    // derivative does not contain v, so it stays finite while the residual is NaN.
    EXPECT_SAME_DOUBLE(-(B + 0.5 * (a - B) * (-1.0 - -1.0)), inst.df(0, u, m)[0]);
}

// Equation 1: 0 = v - i*x; equation 2: 0 = M_out - x. Neither reads a flag.
TEST_P(AssociativeMemorySynapses, ResistorLawAndOutputCopy)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        double i, v, x;
    } cases[] = {{0.25, 3.0, 8.0}, {-0.5, 0.0, 400.0}, {0.0, 0.0, -0.0}, {kNaN, 1.0, 2.0}};
    // The empty map shows that these two equations need no parameter; x is itself the resistance.
    for (const memhost::ParamMap& params : {kParams, memhost::ParamMap{}}) {
        Instance inst(plugin, params);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "i = " << c.i << ", v = " << c.v << ", x = " << c.x);
            const std::vector<double> u = point(c.i, c.v, c.x);
            // The second set would select the lower branch of the state equation and must change
            // nothing here.
            for (const auto& m : {flags({}), flags({V_NEG, BELOW_R1})}) {
                EXPECT_SAME_DOUBLE(c.v - c.i * c.x, inst.f(1, u, m));
                const std::vector<double> d = inst.df(1, u, m);
                ASSERT_EQ(3u, d.size());
                // The entries follow the index list 3, 4, 6, that is i, v and x. For i = 0.25, v =
                // 3 and x = 8 the residual is 3 - 2 = 1 and the derivatives are -8, 1 and -0.25.
                EXPECT_SAME_DOUBLE(-c.x, d[0]);
                EXPECT_SAME_DOUBLE(1.0, d[1]);
                EXPECT_SAME_DOUBLE(-c.i, d[2]);
            }
        }
        const std::vector<double> row = inst.c1(2);
        ASSERT_EQ(7u, row.size());
        // Covers time, p.v, n.v, i and v; the two remaining columns carry the coefficients 1 and
        // -1 of M_out - x.
        for (int j = 0; j < IN_M_OUT; ++j) EXPECT_SAME_DOUBLE(0.0, row[static_cast<size_t>(j)]);
        EXPECT_SAME_DOUBLE(1.0, row[IN_M_OUT]);
        EXPECT_SAME_DOUBLE(-1.0, row[IN_X]);
    }
}

// Runs the tests above once for each plugin build that variants_of returns; the build's target
// also decides which class path is expected.
INSTANTIATE_TEST_SUITE_P(Variants, AssociativeMemorySynapses,
                         testing::ValuesIn(mltest::variants_of("associative_memory_synapses")), mltest::variant_name);

} // namespace

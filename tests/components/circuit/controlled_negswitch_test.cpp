// controlled_negswitch: registration with the control input first, the mode
// flag and its zero-crossing signal, and both branches of the switch law.
#include <cmath>
#include <limits>

#include "test_support.h"

namespace {

using memhost::Instance;

// NaN does not compare equal to itself, so expected values that may be NaN go through
// EXPECT_SAME_DOUBLE rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Inputs: time, vT, p.v, n.v, i, v.
enum { IN_VT = 1,
       // Slot 0 is time, so positions run one ahead of a name list that omits it.
       IN_I = 4,
       IN_V = 5 };

// The exact string "win32" selects the flat library name; any other target gets the package path.
std::string expected_path(const std::string& target)
{
    return target == "win32" ? "memristor_library.controlled_negswitch"
                             : "Memristor.other_components.controlled_negswitch";
}

std::vector<double> point(double vT, double i, double v)
{
    // Time, p.v and n.v keep 0.25 in every case. Since the filler is not zero, an equation that
    // read one of them would shift the compared results.
    std::vector<double> u(6, 0.25);
    u[IN_VT] = vT;
    u[IN_I] = i;
    u[IN_V] = v;
    return u;
}

// Each test body runs once per plugin build handed over by the instantiation at the end. The
// expectations differ between builds in the expected path alone.
class ControlledNegswitch : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(ControlledNegswitch, RegistersControlInputFirstWithOneModeAndSignal)
{
    auto plugin = mltest::load(GetParam());
    // The names leave out time, yet time heads reg.inputs below. The list 1, 3, 4, 7, 8, 9 gives
    // the method numbers expected on the single equation.
    const std::vector<std::string> expected = mltest::expected_registration_calls(
        {"vT", "p.v", "n.v", "i", "v"}, 1, 1, {{-1, false, {1, 3, 4, 7, 8, 9}}});
    const memhost::Registration& reg = plugin->registration();
    const std::string path = expected_path(GetParam().target());
    EXPECT_EQ(expected, reg.calls);
    EXPECT_EQ((std::vector<std::string>{"time", "vT", "p.v", "n.v", "i", "v"}), reg.inputs);
    // Fatal on failure, because equations[0] is read next and would be out of range on an empty
    // vector.
    ASSERT_EQ(1u, reg.equations.size());
    EXPECT_EQ(memhost::Shape::AlgebraicNonlinear, reg.equations[0].shape);
    EXPECT_EQ(path, reg.equations[0].range.path);
    EXPECT_EQ("44:7-44:9", reg.equations[0].range.text());
    EXPECT_EQ(0u, reg.equations[0].range.reserved);

    ASSERT_EQ(1u, reg.zero_crossings.size());
    const memhost::ZcInfo& z = reg.zero_crossings[0];
    EXPECT_EQ(path, z.range.path);
    // Starts at the same place as the equation's range but ends at 21 instead of 9, so swapping
    // the two ranges would fail.
    EXPECT_EQ("44:7-44:21", z.range.text());
    EXPECT_EQ(0u, z.range.reserved);
    EXPECT_TRUE(z.strings_present);
    EXPECT_EQ("", z.name + z.text0 + z.text1);
    EXPECT_EQ(1u, z.one);
    EXPECT_EQ(0u, z.index);
    EXPECT_EQ(1, reg.n_modes);

    Instance inst(plugin, {{"R_closed", 2.0}, {"G_open", 0.5}, {"Threshold", 1.0}});
    // Seven names come back although three values were passed: the list belongs to the component
    // and does not depend on the map.
    EXPECT_EQ((std::vector<std::string>{"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "R_closed", "G_open",
                                        "Threshold"}),
              inst.parameter_names());
    EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(0, NE_SLOT_DM_P));
    // Lists end with -1. Slots 4 and 5 are i and v, the inputs that have entries in eqn_df.
    EXPECT_EQ((std::vector<int32_t>{4, 5, -1}), inst.list(0, NE_SLOT_DF_P));
    // vT (1) joins here although eqn_df has no entry for it: it acts on the equation through the
    // flag, not through a term with a derivative.
    EXPECT_EQ((std::vector<int32_t>{1, 4, 5, -1}), inst.list(0, NE_SLOT_TDF_P));
    EXPECT_EQ(1, inst.flag(0, NE_SLOT_VMF));
}

// The flag is the strict, ordered comparison Threshold > vT; the signal is
// Threshold - vT. Missing parameters read as 0.0.
TEST_P(ControlledNegswitch, ModeFlagAndSignalFollowTheThreshold)
{
    auto plugin = mltest::load(GetParam());
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double vT;
        // Expected flag, 1 for closed. With Threshold 1.0, vT 0.25 gives flag 1 and signal 0.75,
        // while vT 1.5 gives flag 0 and signal -0.5.
        int32_t closed;
        double signal;
    } cases[] = {
        {"below the threshold: closed", {{"Threshold", 1.0}}, 0.25, 1, 1.0 - 0.25},
        {"above the threshold: open", {{"Threshold", 1.0}}, 1.5, 0, 1.0 - 1.5},
        {"exactly at the threshold: open, signal +0.0", {{"Threshold", 1.0}}, 1.0, 0, 0.0},
        {"NaN control value: open", {{"Threshold", 1.0}}, kNaN, 0, kNaN},
        {"NaN threshold: open", {{"Threshold", kNaN}}, 0.0, 0, kNaN},
        {"missing threshold, vT < 0: closed", {}, -0.5, 1, 0.0 - -0.5},
        {"missing threshold, vT = 0: open", {}, 0.0, 0, 0.0},
        {"missing threshold, vT = -0.0: open, signal +0.0", {}, -0.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = point(c.vT, 3.0, 4.0);
        EXPECT_EQ(std::vector<int32_t>{c.closed}, inst.modes(u));
        // The signal must come out the same whichever flag value is passed in, so neither state
        // holds it at zero.
        for (int32_t held : {0, 1}) {
            const std::vector<double> z = inst.zc(u, {held});
            EXPECT_SAME_DOUBLE(c.signal, z[0]);
        }
    }
}

// eqn_f and eqn_df take the branch from the flag alone, even where vT says
// otherwise. The open-state entry is -G/(G*G) with the square guarded.
TEST_P(ControlledNegswitch, BranchesFollowTheModeFlag)
{
    auto plugin = mltest::load(GetParam());
    const double tiny = 1e-200; // its square underflows to 0
    struct Case {
        const char* what;
        memhost::ParamMap params;
        // Passed straight to f and df without calling modes(), which lets a case pair a flag with
        // a vT on the other side of the threshold.
        int32_t closed;
        double vT, i, v;
        // Closed gives f = v - i*R_closed: 4 - 3*2.5 = -3.5, with slope -2.5 in i. Open gives f =
        // v - i/G_open: 4 - 3/0.5 = -2, with slope -(0.5/0.25) = -2. Each guard looks at its own
        // divisor, so G_open = 1e-200 is used as it is in f, while its square is 0 and becomes
        // 1e-16 in the derivative, about -1e-184.
        double f, df_i;
    } cases[] = {
        {"closed", {{"R_closed", 2.5}, {"G_open", 0.5}, {"Threshold", 1.0}}, 1, 0.0, 3.0, 4.0, 4.0 - 3.0 * 2.5, -2.5},
        {"closed by the flag although vT is above the threshold",
         {{"R_closed", 2.5}, {"G_open", 0.5}, {"Threshold", 1.0}},
         1,
         7.0,
         -3.0,
         4.0,
         4.0 - -3.0 * 2.5,
         -2.5},
        {"open", {{"R_closed", 2.5}, {"G_open", 0.5}, {"Threshold", 1.0}}, 0, 7.0, 3.0, 4.0, 4.0 - 3.0 / 0.5, -(0.5 / (0.5 * 0.5))},
        {"open by the flag although vT is below the threshold",
         {{"R_closed", 2.5}, {"G_open", 3.0}, {"Threshold", 1.0}},
         0,
         -7.0,
         0.3,
         0.1,
         0.1 - 0.3 / 3.0,
         -(3.0 / (3.0 * 3.0))},
        {"open, G_open = 0: both divisions use 1e-16", {{"R_closed", 2.5}, {"Threshold", 1.0}}, 0, 7.0, 3.0, 4.0, 4.0 - 3.0 / 1e-16, -0.0},
        {"open, G_open^2 underflows: only the derivative uses 1e-16",
         {{"R_closed", 2.5}, {"G_open", tiny}, {"Threshold", 1.0}},
         0,
         7.0,
         3.0,
         4.0,
         4.0 - 3.0 / tiny,
         -(tiny / 1e-16)},
        {"closed, R_closed missing", {{"G_open", 0.5}}, 1, -1.0, 3.0, 4.0, 4.0 - 3.0 * 0.0, -0.0},
        {"closed, NaN R_closed", {{"R_closed", kNaN}}, 1, -1.0, 3.0, 4.0, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> u = point(c.vT, c.i, c.v);
        EXPECT_SAME_DOUBLE(c.f, inst.f(0, u, {c.closed}));
        // Entries follow the order of eqn_df_p, {4, 5}: d[0] is the slope in i and d[1] the slope
        // in v, which is 1 in both branches.
        const std::vector<double> d = inst.df(0, u, {c.closed});
        ASSERT_EQ(2u, d.size());
        EXPECT_SAME_DOUBLE(c.df_i, d[0]);
        EXPECT_SAME_DOUBLE(1.0, d[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ControlledNegswitch, testing::ValuesIn(mltest::variants_of("controlled_negswitch")),
                         mltest::variant_name);

} // namespace

// Test helpers shared by the conductance-form memristors: case tables for
// the equations every model of the family shares (conductance, device law,
// time-constant drift with and without a gate).
#ifndef ML_TESTS_CONDUCTIVE_TEST_UTIL_H
#define ML_TESTS_CONDUCTIVE_TEST_UTIL_H

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "component_table.h"
#include "test_support.h"

namespace cftest {

using memhost::Instance;
using memhost::ParamMap;
using memhost::Shape;
using mltest::ComponentTable;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Replaces the whole divisor, not a factor of it: a squared denominator of 0 becomes 1e-16, not
// 1e-32.
const double kTiny = 1e-16; // replacement of a zero divisor

// Input vector of n zeros with some entries set.
inline std::vector<double> point(size_t n, std::initializer_list<std::pair<int, double>> set)
{
    // Indexes are not range-checked, so each must lie in 0 to n - 1. If an index is listed twice,
    // the later value stays.
    std::vector<double> u(n, 0.0);
    for (const auto& [index, value] : set) u[static_cast<size_t>(index)] = value;
    return u;
}

// Mode flags: n flags, those listed set.
inline std::vector<int32_t> flags(size_t n, const std::vector<int>& set)
{
    // The listed numbers must be below n, since operator[] does not check them.
    std::vector<int32_t> m(n, 0);
    for (int k : set) m[static_cast<size_t>(k)] = 1;
    return m;
}

// Position of an input in an equation's eqn_df_p, i.e. in its eqn_df output.
inline size_t df_position(const Instance& inst, int eq, int input)
{
    const std::vector<int32_t> pattern = inst.list(eq, NE_SLOT_DF_P);
    // The test k + 1 < size() leaves out the closing -1 and does not wrap on an empty list, as
    // size() - 1 would. With {6, 8, -1}, input 8 gives 1.
    for (size_t k = 0; k + 1 < pattern.size(); ++k)
        if (pattern[k] == input) return k;
    // ADD_FAILURE marks the test as failed but does not leave the function, so the 0 returned
    // afterwards is a placeholder index for a run that has already failed.
    ADD_FAILURE() << "input " << input << " is not in eqn_df_p of equation " << eq;
    return 0;
}

// Conductance equation 0 = W - G_on*G_off / (G_on - (G_on - G_off)*x).
inline void check_conductance(const std::shared_ptr<memhost::Plugin>& plugin, int eq, int in_x, int in_w,
                              const std::vector<int32_t>& modes)
{
    struct Case {
        const char* what;
        ParamMap params;
        // f and d_x are written with the grouping the equation must use, because regrouped
        // floating-point products can differ in the last bit. For G_off = 0.01, G_on = 0.1 and x =
        // 0 the denominator is 0.1, so f is about -0.01 and d_x about -0.009. For G_off = 1, G_on
        // = 2 and x = 2 the denominator is 2 - 1*2 = 0, and both the quotient and its derivative
        // divide 2 by 1e-16. With no conductances the quotient is 0/1e-16 = 0, which leaves f = W.
        double x, w, f, d_x;
    } cases[] = {
        {"grouping of the quotient and of its derivative", {{"G_off", 1.1}, {"G_on", 2.5}}, 1.4, 0.75, 0.75 - (2.5 * 1.1) / (2.5 - (2.5 - 1.1) * 1.4), -(((2.5 * 1.1) * (2.5 - 1.1)) / ((2.5 - (2.5 - 1.1) * 1.4) * (2.5 - (2.5 - 1.1) * 1.4)))},
        {"x = 0 gives G_on*G_off/G_on", {{"G_off", 0.01}, {"G_on", 0.1}}, 0.0, 0.0, 0.0 - (0.1 * 0.01) / 0.1, -(((0.1 * 0.01) * (0.1 - 0.01)) / (0.1 * 0.1))},
        {"x = 1 gives G_on*G_off/(G_on - (G_on - G_off))", {{"G_off", 0.01}, {"G_on", 0.1}}, 1.0, 0.1, 0.1 - (0.1 * 0.01) / (0.1 - (0.1 - 0.01)), -(((0.1 * 0.01) * (0.1 - 0.01)) / ((0.1 - (0.1 - 0.01)) * (0.1 - (0.1 - 0.01))))},
        {"G_on = G_off: W does not depend on x, d/dx is -0.0", {{"G_off", 0.5}, {"G_on", 0.5}}, 3.0, 0.5, 0.0, -0.0},
        {"zero denominator replaced by 1e-16", {{"G_off", 1.0}, {"G_on", 2.0}}, 2.0, 3.0, 3.0 - 2.0 / kTiny, -(2.0 / kTiny)},
        {"conductances not supplied", {}, 0.5, 0.25, 0.25, -0.0},
        {"NaN state", {{"G_off", 0.01}, {"G_on", 0.1}}, kNaN, 0.05, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        // The caller supplies the positions and the vector takes its length from the plugin, so
        // models with different input lists can share the table.
        std::vector<double> u = point(plugin->input_count(), {{in_x, c.x}, {in_w, c.w}});
        EXPECT_SAME_DOUBLE(c.f, inst.f(eq, u, modes));
        const std::vector<double> d = inst.df(eq, u, modes);
        // A fatal assertion in a void helper leaves the helper alone; the calling test goes on
        // with its next statement.
        ASSERT_EQ(2u, d.size());
        EXPECT_SAME_DOUBLE(c.d_x, d[df_position(inst, eq, in_x)]);
        EXPECT_SAME_DOUBLE(1.0, d[df_position(inst, eq, in_w)]);
    }
}

// Device law 0 = i - W*v.
inline void check_device_law(const std::shared_ptr<memhost::Plugin>& plugin, int eq, int in_i, int in_v, int in_w,
                             const std::vector<int32_t>& modes)
{
    struct Case {
        // The slopes need no columns, being 1, -W and -v. The first row gives 1.5 - 0.25*2 = 1.0
        // with slopes 1, -0.25 and -2.
        double i, v, w, f;
    } cases[] = {
        {1.5, 2.0, 0.25, 1.0},
        {0.0, 0.0, -1.0, 0.0}, // i - (-0.0) is +0.0; d/dv = 1.0, d/dW = -0.0
        {0.0, -2.0, 0.0, 0.0}, // i - (-0.0); d/dv = -0.0, d/dW = 2.0
        {0.3, kNaN, 0.5, kNaN},
    };
    // The law uses no parameters, so one empty instance serves all rows.
    Instance inst(plugin, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "i = " << c.i << ", v = " << c.v << ", W = " << c.w);
        std::vector<double> u = point(plugin->input_count(), {{in_i, c.i}, {in_v, c.v}, {in_w, c.w}});
        EXPECT_SAME_DOUBLE(c.f, inst.f(eq, u, modes));
        const std::vector<double> d = inst.df(eq, u, modes);
        ASSERT_EQ(3u, d.size());
        EXPECT_SAME_DOUBLE(1.0, d[df_position(inst, eq, in_i)]);
        // Negating the input keeps the sign of zero: W = 0.0 must give -0.0, not 0.0 - W, which is
        // +0.0.
        EXPECT_SAME_DOUBLE(-c.w, d[df_position(inst, eq, in_v)]);
        EXPECT_SAME_DOUBLE(-c.v, d[df_position(inst, eq, in_w)]);
    }
}

// Time-constant drift, optionally gated by F: F-value 0 - (((k*W)*v)*F) with
// k = N/i0 (0 - ((k*W)*v) without a gate), checked under each flag set given.
inline void check_drift(const std::shared_ptr<memhost::Plugin>& plugin, int eq, int in_v, int in_f, int in_w,
                        const std::vector<std::vector<int32_t>>& mode_sets)
{
    // A negative in_f means the model has no gate input.
    const bool gated = in_f >= 0;
    struct Case {
        const char* what;
        // Inputs and parameters only; the expected values are worked out in the loop, since they
        // depend on whether there is a gate.
        double n, i0, w, v, f;
    } cases[] = {
        {"grouping of every product", 1.3, 0.6, 2.9, 2.3, 1.7},
        {"unit rate", 1.0, 1.0, 0.5, 4.0, 1.0},
        {"i0 = 0 makes k = N/1e-16", 2.0, 0.0, 0.5, 3.0, 1.0},
        {"F = 0 with positive k*W and v", 1.0, 1.0, 0.5, 2.0, 0.0},
        {"F = 0 with negative v", 1.0, 1.0, 0.5, -2.0, 0.0},
        {"v = 0", 1.0, 1.0, 0.5, 0.0, 1.0},
        {"negative N runs against the voltage", -1.0, 1.0, 0.5, 2.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, {{"N", c.n}, {"i0", c.i0}});
        // The guard acts on an exact zero. N = 2 with i0 = 0 gives k = 2e16, and with W = 0.5, v =
        // 3 and F = 1 the value is -3e16.
        const double k = c.i0 == 0.0 ? c.n / kTiny : c.n / c.i0;
        // The ungated form must leave in_f out, because point would cast a negative index to a
        // huge unsigned one.
        std::vector<double> u = gated ? point(plugin->input_count(), {{in_v, c.v}, {in_f, c.f}, {in_w, c.w}})
                                      : point(plugin->input_count(), {{in_v, c.v}, {in_w, c.w}});
        // For the unit rate case with a gate, k = 1, W = 0.5, v = 4 and F = 1 give 0 - 2 = -2.
        // Subtracting from 0.0 turns a zero product of either sign into +0.0, while the slopes
        // below are plain negations and keep a signed zero: F = 0 with v = -2 gives f = +0.0, d_v
        // = -0.0 and d_w = +0.0.
        const double f = gated ? 0.0 - (((k * c.w) * c.v) * c.f) : 0.0 - ((k * c.w) * c.v);
        const double d_v = gated ? -((k * c.w) * c.f) : -(k * c.w);
        const double d_w = gated ? -((k * c.v) * c.f) : -(k * c.v);
        // Every flag set passed in must select the drift branch, as the same numbers are expected
        // under each.
        for (const std::vector<int32_t>& modes : mode_sets) {
            EXPECT_SAME_DOUBLE(f, inst.f(eq, u, modes));
            // The length is not checked here, because a model may have further entries, such as
            // one for x, that its own test covers.
            const std::vector<double> d = inst.df(eq, u, modes);
            EXPECT_SAME_DOUBLE(d_v, d[df_position(inst, eq, in_v)]);
            EXPECT_SAME_DOUBLE(d_w, d[df_position(inst, eq, in_w)]);
            if (gated) EXPECT_SAME_DOUBLE(-((k * c.w) * c.v), d[df_position(inst, eq, in_f)]);
        }
    }
}

// The mass coefficient of the time-constant drift is -t0 and reads no input.
inline void check_mass_t0(const std::shared_ptr<memhost::Plugin>& plugin, int eq, const std::vector<int32_t>& modes)
{
    // All inputs stay zero, so the expected -t0 can come from the parameter alone.
    const std::vector<double> u = point(plugin->input_count(), {});
    for (double t0 : {2.0, 1e-3, -0.5}) {
        Instance inst(plugin, {{"t0", t0}});
        EXPECT_SAME_DOUBLE(-t0, inst.m(eq, u, modes));
    }
    // A t0 that is not supplied reads as 0.0, and its negation is -0.0.
    Instance missing(plugin, {});
    EXPECT_SAME_DOUBLE(-0.0, missing.m(eq, u, modes));
    EXPECT_EQ(0, missing.flag(eq, NE_SLOT_VMM));
}

// Switching variable of the boundary conditions: 1 - F while inside (flags 1
// and 0), upper release (3 and 2) or lower release (5 and 4); -F otherwise.
// Flags from 6 on, where a component has them, are set to `rest`.
inline void check_switching(const std::shared_ptr<memhost::Plugin>& plugin, int eq, int in_f, int rest)
{
    struct Case {
        const char* what;
        // Flags to set among the first six. They work in pairs (0, 1), (2, 3) and (4, 5), and a
        // pair counts when both its flags are set: {0, 1} with F = 0.25 gives 0.75, while {0, 2,
        // 4} takes one from each pair and gives -0.25.
        std::vector<int> set;
        double f_in, expected;
    } cases[] = {
        {"inside", {0, 1}, 0.25, 0.75},
        {"inside with F = 1 gives +0.0", {0, 1}, 1.0, 0.0},
        {"upper release", {2, 3}, 0.25, 0.75},
        {"lower release", {4, 5}, 0.25, 0.75},
        {"every flag", {0, 1, 2, 3, 4, 5}, 0.5, 0.5},
        {"x >= 0 alone", {0}, 0.25, -0.25},
        {"x <= 1 alone", {1}, 0.25, -0.25},
        {"x >= 1 without the voltage", {3}, 0.25, -0.25},
        {"voltage without x >= 1", {2}, 0.25, -0.25},
        {"x <= 0 without the voltage", {5}, 0.25, -0.25},
        {"voltage without x <= 0", {4}, 0.25, -0.25},
        {"mixed pairs", {0, 2, 4}, 0.25, -0.25},
        {"none, F = 0 gives -0.0", {}, 0.0, -0.0},
        {"none, negative F", {}, -1.5, 1.5},
    };
    Instance inst(plugin, {});
    // Taken from the registration, so models with more than six flags can use the same table;
    // fewer than six would put the loop below out of range.
    const size_t n_modes = static_cast<size_t>(plugin->registration().n_modes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> modes(n_modes, rest);
        // Clears the six deciding flags after the fill, so that rest survives from flag 6 on.
        for (size_t k = 0; k < 6; ++k) modes[k] = 0;
        for (int k : c.set) modes[static_cast<size_t>(k)] = 1;
        // The inputs say "inside"; only the flags decide.
        std::vector<double> u = point(plugin->input_count(), {{in_f, c.f_in}});
        EXPECT_SAME_DOUBLE(c.expected, inst.f(eq, u, modes));
        // 1 - F and -F have the same slope, so -1 holds in both branches. Comparing whole vectors
        // also requires that F is the one entry.
        EXPECT_EQ(std::vector<double>{-1.0}, inst.df(eq, u, modes));
    }
}

// A linear output row: the same coefficients whatever the parameters.
inline void check_output_row(const std::shared_ptr<memhost::Plugin>& plugin, int eq, const std::vector<double>& row)
{
    // The first set leaves all parameters out and the second gives each a nonzero value, so a
    // coefficient that depended on one would differ between the two passes.
    for (const ParamMap& params : {ParamMap{}, ParamMap{{"G_off", 0.01}, {"G_on", 0.1}, {"N", 3.0}, {"i0", 2.0}, {"t0", 5.0}}}) {
        Instance inst(plugin, params);
        const std::vector<double> got = inst.c1(eq);
        ASSERT_EQ(row.size(), got.size());
        for (size_t k = 0; k < row.size(); ++k) {
            SCOPED_TRACE("coefficient " + std::to_string(k));
            EXPECT_SAME_DOUBLE(row[k], got[k]);
        }
    }
}

// Pattern lists and flags of one equation.
struct PatternSpec {
    int eq;
    // df_p lists the inputs with a derivative entry. tdf_p may hold more, such as inputs that act
    // through a flag, or the inputs of a linear equation, whose df_p is empty.
    std::vector<int32_t> df_p, tdf_p; // without the closing -1
};

inline void check_patterns(const std::shared_ptr<memhost::Plugin>& plugin, const std::vector<PatternSpec>& specs)
{
    Instance inst(plugin, {});
    for (const PatternSpec& s : specs) {
        SCOPED_TRACE("equation " + std::to_string(s.eq));
        std::vector<int32_t> df = s.df_p, tdf = s.tdf_p;
        df.push_back(-1);
        tdf.push_back(-1);
        // Expected of each equation given, the differential ones included: the mass coefficient
        // has no input entries.
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(s.eq, NE_SLOT_DM_P));
        EXPECT_EQ(df, inst.list(s.eq, NE_SLOT_DF_P));
        EXPECT_EQ(tdf, inst.list(s.eq, NE_SLOT_TDF_P));
        // Equations that did not register this method, such as the linear ones, are passed over
        // instead of being asked for a flag they do not have.
        if (plugin->registration().equations[static_cast<size_t>(s.eq)].has(NE_SLOT_VMF)) {
            EXPECT_EQ(1, inst.flag(s.eq, NE_SLOT_VMF));
        }
    }
}

} // namespace cftest

#endif

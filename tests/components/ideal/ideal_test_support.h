// Checks shared by the tests of the ideal and charge-controlled memristors:
// all of them have the inputs (time, p.v, n.v, i, v, <output>, x), a state
// equation, a device law and the output equation 0 = <output> - x.
#ifndef ML_TESTS_IDEAL_TEST_SUPPORT_H
#define ML_TESTS_IDEAL_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "component_table.h"
#include "test_support.h"

namespace idealtest {

using memhost::Instance;

constexpr int kI = 3, kV = 4, kOut = 5, kX = 6;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// What a component declares, as its description gives it.
struct Declared {
    std::string path;
    std::string output;                  // name of input 5
    std::vector<std::string> parameters; // after the node parameters
    std::vector<int32_t> state_slots;    // equation 0
    std::vector<int32_t> state_df_p;     // equation 0, without the terminator
    std::vector<int32_t> state_tdf_p;
    uint8_t state_vmm = 0;
    std::vector<std::string> eq_ranges; // "l:c-l:c", one per equation
    std::vector<std::string> zc_ranges; // one per zero-crossing signal
    int n_modes = 0;
};

// Inputs in order; the parts the test does not care about are distinct values.
inline std::vector<double> inputs(double i, double v, double x)
{
    return {0.25, 1.5, -0.5, i, v, 7.0, x};
}

// The family's layout as a registration table: the state equation as
// declared, the device law and the output row, which every model shares.
inline mltest::ComponentTable table(const Declared& d)
{
    using memhost::Shape;
    auto listed = [](std::vector<int32_t> l) {
        l.push_back(-1);
        return l;
    };
    const bool has_df = std::find(d.state_slots.begin(), d.state_slots.end(), NE_SLOT_DF) != d.state_slots.end();
    return {
        {{"any", d.path}},
        {"p.v", "n.v", "i", "v", d.output, "x"},
        d.parameters,
        {
            {has_df ? Shape::DifferentialNonlinear : Shape::DifferentialConstantF, kX, d.state_slots, d.eq_ranges[0],
             listed(d.state_df_p), listed(d.state_tdf_p)},
            {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, d.eq_ranges[1], {kI, kV, kX, -1}, {kI, kV, kX, -1}},
            {Shape::AlgebraicLinear, -1, {1, 7, 9}, d.eq_ranges[2], {-1}, {kOut, kX, -1}},
        },
        d.zc_ranges,
        d.n_modes,
    };
}

// Registration against the family's table, and the constant empty eqn_dm_p
// lists and flags of the three equations.
inline void expect_declared(const std::shared_ptr<memhost::Plugin>& plugin, const Declared& d)
{
    ASSERT_EQ(3u, d.eq_ranges.size());
    mltest::expect_registration(plugin, "any", table(d));
    Instance inst(plugin, {});
    const std::vector<int32_t> empty = {-1};
    for (int eq = 0; eq < 3; ++eq) EXPECT_EQ(empty, inst.list(eq, NE_SLOT_DM_P)) << "equation " << eq;
    EXPECT_EQ(1, inst.flag(0, NE_SLOT_VMF));
    EXPECT_EQ(d.state_vmm, inst.flag(0, NE_SLOT_VMM));
    EXPECT_EQ(1, inst.flag(1, NE_SLOT_VMF));
}

// Device law 0 = v - i*x (state as resistance), derivatives (-x, 1, -i).
inline void expect_resistive_law(const Instance& inst, const std::vector<int32_t>& modes)
{
    struct Case {
        double i, v, x;
    } cases[] = {
        {0.5, 2.0, 3.0},   // 2 - 1.5
        {-0.3, 0.1, 0.7},  // rounding of the product shows
        {2.0, 0.0, 0.0},   // +0.0 - +0.0
        {0.0, -0.0, 4.0},  // -0.0 - +0.0 keeps the sign
        {-1.0, 1.0, -2.5}, // a negative resistance is allowed
        {1.0, kNaN, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("i=" + std::to_string(c.i) + " v=" + std::to_string(c.v) + " x=" + std::to_string(c.x));
        const std::vector<double> u = inputs(c.i, c.v, c.x);
        EXPECT_SAME_DOUBLE(c.v - c.i * c.x, inst.f(1, u, modes));
        const std::vector<double> d = inst.df(1, u, modes);
        ASSERT_EQ(3u, d.size());
        EXPECT_SAME_DOUBLE(-c.x, d[0]);
        EXPECT_SAME_DOUBLE(1.0, d[1]);
        EXPECT_SAME_DOUBLE(-c.i, d[2]);
    }
}

// Output equation 0 = out - x: a constant row, whatever the parameters.
inline void expect_output_equation(const Instance& inst)
{
    const std::vector<double> row = inst.c1(2);
    const double expected[] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0};
    ASSERT_EQ(7u, row.size());
    for (size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE("coefficient " + std::to_string(k));
        EXPECT_SAME_DOUBLE(expected[k], row[k]);
    }
}

// The output row for a few parameter sets, including none.
inline void expect_output_row_for(const std::shared_ptr<memhost::Plugin>& plugin,
                                  const std::vector<memhost::ParamMap>& param_sets)
{
    for (const memhost::ParamMap& p : param_sets) {
        Instance inst(plugin, p);
        expect_output_equation(inst);
    }
}

// The variants of several deliverables, for a test suite shared by registrations of one model.
inline std::vector<mltest::BuiltPlugin> variants_of(std::initializer_list<const char*> names)
{
    std::vector<mltest::BuiltPlugin> out;
    for (const char* n : names) {
        std::vector<mltest::BuiltPlugin> v = mltest::variants_of(n);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

} // namespace idealtest

#endif

// Helpers for the tests of the resistance-form memristors: the guarded
// functions and the zero-crossing min rule written from their definitions,
// the family's registration rules on top of the shared table check, and the
// parameter lists for tests that cover several models.
#ifndef ML_TESTS_RESISTIVE_SUPPORT_H
#define ML_TESTS_RESISTIVE_SUPPORT_H

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "component_table.h"
#include "test_support.h"

namespace resistive_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// min(x, y) of the zero-crossing signals: x when y > x, otherwise y.
inline double mn(double x, double y) { return y > x ? x : y; }

using mltest::ComponentTable;

// The registration against the table (mltest::expect_registration), and what
// every equation of the family has: no eqn_dm_p entries, a mass of -1 under
// any mode flags with eqn_vmm 0, and eqn_vmf 1.
inline void expect_resistive_registration(const mltest::BuiltPlugin& built, const ComponentTable& table)
{
    mltest::expect_registration(built, table);
    auto plugin = mltest::load(built);
    const memhost::Registration& reg = plugin->registration();
    memhost::Instance inst(plugin, {});
    const std::vector<double> point(reg.inputs.size(), 0.5);
    for (size_t k = 0; k < reg.equations.size(); ++k) {
        SCOPED_TRACE("equation " + std::to_string(k));
        const memhost::EquationInfo& info = reg.equations[k];
        const int eq = static_cast<int>(k);
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(eq, NE_SLOT_DM_P));
        if (info.has(NE_SLOT_M)) {
            for (int32_t all : {0, 1}) {
                const std::vector<int32_t> modes(static_cast<size_t>(table.n_modes), all);
                EXPECT_SAME_DOUBLE(-1.0, inst.m(eq, point, modes));
            }
            EXPECT_EQ(0, inst.flag(eq, NE_SLOT_VMM));
        }
        if (info.has(NE_SLOT_VMF)) {
            EXPECT_EQ(1, inst.flag(eq, NE_SLOT_VMF));
        }
    }
}

// A plug-in variant together with the layout of the model it holds.
template <typename Layout>
struct Model {
    mltest::BuiltPlugin plugin;
    const Layout* layout;
};

template <typename Layout>
void PrintTo(const Model<Layout>& m, std::ostream* os)
{
    *os << m.plugin.name << " (" << m.plugin.variant << ")";
}

// Every built variant of the deliverables that the layouts name.
template <typename Layout, size_t N>
std::vector<Model<Layout>> models(const Layout (&layouts)[N])
{
    std::vector<Model<Layout>> out;
    for (const Layout& l : layouts)
        for (const mltest::BuiltPlugin& p : mltest::variants_of(l.name)) out.push_back({p, &l});
    return out;
}

// Test names: the variant, or deliverable and variant, with '-' replaced.
using mltest::variant_name;

template <typename Layout>
std::string model_name(const testing::TestParamInfo<Model<Layout>>& info)
{
    std::string n = info.param.plugin.name + "_" + info.param.plugin.variant;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

// Mode flags: n zeros with the given indices set.
inline std::vector<int32_t> flags(size_t n, std::initializer_list<int> set)
{
    std::vector<int32_t> m(n, 0);
    for (int k : set) m[static_cast<size_t>(k)] = 1;
    return m;
}

// Compares two vectors of doubles entry by entry, bit for bit.
inline void expect_same_doubles(const std::vector<double>& expected, const std::vector<double>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_SAME_DOUBLE(expected[k], actual[k]);
    }
}

// Every vector of n flags, 0 or 1 each.
inline std::vector<std::vector<int32_t>> all_flag_combinations(size_t n)
{
    std::vector<std::vector<int32_t>> out;
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
        std::vector<int32_t> m(n);
        for (size_t k = 0; k < n; ++k) m[k] = (bits >> k) & 1;
        out.push_back(m);
    }
    return out;
}

// Window equation 0 of the boundary-condition models under every flag
// vector: 1 - F where `drifts` holds for the flags, otherwise -F (so F = +0.0
// gives -0.0); the derivative is -1 throughout. The inputs are the same for
// every vector, so only the flags can decide.
template <typename Drifts>
void expect_switch_window(const memhost::Instance& inst, size_t n_modes, std::vector<double> inputs, size_t in_f,
                          Drifts drifts)
{
    for (const std::vector<int32_t>& m : all_flag_combinations(n_modes)) {
        SCOPED_TRACE(testing::PrintToString(m));
        for (double f : {0.0, 0.25}) {
            inputs[in_f] = f;
            EXPECT_SAME_DOUBLE(drifts(m) ? 1.0 - f : -f, inst.f(0, inputs, m));
            EXPECT_EQ(std::vector<double>{-1.0}, inst.df(0, inputs, m));
        }
    }
}

} // namespace resistive_test

#endif

// Helpers for the tests of the resistance-form memristors: the guarded
// functions and the zero-crossing min rule written from their definitions,
// a registration table per component with one routine that checks a plug-in
// against it, and the parameter lists for tests that cover several models.
#ifndef ML_TESTS_RESISTIVE_SUPPORT_H
#define ML_TESTS_RESISTIVE_SUPPORT_H

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace resistive_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// min(x, y) of the zero-crossing signals: x when y > x, otherwise y.
inline double mn(double x, double y) { return y > x ? x : y; }

// One equation as the registration declares it.
struct EquationDecl {
    memhost::Shape shape;
    int32_t differential; // -1: algebraic
    std::vector<int32_t> slots;
    const char* range;
    std::vector<int32_t> df_p, tdf_p; // closed by -1
};

// Everything a component declares to the host.
struct ComponentDecl {
    std::map<std::string, std::string> paths; // by target
    std::vector<std::string> variables;       // after the time
    std::vector<std::string> parameters;      // after the node parameters
    std::vector<EquationDecl> equations;
    std::vector<const char*> zc_ranges;
    int32_t n_modes;
};

// The call sequence the table makes.
inline std::vector<std::string> expected_calls(const ComponentDecl& decl)
{
    std::vector<std::string> calls = {"ne_builder_add_group(builder) -> group", "ne_builder_get_time(builder) -> var0",
                                      "ne_eqn_group_add_input(group, var0)"};
    for (size_t k = 0; k < decl.variables.size(); ++k) {
        const std::string var = "var" + std::to_string(k + 1);
        calls.push_back("ne_builder_get_element_variable(builder, \"" + decl.variables[k] + "\", 0) -> " + var);
        calls.push_back("ne_eqn_group_add_input(group, " + var + ")");
    }
    const std::string nzc = std::to_string(decl.zc_ranges.size());
    calls.push_back(decl.zc_ranges.empty() ? "ne_eqn_group_set_zc_ranges(group, null, 0, null, 0)"
                                           : "ne_eqn_group_set_zc_ranges(group, zc_range, " + nzc + ", zc_data, " + nzc + ")");
    for (size_t k = 0; k < decl.equations.size(); ++k) {
        const EquationDecl& e = decl.equations[k];
        const std::string eq = "eq" + std::to_string(k);
        calls.push_back("ne_eqn_group_add_equation(group) -> " + eq);
        calls.push_back("ne_eqn_add_range(" + eq + ", eq_range, " + std::to_string(k) + ")");
        if (e.differential >= 0) calls.push_back("ne_eqn_set_differential(" + eq + ", " + std::to_string(e.differential) + ")");
        if (e.shape == memhost::Shape::DifferentialLinear || e.shape == memhost::Shape::AlgebraicLinear)
            calls.push_back("ne_eqn_set_param_method(" + eq + ", 0, fn)");
        for (int32_t slot : e.slots) calls.push_back("ne_eqn_set_method(" + eq + ", " + std::to_string(slot) + ", fn)");
    }
    if (!decl.zc_ranges.empty()) {
        calls.push_back("ne_eqn_group_set_method_size(group, 0, " + nzc + ")");
        calls.push_back("ne_eqn_group_set_method(group, 0, fn)");
        calls.push_back("ne_eqn_group_set_method_size(group, 1, " + std::to_string(decl.n_modes) + ")");
        calls.push_back("ne_eqn_group_set_method(group, 1, fn)");
    }
    calls.push_back("ne_eqn_group_set_setup_cleanup_fcn(group, fn, fn)");
    return calls;
}

// Checks the call sequence, inputs, parameter record, equation shapes,
// ranges, patterns, flags and zero-crossing tables of one plug-in variant.
inline void expect_registration(const mltest::BuiltPlugin& built, const ComponentDecl& decl)
{
    auto plugin = mltest::load(built);
    const memhost::Registration& reg = plugin->registration();
    const std::string path = decl.paths.at(built.target());
    EXPECT_EQ(expected_calls(decl), reg.calls);
    std::vector<std::string> inputs = {"time"};
    inputs.insert(inputs.end(), decl.variables.begin(), decl.variables.end());
    EXPECT_EQ(inputs, reg.inputs);

    std::vector<std::string> names = {"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN"};
    names.insert(names.end(), decl.parameters.begin(), decl.parameters.end());
    const standin::PmfStats before = standin::pmf_stats();
    memhost::Instance inst(plugin, {});
    EXPECT_EQ(8 * names.size(), standin::pmf_stats().last_size);
    EXPECT_EQ(before.calloc_calls + 1, standin::pmf_stats().calloc_calls);
    EXPECT_EQ(names, inst.parameter_names());

    ASSERT_EQ(decl.equations.size(), reg.equations.size());
    const std::vector<double> point(inputs.size(), 0.5);
    for (size_t k = 0; k < decl.equations.size(); ++k) {
        SCOPED_TRACE("equation " + std::to_string(k));
        const EquationDecl& e = decl.equations[k];
        const memhost::EquationInfo& info = reg.equations[k];
        const int eq = static_cast<int>(k);
        EXPECT_EQ(e.shape, info.shape);
        EXPECT_EQ(e.differential, info.differential);
        EXPECT_EQ(path, info.range.path);
        EXPECT_EQ(e.range, info.range.text());
        EXPECT_EQ(0u, info.range.reserved);
        EXPECT_EQ(std::vector<int32_t>{-1}, inst.list(eq, NE_SLOT_DM_P));
        EXPECT_EQ(e.df_p, inst.list(eq, NE_SLOT_DF_P));
        EXPECT_EQ(e.tdf_p, inst.list(eq, NE_SLOT_TDF_P));
        if (info.has(NE_SLOT_M)) {
            for (int32_t all : {0, 1}) {
                const std::vector<int32_t> modes(static_cast<size_t>(decl.n_modes), all);
                EXPECT_SAME_DOUBLE(-1.0, inst.m(eq, point, modes));
            }
            EXPECT_EQ(0, inst.flag(eq, NE_SLOT_VMM));
        }
        if (info.has(NE_SLOT_VMF)) {
            EXPECT_EQ(1, inst.flag(eq, NE_SLOT_VMF));
        }
    }

    ASSERT_EQ(decl.zc_ranges.size(), reg.zero_crossings.size());
    for (size_t k = 0; k < decl.zc_ranges.size(); ++k) {
        SCOPED_TRACE("zero crossing " + std::to_string(k));
        const memhost::ZcInfo& z = reg.zero_crossings[k];
        EXPECT_EQ(path, z.range.path);
        EXPECT_EQ(decl.zc_ranges[k], z.range.text());
        EXPECT_EQ(0u, z.range.reserved);
        EXPECT_TRUE(z.strings_present);
        EXPECT_EQ("", z.name + z.text0 + z.text1);
        EXPECT_EQ(1u, z.one);
        EXPECT_EQ(k, z.index);
    }
    EXPECT_EQ(decl.n_modes, reg.n_modes);
    EXPECT_EQ(decl.zc_ranges.empty(), reg.zc == nullptr);
    EXPECT_EQ(decl.zc_ranges.empty(), reg.mode == nullptr);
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
inline std::string variant_name(const testing::TestParamInfo<mltest::BuiltPlugin>& info)
{
    std::string n = info.param.variant;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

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

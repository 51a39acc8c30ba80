/*
 * Checks a loaded plug-in against a table written out in a test, in two independent passes. One
 * compares the recorded registration with what the table implies, then creates an instance without
 * parameters to check its record layout and patterns. The other creates an instance with known
 * values and reads the record back. Both take the expected order of the parameter record from the
 * same helper, so a change of layout belongs there.
 */
#include "component_table.h"

namespace mltest {

namespace {

// The position in this list is the slot in the parameter record: the four node parameters take 0
// to 3, so the table's first own parameter is slot 4.
std::vector<std::string> record_names(const ComponentTable& table)
{
    std::vector<std::string> names = {"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN"};
    names.insert(names.end(), table.parameters.begin(), table.parameters.end());
    return names;
}

bool linear(memhost::Shape shape)
{
    return shape == memhost::Shape::DifferentialLinear || shape == memhost::Shape::AlgebraicLinear;
}

} // namespace

// An entry for the target wins over "any"; with neither, at() throws std::out_of_range. The
// reference points into the table, which must outlive it.
const std::string& ComponentTable::path(const std::string& target) const
{
    const auto it = paths.find(target);
    return it != paths.end() ? it->second : paths.at("any");
}

void expect_registration(const std::shared_ptr<memhost::Plugin>& plugin, const std::string& target,
                         const ComponentTable& table)
{
    const memhost::Registration& reg = plugin->registration();
    const std::string& path = table.path(target);
    std::vector<ExpectedEquation> calls;
    for (const EquationTable& e : table.equations) calls.push_back({e.differential, linear(e.shape), e.slots});
    EXPECT_EQ(expected_registration_calls(table.variables, static_cast<int>(table.zc_ranges.size()), table.n_modes, calls),
              reg.calls);
    // Time is input 0, so the table's variable k is input k + 1; the differential indices of the
    // equations count the same way.
    std::vector<std::string> inputs = {"time"};
    inputs.insert(inputs.end(), table.variables.begin(), table.variables.end());
    EXPECT_EQ(inputs, reg.inputs);

    const std::vector<std::string> names = record_names(table);
    // The statistics are running counters, so nothing else may allocate through them between the
    // two readings: the difference has to be the work of this one instance. With two parameters in
    // the table the record has 6 names, and the single block must be 48 bytes.
    const standin::PmfStats before = standin::pmf_stats();
    const memhost::Instance inst(plugin, {});
    const standin::PmfStats after = standin::pmf_stats();
    EXPECT_EQ(names, inst.parameter_names());
    EXPECT_EQ(1u, after.calloc_calls - before.calloc_calls);
    EXPECT_EQ(1u, after.last_count);
    EXPECT_EQ(8u * names.size(), after.last_size);

    // Fatal on a mismatch, because the loop indexes both lists with the same k.
    ASSERT_EQ(table.equations.size(), reg.equations.size());
    for (size_t k = 0; k < table.equations.size(); ++k) {
        SCOPED_TRACE("equation " + std::to_string(k));
        const EquationTable& e = table.equations[k];
        const memhost::EquationInfo& info = reg.equations[k];
        EXPECT_EQ(e.shape, info.shape) << memhost::shape_name(info.shape);
        EXPECT_EQ(e.differential, info.differential);
        EXPECT_EQ(path, info.range.path);
        EXPECT_EQ(e.range, info.range.text());
        EXPECT_EQ(0u, info.range.reserved);
        // An empty list in the table means "not checked"; to require an empty pattern, the table
        // gives just the closing {-1}.
        if (!e.df_p.empty()) {
            EXPECT_EQ(e.df_p, inst.list(static_cast<int>(k), NE_SLOT_DF_P));
        }
        if (!e.tdf_p.empty()) {
            EXPECT_EQ(e.tdf_p, inst.list(static_cast<int>(k), NE_SLOT_TDF_P));
        }
    }

    ASSERT_EQ(table.zc_ranges.size(), reg.zero_crossings.size());
    for (size_t k = 0; k < table.zc_ranges.size(); ++k) {
        SCOPED_TRACE("zero-crossing " + std::to_string(k));
        const memhost::ZcInfo& z = reg.zero_crossings[k];
        EXPECT_EQ(path, z.range.path);
        EXPECT_EQ(table.zc_ranges[k], z.range.text());
        EXPECT_EQ(0u, z.range.reserved);
        EXPECT_TRUE(z.strings_present);
        EXPECT_EQ("", z.name);
        EXPECT_EQ("", z.text0);
        EXPECT_EQ("", z.text1);
        EXPECT_EQ(1u, z.one);
        EXPECT_EQ(k, z.index);
    }
    EXPECT_EQ(table.n_modes, reg.n_modes);
    // Both callbacks must be null exactly when the table lists no zero-crossing signal.
    EXPECT_EQ(table.zc_ranges.empty(), reg.zc == nullptr);
    EXPECT_EQ(table.zc_ranges.empty(), reg.mode == nullptr);
}

void expect_parameter_record(const std::shared_ptr<memhost::Plugin>& plugin, const ComponentTable& table,
                             const std::string& missing)
{
    const std::vector<std::string> names = record_names(table);
    memhost::ParamMap params;
    // The values 0.5, 1.5, 2.5 and so on are distinct and never zero, so a swapped slot shows, and
    // so does a supplied parameter left at 0.0.
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] != missing) params[names[k]] = 0.5 + static_cast<double>(k);
    const memhost::Instance inst(plugin, params);
    EXPECT_EQ(names, inst.parameter_names());
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_SAME_DOUBLE(names[k] == missing ? 0.0 : 0.5 + static_cast<double>(k), inst.record()[k]);
    }
}

} // namespace mltest

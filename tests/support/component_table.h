// The registration a component's tables declare, written out in a test, and
// the checks of a plug-in against it: one type for every component family.
#ifndef ML_TESTS_COMPONENT_TABLE_H
#define ML_TESTS_COMPONENT_TABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace mltest {

// One equation as the component's tables declare it.
struct EquationTable {
    memhost::Shape shape;
    int32_t differential;       // input index of the differential variable, or -1
    std::vector<int32_t> slots; // equation slots, ascending
    std::string range;          // source range, "59:3-59:4"
    // eqn_df_p and eqn_tdf_p, closed by -1; left empty, they are not checked here.
    std::vector<int32_t> df_p = {}, tdf_p = {};
};

// Everything a component declares to the host.
struct ComponentTable {
    std::map<std::string, std::string> paths; // component path by target (win32, win64, maci64), or {"any", path}
    std::vector<std::string> variables;       // element variables, after the time
    std::vector<std::string> parameters;      // after the node parameters
    std::vector<EquationTable> equations;
    std::vector<std::string> zc_ranges; // one per zero-crossing signal
    int32_t n_modes = 0;

    const std::string& path(const std::string& target) const;
};

// The registration of a plug-in of the given target against the table: the
// call sequence, inputs, equation shapes, differential inputs and source
// ranges, the patterns the table gives, the zero-crossing tables, and the
// parameter record (names in order, one allocation of one double each).
void expect_registration(const std::shared_ptr<memhost::Plugin>& plugin, const std::string& target,
                         const ComponentTable& table);
inline void expect_registration(const BuiltPlugin& built, const ComponentTable& table)
{
    expect_registration(load(built), built.target(), table);
}

// setup_eqn fills every slot it is given and leaves the parameter `missing`
// (not supplied by the host) at 0.0.
void expect_parameter_record(const std::shared_ptr<memhost::Plugin>& plugin, const ComponentTable& table,
                             const std::string& missing);

} // namespace mltest

#endif

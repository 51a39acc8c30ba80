// Calls every method a plug-in registered, at one point, through the checked
// calls of an Instance, and keeps every output for comparison. Used where a
// whole component is exercised without knowing it: fuzzing, threads, faults.
#ifndef ML_TESTS_METHOD_SWEEP_H
#define ML_TESTS_METHOD_SWEEP_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugin.h"

namespace mlsweep {

// What a method may read.
enum class Reads {
    Nothing, // patterns and flags: constants
    Params,  // eqn_c1: the ParamRecord
    Modes,   // eqn_m: the mode flags and the ParamRecord, never an input
    Inputs,  // eqn_f, eqn_df, eqn_zc, eqn_mode
};

// The output of one call; index lists, flags and mode values are widened to doubles.
struct MethodOutput {
    std::string method; // e.g. "eqn_df of equation 2"
    Reads reads = Reads::Inputs;
    std::vector<double> values;
};

// A point of evaluation: the group inputs and the mode flags the host holds.
struct Point {
    std::vector<double> inputs;
    std::vector<int32_t> modes;
};

// Every registered method of the instance's component, in registration order
// (equations in order, linear row first, then slots ascending; eqn_zc and
// eqn_mode last). A method that writes past or leaves part of its output
// unwritten throws memhost::OutputFault.
std::vector<MethodOutput> call_every_method(const memhost::Instance& instance, const Point& point);

// Outputs that differ (bit for bit, any NaN matching any NaN), one line each;
// empty when both sweeps agree. Methods are paired by position.
std::vector<std::string> differences(const std::vector<MethodOutput>& expected, const std::vector<MethodOutput>& actual);

// Every parameter name setup_eqn asks for, node parameters first.
std::vector<std::string> parameter_names(const std::shared_ptr<const memhost::Plugin>& plugin);

// The parameter map that answers `value` for every name setup_eqn asks for.
memhost::ParamMap every_parameter(const std::shared_ptr<const memhost::Plugin>& plugin, double value);

// Readable form of a point, for failure messages.
std::string point_text(const Point& point);

} // namespace mlsweep

#endif

// Coverage-guided fuzzer for one plug-in, named on the command line:
//
//   ml_fuzz --plugin=<file.so> [libFuzzer flags] [corpus dirs]
//
// Each input chooses which parameters the host supplies and their values,
// the group inputs and the mode flags (fuzzed bits or those eqn_mode gives),
// then every registered method is called through the checked calls of the
// host library. Under AddressSanitizer and UndefinedBehaviorSanitizer a
// crash, an out-of-bounds access or undefined behaviour stops the run; so
// does an output written past its end or left partly unwritten, a pattern or
// flag that is not constant, eqn_m reading an input, and eqn_mode writing
// anything but 0 and 1 or reading the flags it is given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "method_sweep.h"
#include "plugin.h"

namespace {

struct Target {
    std::shared_ptr<memhost::Plugin> plugin;
    std::vector<std::string> parameters;          // names setup_eqn asks for
    std::vector<mlsweep::MethodOutput> constants; // every output at zero inputs, modes and parameters
};
Target* g_target = nullptr;

[[noreturn]] void fault(const std::string& message, const mlsweep::Point* point = nullptr)
{
    std::fprintf(stderr, "\nml_fuzz: %s: %s%s%s\n", g_target ? g_target->plugin->file().c_str() : "", message.c_str(),
                 point ? "\n  at " : "", point ? mlsweep::point_text(*point).c_str() : "");
    std::abort();
}

// Values that sit on the edges of the formulas, then ordinary magnitudes,
// then any bit pattern at all.
double fuzzed_value(FuzzedDataProvider& data)
{
    static const double edges[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        -0.5,
        2.0,
        -2.0,
        1e-16,
        -1e-16,
        1e16,
        -1e16,
        1e-300,
        -1e-300,
        DBL_MIN,
        DBL_TRUE_MIN,
        -DBL_TRUE_MIN,
        DBL_MAX,
        -DBL_MAX,
        DBL_EPSILON,
        1.0 - DBL_EPSILON / 2,
        1.0 + DBL_EPSILON,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    constexpr unsigned n_edges = sizeof edges / sizeof edges[0];
    const unsigned kind = data.ConsumeIntegral<uint8_t>();
    if (kind < n_edges) return edges[kind];
    if (kind < 160) return data.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
    if (kind < 200) return data.ConsumeFloatingPoint<double>();
    const uint64_t bits = data.ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string plugin_argument(int argc, char** argv)
{
    const std::string flag = "--plugin="; // libFuzzer ignores flags that start with "--"
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], flag.c_str(), flag.size()) == 0) return argv[k] + flag.size();
    return "";
}

// Compares the outputs of the methods whose reads `keep` selects.
void compare_where(const std::vector<mlsweep::MethodOutput>& expected, const std::vector<mlsweep::MethodOutput>& actual,
                   bool (*keep)(mlsweep::Reads), const std::string& what, const mlsweep::Point& point)
{
    std::vector<mlsweep::MethodOutput> e, a;
    for (size_t k = 0; k < actual.size() && k < expected.size(); ++k) {
        if (!keep(actual[k].reads)) continue;
        e.push_back(expected[k]);
        a.push_back(actual[k]);
    }
    for (const std::string& d : mlsweep::differences(e, a)) fault(what + d, &point);
}

void check_constant_outputs(const std::vector<mlsweep::MethodOutput>& outputs, const mlsweep::Point& point,
                            const memhost::Instance& instance)
{
    // Patterns and flags read nothing: the same as with every input, flag and parameter zero.
    compare_where(
        g_target->constants, outputs, [](mlsweep::Reads r) { return r == mlsweep::Reads::Nothing; },
        "not a constant: ", point);
    // eqn_m and eqn_c1 read no input: the same with every input zero.
    const mlsweep::Point no_inputs{std::vector<double>(point.inputs.size(), 0.0), point.modes};
    compare_where(
        mlsweep::call_every_method(instance, no_inputs), outputs,
        [](mlsweep::Reads r) { return r == mlsweep::Reads::Modes || r == mlsweep::Reads::Params; },
        "reads an input: ", point);
}

void check_modes(const memhost::Instance& instance, const mlsweep::Point& point)
{
    const std::vector<int32_t> flags = instance.modes(point.inputs, &point.modes);
    const std::vector<int32_t> zeros(point.modes.size(), 0);
    if (flags != instance.modes(point.inputs, &zeros)) fault("eqn_mode depends on the mode flags it is given", &point);
    for (size_t k = 0; k < flags.size(); ++k)
        if (flags[k] != 0 && flags[k] != 1)
            fault("eqn_mode writes " + std::to_string(flags[k]) + " for flag " + std::to_string(k), &point);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string file = plugin_argument(*argc, *argv);
    if (file.empty()) {
        std::fprintf(stderr, "usage: %s --plugin=<plug-in file> [libFuzzer flags] [corpus dirs]\n", (*argv)[0]);
        std::exit(2);
    }
    try {
        static Target target;
        target.plugin = memhost::Plugin::load(file);
        g_target = &target;
        target.parameters = mlsweep::parameter_names(target.plugin);
        memhost::Instance zero(target.plugin, {});
        const memhost::Registration& reg = target.plugin->registration();
        mlsweep::Point origin{std::vector<double>(reg.inputs.size(), 0.0), std::vector<int32_t>(size_t(reg.n_modes), 0)};
        target.constants = mlsweep::call_every_method(zero, origin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ml_fuzz: %s\n", e.what());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const memhost::Registration& reg = g_target->plugin->registration();

    memhost::ParamMap params;
    for (const std::string& name : g_target->parameters)
        if (data.ConsumeBool()) params[name] = fuzzed_value(data);

    mlsweep::Point point;
    for (size_t k = 0; k < reg.inputs.size(); ++k) point.inputs.push_back(fuzzed_value(data));
    const bool own_modes = data.ConsumeBool();
    for (int32_t k = 0; k < reg.n_modes; ++k) point.modes.push_back(data.ConsumeBool() ? 1 : 0);

    try {
        memhost::Instance instance(g_target->plugin, params);
        if (reg.mode) {
            check_modes(instance, point);
            if (own_modes) point.modes = instance.modes(point.inputs);
        }
        const std::vector<mlsweep::MethodOutput> outputs = mlsweep::call_every_method(instance, point);
        check_constant_outputs(outputs, point, instance);
    } catch (const std::exception& e) {
        fault(e.what(), &point);
    }
    return 0;
}

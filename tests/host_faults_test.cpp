// Faults on the host's side: an allocator that fails at setup, a parameter
// handle that knows no name, parameters that are all NaN or infinite. No
// plug-in may crash; the record holds what the handle answered and every
// method still writes its whole output, with patterns and flags unchanged
// and mode flags 0 or 1 (cleared by NaN operands).
#include <cmath>
#include <limits>

#include "method_sweep.h"
#include "test_support.h"

namespace {

using memhost::Instance;

class HostFaults : public testing::TestWithParam<mltest::BuiltPlugin> { };

// Sets the stand-in allocator to fail while it lives.
struct FailingAllocator {
    FailingAllocator() { standin::pmf_set_fail(true); }
    ~FailingAllocator() { standin::pmf_set_fail(false); }
};

TEST_P(HostFaults, FailedAllocationIsAClearHostErrorAndLeaksNothing)
{
    auto plugin = mltest::load(GetParam());
    const memhost::ParamMap params = mlsweep::every_parameter(plugin, 1.5);
    const standin::PmfStats before = standin::pmf_stats();
    {
        FailingAllocator failing;
        try {
            Instance instance(plugin, params);
            ADD_FAILURE() << "an instance was made although pmf_calloc failed";
        } catch (const memhost::LoadError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(GetParam().file + ": setup_eqn returned no parameter record"))
                << e.what();
        }
    }
    const standin::PmfStats after = standin::pmf_stats();
    EXPECT_EQ(before.calloc_calls + 1, after.calloc_calls);
    EXPECT_EQ(before.live_blocks, after.live_blocks);
    EXPECT_EQ(before.free_calls, after.free_calls); // nothing to clean up, nothing freed
    // The next setup, with the allocator back, is whole.
    Instance next(plugin, params);
    for (size_t k = 0; k < next.parameter_names().size(); ++k) EXPECT_SAME_DOUBLE(1.5, next.record()[k]);
}

// Points where the guarded paths and the NaN rules are taken.
std::vector<std::vector<double>> probe_inputs(size_t n)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> out;
    for (double v : {0.0, -0.0, 1e-300, 0.5, -1.25, 1e300, inf, -inf, std::nan("")}) out.emplace_back(n, v);
    std::vector<double> mixed(n);
    for (size_t k = 0; k < n; ++k) mixed[k] = (k % 2 ? -0.3 : 0.7) * double(k + 1);
    out.push_back(mixed);
    return out;
}

TEST_P(HostFaults, UnsuppliedAndNonFiniteParametersStillGiveWholeOutputs)
{
    auto plugin = mltest::load(GetParam());
    const memhost::Registration& reg = plugin->registration();
    const Instance reference(plugin, mlsweep::every_parameter(plugin, 1.5));
    const mlsweep::Point origin{std::vector<double>(reg.inputs.size(), 0.0), std::vector<int32_t>(size_t(reg.n_modes), 0)};
    const std::vector<mlsweep::MethodOutput> constants = mlsweep::call_every_method(reference, origin);

    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool supplied;
        double value;
    } cases[] = {
        {"ne_eqn_get_parameter is null for every name", false, 0.0},
        {"every parameter NaN", true, std::nan("")},
        {"every parameter +inf", true, inf},
        {"every parameter -inf", true, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Instance instance(plugin, c.supplied ? mlsweep::every_parameter(plugin, c.value) : memhost::ParamMap{});
        for (size_t k = 0; k < instance.parameter_names().size(); ++k) EXPECT_SAME_DOUBLE(c.value, instance.record()[k]);

        for (const std::vector<double>& inputs : probe_inputs(reg.inputs.size())) {
            std::vector<std::vector<int32_t>> mode_sets = {origin.modes};
            if (reg.mode) {
                const std::vector<int32_t> flags = instance.modes(inputs);
                for (int32_t f : flags) EXPECT_TRUE(f == 0 || f == 1) << "eqn_mode wrote " << f;
                if (std::isnan(inputs[0]) && std::isnan(c.value)) {
                    EXPECT_EQ(origin.modes, flags) << "a NaN operand must clear every mode flag";
                }
                mode_sets.push_back(flags);
                mode_sets.emplace_back(size_t(reg.n_modes), 1);
            }
            for (const std::vector<int32_t>& modes : mode_sets) {
                const mlsweep::Point point{inputs, modes};
                SCOPED_TRACE(mlsweep::point_text(point));
                std::vector<mlsweep::MethodOutput> outputs;
                ASSERT_NO_THROW(outputs = mlsweep::call_every_method(instance, point)); // whole and bounded outputs
                ASSERT_EQ(constants.size(), outputs.size());
                for (size_t k = 0; k < outputs.size(); ++k) {
                    if (outputs[k].reads != mlsweep::Reads::Nothing) continue;
                    EXPECT_TRUE(mlsweep::differences({constants[k]}, {outputs[k]}).empty())
                        << outputs[k].method << " is not a constant";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, HostFaults, testing::ValuesIn(mltest::built_plugins()),
                         mltest::plugin_test_name);

} // namespace

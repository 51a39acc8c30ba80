// Every default preset simulates without solver failure; a device with a
// state shows a pinched and open current-voltage loop (i = 0 wherever
// v = 0, and hysteresis), a resistor a line.
#include <cmath>

#include "metrics.h"
#include "sim_support.h"

namespace {

class PresetRun : public testing::TestWithParam<std::string> { };

TEST_P(PresetRun, SimulatesAndShowsItsLoop)
{
    SIM_REQUIRE(plugin, GetParam());
    const memsim::PreparedRun r = memsim::prepare_run(plugin, {});
    memsim::Trajectory tr;
    ASSERT_NO_THROW(tr = memsim::simulate(*r.circuit, r.options));
    for (double value : tr.values) ASSERT_TRUE(std::isfinite(value));
    EXPECT_DOUBLE_EQ(r.options.t_end, tr.at(tr.rows() - 1, 0));
    const memsim::Summary s = memsim::summarize(*r.circuit, tr);
    ASSERT_GT(s.peak_current, 0.0);
    if (r.circuit->differential_unknowns().empty()) {
        if (r.circuit->n_modes() == 0) {
            EXPECT_LT(s.loop_area, 1e-9 * s.peak_current * s.peak_voltage) << "a resistor has no loop";
        }
        return;
    }
    EXPECT_GE(s.v_crossings, 2);
    EXPECT_LE(s.pinch_current, 1e-3 * s.peak_current) << "the loop is not pinched at the origin";
    EXPECT_GT(s.loop_area, 1e-3 * s.peak_current * s.peak_voltage) << "the loop is closed: the state hardly moves";
    bool moves = false;
    for (const memsim::StateRange& range : s.states) moves = moves || range.min < range.max;
    EXPECT_TRUE(moves) << "no state moves";
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetRun, testing::ValuesIn(simtest::preset_deliverables()),
                         [](const testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

} // namespace

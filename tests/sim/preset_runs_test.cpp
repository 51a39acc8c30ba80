// Every default preset simulates without solver failure; a device with a
// state shows a pinched and open current-voltage loop (i = 0 wherever
// v = 0, and hysteresis), a resistor a line.
#include <algorithm>
#include <cmath>

#include "metrics.h"
#include "preset.h"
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

namespace {

// Devices whose state x is their resistance (v = i x, an algebraic row): at
// a thousandth of the presets' tolerances, every point the summary is taken
// from (each step of the solver, points inside steps, events) obeys that law,
// and the summary's peak current is the largest |v / x| among them. The
// current is outside the solver's error test; a solver that let it drift
// from the law gave a peak current of 5.8 A for a device whose current
// cannot exceed 1 V / 100 ohm.
class ResistanceStateLaw : public testing::TestWithParam<std::string> { };

TEST_P(ResistanceStateLaw, EverySummaryPointObeysTheDeviceLaw)
{
    SIM_REQUIRE(plugin, GetParam());
    const memsim::Preset preset = memsim::find_preset(GetParam(), "");
    memsim::RunRequest request;
    request.rtol = preset.rtol.value_or(1e-6) * 1e-3;
    request.atol = preset.atol.value_or(1e-6) * 1e-3;
    const memsim::PreparedRun r = memsim::prepare_run(plugin, request);
    const memsim::Trajectory tr = memsim::simulate(*r.circuit, r.options);
    const size_t iv = static_cast<size_t>(r.circuit->input("v")), ii = static_cast<size_t>(r.circuit->input("i")),
                 ix = static_cast<size_t>(r.circuit->input("x"));
    ASSERT_GT(tr.sample_rows(), 100u);
    double v_peak = 0.0, i_peak = 0.0, worst = 0.0, worst_t = 0.0;
    for (size_t k = 0; k < tr.sample_rows(); ++k) v_peak = std::max(v_peak, std::fabs(tr.sample(k, iv)));
    for (size_t k = 0; k < tr.sample_rows(); ++k) {
        const double v = tr.sample(k, iv), i = tr.sample(k, ii), x = tr.sample(k, ix);
        i_peak = std::max(i_peak, std::fabs(v / x));
        const double e = std::fabs(v - i * x) / v_peak;
        if (e > worst) worst = e, worst_t = tr.sample(k, 0);
    }
    EXPECT_LE(worst, 1e-6) << "at t = " << worst_t;
    EXPECT_NEAR(i_peak, memsim::summarize(*r.circuit, tr).peak_current, 1e-6 * i_peak);
}

INSTANTIATE_TEST_SUITE_P(Devices, ResistanceStateLaw, testing::Values("my_memristor_5", "associative_memory_synapses", "my_memristor_3"),
                         [](const testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

} // namespace

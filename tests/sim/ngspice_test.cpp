// ngspice as an independent peer: the same circuit, written from the device
// equations as behavioural sources, at the same tolerances. The two
// waveforms agree within 1e-4 of the state's full scale (w/D) and 1e-4 of
// the peak current; both are also held against the closed form for p = 1.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "closed_forms.h"
#include "ngspice_peer.h"
#include "sim_support.h"

namespace {

constexpr double kStateTolerance = 1e-4;   // of w/D
constexpr double kCurrentTolerance = 1e-4; // of the peak current

std::string text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

class NgspicePeer : public testing::TestWithParam<const char*> { };

TEST_P(NgspicePeer, WaveformsAgree)
{
    const std::string name = GetParam();
    SIM_REQUIRE(plugin, name);
    if (!peer::ngspice_available()) GTEST_SKIP() << "ngspice is not installed (Debian package ngspice)";
    const memsim::Preset preset = memsim::find_preset(name, "");
    const double d = preset.parameter("D")->value;
    peer::SpiceSettings settings;
    settings.reltol = preset.rtol.value_or(1e-6);
    settings.vntol = preset.atol.value_or(1e-9) / d; // the state node holds w/D
    settings.tstep = 1e-3;
    const std::string dir = simtest::temp_dir() + "/ngspice_" + name;
    std::filesystem::create_directories(dir);
    const peer::Waveforms spice = peer::run_ngspice(name, preset, settings, dir);

    memsim::RunRequest rq;
    memsim::PreparedRun r = memsim::prepare_run(plugin, rq);
    for (double t : spice.t)
        if (t > 0 && (r.options.times.empty() || t > r.options.times.back())) r.options.times.push_back(t);
    const memsim::Trajectory tr = memsim::simulate(*r.circuit, r.options);
    const size_t cw = simtest::column(tr, "w"), ci = simtest::column(tr, "i");

    std::vector<double> ours_s, ours_i, times; // our output rows, the start and event rows aside
    for (size_t k = 0; k < tr.rows(); ++k)
        if (tr.kind[k] == memsim::Trajectory::Output) {
            times.push_back(tr.at(k, 0));
            ours_s.push_back(tr.at(k, cw) / d);
            ours_i.push_back(tr.at(k, ci));
        }
    double peak = 0.0;
    for (double i : spice.i) peak = std::max(peak, std::fabs(i));
    // A referee: the closed form of the window with p = 1.
    const memsim::Waveform& v = r.circuit->setup().drive;
    const closed::LinearDrift base{preset.parameter("R_off")->value, preset.parameter("R_on")->value,
                                   preset.parameter("u_v")->value, d, preset.parameter("w0")->value};
    const bool closed_form = preset.parameter("pp")->value == 1.0;
    auto exact_s = [&](double t) {
        return name == "HPmemristor_Joglekar" ? closed::JoglekarP1{base}.s(closed::sine_flux(v.amp(), v.freq(), t))
                                              : closed::BiolekP1{base, v.amp(), v.freq()}.s(t);
    };
    size_t j = 0, compared = 0;
    double worst_s = 0.0, worst_i = 0.0, ours_err = 0.0, spice_err = 0.0;
    for (size_t k = 0; k < spice.t.size(); ++k) {
        while (j < times.size() && times[j] < spice.t[k]) ++j;
        if (j == times.size() || times[j] != spice.t[k]) continue;
        worst_s = std::max(worst_s, std::fabs(ours_s[j] - spice.s[k]));
        worst_i = std::max(worst_i, std::fabs(ours_i[j] - spice.i[k]) / peak);
        if (closed_form) {
            const double s = exact_s(spice.t[k]);
            ours_err = std::max(ours_err, std::fabs(ours_s[j] - s));
            spice_err = std::max(spice_err, std::fabs(spice.s[k] - s));
        }
        ++compared;
    }
    RecordProperty("state_difference", text(worst_s));
    RecordProperty("current_difference", text(worst_i));
    EXPECT_GT(compared, spice.t.size() - 2);
    EXPECT_LT(worst_s, kStateTolerance);
    EXPECT_LT(worst_i, kCurrentTolerance);
    if (closed_form) {
        RecordProperty("ours_state_error", text(ours_err));
        RecordProperty("ngspice_state_error", text(spice_err));
        EXPECT_LT(ours_err, kStateTolerance);
        EXPECT_LT(spice_err, kStateTolerance);
        EXPECT_GT(spice_err, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, NgspicePeer, testing::Values("HPmemristor_Joglekar", "HPmemristor_Biolek"),
                         [](const testing::TestParamInfo<const char*>& param_info) { return std::string(param_info.param); });

} // namespace

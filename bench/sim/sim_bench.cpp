// Simulator benchmarks. In process: each built deliverable's default preset
// (prepare and simulate). Whole process: memlab simulate against ngspice -b on
// the same circuit (HPmemristor_Joglekar, two periods of a 1 V, 1 Hz sine),
// each run's waveform held against the closed form of the p = 1 window.
// After the benchmarks a table gives the median times, the errors and the
// ratio of the two programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "closed_forms.h"
#include "ngspice_peer.h"
#include "sim_support.h"

namespace {

const char* const kDevice = "HPmemristor_Joglekar";

std::string work_dir()
{
    static const std::string dir = [] {
        const std::string d = (std::filesystem::temp_directory_path() / "sim_bench").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A process to time, and how to read back its waveform (time, w/D).
struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::function<std::vector<std::pair<double, double>>()> waveform;
};

std::vector<std::pair<double, double>> memlab_waveform(const std::string& csv, double d)
{
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string n; std::getline(header, n, ',');) names.push_back(n);
    const size_t cw = std::find(names.begin(), names.end(), "w") - names.begin();
    std::vector<std::pair<double, double>> out;
    while (std::getline(in, line)) {
        std::vector<double> v;
        std::stringstream f(line);
        for (std::string x; std::getline(f, x, ',');) v.push_back(std::stod(x));
        out.emplace_back(v[0], v[cw] / d);
    }
    return out;
}

std::vector<Contender> contenders()
{
    std::vector<Contender> out;
    const memsim::Preset preset = memsim::find_preset(kDevice, "");
    const double d = preset.parameter("D")->value;
    for (double rtol : {1e-6, 1e-7}) {
        char tag[32], atol[32];
        std::snprintf(tag, sizeof tag, "%g", rtol);
        std::snprintf(atol, sizeof atol, "%g", rtol * 1e-9); // w is of the order of nanometres
        const std::string csv = work_dir() + "/memlab_" + tag + ".csv";
        std::vector<std::string> argv = {ML_MEMLAB, "simulate", kDevice, "--out", csv};
        if (rtol != *preset.rtol) argv.insert(argv.end(), {"--rtol", tag, "--atol", atol});
        out.push_back({std::string("memlab rtol ") + tag + ", 400 rows", argv, [csv, d] { return memlab_waveform(csv, d); }});
    }
    if (!peer::ngspice_available()) return out;
    for (double tstep : {5e-3, 1e-3}) {
        peer::SpiceSettings settings;
        settings.reltol = *preset.rtol;
        settings.vntol = *preset.atol / d;
        settings.tstep = tstep;
        char tag[32];
        std::snprintf(tag, sizeof tag, "%g", tstep);
        const std::string base = work_dir() + "/ngspice_" + tag;
        std::ofstream(base + ".cir") << peer::deck(kDevice, preset, settings, base + ".dat");
        out.push_back({std::string("ngspice reltol 1e-06, tstep ") + tag, {"ngspice", "-b", base + ".cir"}, [base] {
                           const peer::Waveforms w = peer::read_data(base + ".dat");
                           std::vector<std::pair<double, double>> points;
                           for (size_t k = 0; k < w.t.size(); ++k) points.emplace_back(w.t[k], w.s[k]);
                           return points;
                       }});
    }
    return out;
}

double state_error(const std::vector<std::pair<double, double>>& waveform)
{
    const memsim::Preset p = memsim::find_preset(kDevice, "");
    const closed::JoglekarP1 exact{{p.parameter("R_off")->value, p.parameter("R_on")->value, p.parameter("u_v")->value,
                                    p.parameter("D")->value, p.parameter("w0")->value}};
    const memsim::Waveform v = memsim::Waveform::parse(p.drive);
    double worst = 0.0;
    for (const auto& [t, s] : waveform) worst = std::max(worst, std::fabs(s - exact.s(closed::sine_flux(v.amp(), v.freq(), t))));
    return worst;
}

void BM_WholeProcess(benchmark::State& state, Contender c)
{
    for (auto _ : state) {
        if (peer::run_process(c.argv) != 0) {
            state.SkipWithError(("failed: " + c.argv[0]).c_str());
            return;
        }
    }
    state.counters["state_error"] = state_error(c.waveform());
}

void BM_Simulate(benchmark::State& state, std::shared_ptr<memhost::Plugin> plugin)
{
    long steps = 0;
    for (auto _ : state) {
        const memsim::PreparedRun r = memsim::prepare_run(plugin, {});
        steps = memsim::simulate(*r.circuit, r.options).stats.steps;
    }
    state.counters["steps"] = static_cast<double>(steps);
}

double median_seconds(const Contender& c, int runs)
{
    std::vector<double> t;
    for (int k = 0; k < runs; ++k) {
        double s = 0.0;
        if (peer::run_process(c.argv, &s) != 0) return NAN;
        t.push_back(s);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The table: median wall time of the whole process and the largest error of
// w/D against the closed form, each memlab setting against each ngspice one.
void compare()
{
    const std::vector<Contender> all = contenders();
    std::vector<double> seconds, errors;
    std::printf("\n%s, two periods of sine:amp=1,freq=1, whole process (median of 41 runs)\n", kDevice);
    std::printf("  %-36s %12s %14s\n", "program and settings", "time [ms]", "max |w/D err|");
    for (const Contender& c : all) {
        seconds.push_back(median_seconds(c, 41));
        errors.push_back(state_error(c.waveform()));
        std::printf("  %-36s %12.2f %14.3g\n", c.label.c_str(), seconds.back() * 1e3, errors.back());
    }
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = 0; b < all.size(); ++b)
            if (all[a].argv[0] == ML_MEMLAB && all[b].argv[0] == "ngspice")
                std::printf("  %-36s vs %-32s %5.1fx faster, error %s\n", all[a].label.c_str(), all[b].label.c_str(),
                            seconds[b] / seconds[a], errors[a] <= errors[b] ? "no larger" : "LARGER");
}

} // namespace

int main(int argc, char** argv)
{
    for (const Contender& c : contenders()) benchmark::RegisterBenchmark(("WholeProcess/" + c.label).c_str(), BM_WholeProcess, c)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (const std::string& name : simtest::preset_deliverables())
        if (auto plugin = simtest::plugin(name))
            benchmark::RegisterBenchmark(("Simulate/" + name).c_str(), BM_Simulate, plugin)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare();
    return 0;
}

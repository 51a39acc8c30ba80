// Simulator benchmarks. In process: each built deliverable's default preset
// (prepare and simulate). Whole process: memlab simulate (at the preset's
// rtol and at others) against ngspice -b on the same circuit
// (HPmemristor_Joglekar) in three runs, two periods of the
// preset's 1 V, 1 Hz sine, two hundred periods of it, and two periods of a
// 3 V sine from w0 = 1 nm (the state within 1.2e-6 of D at its closest),
// each program's waveform held against the exact solution of the p = 1
// window; and the start-up of each program (memlab --help, ngspice on
// a resistor's operating point). After the benchmarks a table gives the median times, the
// errors and the ratios. The two-period runs also time floor_run, which
// starts, loads the plug-in and writes as many rows as memlab, simulating
// nothing: no run of memlab can take less, which bounds the ratio any
// memlab run can reach against each ngspice run there.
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
    std::function<std::vector<std::pair<double, double>>()> waveform; // empty for a start-up run
    bool memlab = false;
    bool floor = false; // floor_run: timed, no waveform
};

std::vector<std::pair<double, double>> memlab_waveform(const std::string& csv, double d)
{
    std::ifstream in(csv);
    std::string line;
    // The header, then rows; comment lines (starting with '#') anywhere.
    while (std::getline(in, line) && !line.empty() && line[0] == '#') {
    }
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string n; std::getline(header, n, ',');) names.push_back(n);
    const size_t cw = std::find(names.begin(), names.end(), "w") - names.begin();
    std::vector<std::pair<double, double>> out;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<double> v;
        std::stringstream f(line);
        for (std::string x; std::getline(f, x, ',');) v.push_back(std::stod(x));
        out.emplace_back(v[0], v[cw] / d);
    }
    return out;
}

// One circuit: the preset with a drive, an end time and a start value.
// memlab runs at the preset's tolerances and at each of `memlab` (--rtol,
// and --atol where one is given), so that each ngspice setting meets the
// fastest memlab run at least as accurate as it.
struct Tolerances {
    double rtol, atol = 0.0; // atol 0: the preset's
};
struct Scenario {
    std::string name;
    double amp, t_end, w0;
    std::vector<Tolerances> memlab;
    std::vector<double> ngspice_steps;
    int runs; // timed runs of each program
};

const std::vector<Scenario>& scenarios()
{
    // The preset's atol (1e-17 m, 1e-9 of D) bounds the error whatever the
    // rtol (7e-8 of D over two periods, 7.5e-6 over 200): the runs at a
    // tenth of it or less reach ngspice's tightest settings.
    static const std::vector<Scenario> all = {
        {"2 periods, 1 V", 1.0, 2.0, 2e-9, {{1e-5}, {3e-6}, {1e-6}, {1e-7}, {3e-8}, {1e-9}, {1e-10}, {1e-9, 1e-18}, {1e-10, 1e-19}}, {5e-3, 1e-3, 2e-4}, 21},
        {"200 periods, 1 V",
         1.0,
         200.0,
         2e-9,
         {{2e-6}, {1e-6}, {5e-7}, {3e-7}, {2e-7}, {1e-7}, {1e-9}, {3e-8, 1e-18}, {1e-8, 1e-18}},
         {5e-3, 1e-3},
         5},
        {"2 periods, 3 V, w0 = 1 nm",
         3.0,
         2.0,
         1e-9,
         {{1e-6}, {1e-7}, {1e-9}, {1e-10}, {1e-9, 1e-18}, {1e-10, 1e-19}, {1e-11, 1e-20}},
         {1e-3, 2e-4, 5e-5},
         11},
    };
    return all;
}

memsim::Preset scenario_preset(const Scenario& sc)
{
    memsim::Preset p = memsim::find_preset(kDevice, "");
    p.drive = "sine:amp=" + std::to_string(sc.amp) + ",freq=1";
    p.t_end = sc.t_end;
    for (memsim::ParameterValue& v : p.parameters)
        if (v.name == "w0") v.value = sc.w0;
    return p;
}

std::vector<Contender> contenders(const Scenario& sc, size_t index)
{
    std::vector<Contender> out;
    const memsim::Preset preset = scenario_preset(sc);
    const double d = preset.parameter("D")->value;
    const std::string tag = std::to_string(index);
    std::vector<Tolerances> tolerances = {{0.0}}; // rtol 0: the preset's
    tolerances.insert(tolerances.end(), sc.memlab.begin(), sc.memlab.end());
    for (size_t k = 0; k < tolerances.size(); ++k) {
        const std::string csv = work_dir() + "/memlab_" + tag + "_" + std::to_string(k) + ".csv";
        char amp[32], t_end[32], w0[32], rtol[32], atol[32];
        std::snprintf(amp, sizeof amp, "%g", sc.amp);
        std::snprintf(t_end, sizeof t_end, "%g", sc.t_end);
        std::snprintf(w0, sizeof w0, "w0=%g", sc.w0);
        std::snprintf(rtol, sizeof rtol, "%g", tolerances[k].rtol);
        std::snprintf(atol, sizeof atol, "%g", tolerances[k].atol);
        std::vector<std::string> argv = {ML_MEMLAB, "simulate", kDevice, "--out", csv, "--drive",
                                         std::string("sine:amp=") + amp + ",freq=1", "--t-end", t_end, "--param", w0};
        char label[64];
        if (tolerances[k].rtol > 0 && tolerances[k].atol > 0) {
            argv.insert(argv.end(), {"--rtol", rtol, "--atol", atol});
            std::snprintf(label, sizeof label, "memlab, --rtol %s --atol %s", rtol, atol);
        } else if (tolerances[k].rtol > 0) {
            argv.insert(argv.end(), {"--rtol", rtol});
            std::snprintf(label, sizeof label, "memlab, --rtol %s", rtol);
        } else {
            std::snprintf(label, sizeof label, "memlab, preset rtol %g", *preset.rtol);
        }
        out.push_back({label, argv, [csv, d] { return memlab_waveform(csv, d); }, true});
    }
    if (index == 0)
        if (const std::vector<mltest::BuiltPlugin> plugins = mltest::variants_of(kDevice); !plugins.empty())
            out.push_back({"floor: load the plug-in, write the rows", {ML_FLOOR_RUN, plugins.front().file, work_dir() + "/floor.csv", "401"}, {}, false, true});
    if (!peer::ngspice_available()) return out;
    for (double tstep : sc.ngspice_steps) {
        peer::SpiceSettings settings;
        settings.reltol = 1e-6;
        settings.vntol = 1e-9;
        settings.tstep = tstep;
        char step[32];
        std::snprintf(step, sizeof step, "%g", tstep);
        const std::string base = work_dir() + "/ngspice_" + tag + "_" + step;
        std::ofstream(base + ".cir") << peer::deck(kDevice, preset, settings, base + ".dat");
        out.push_back({std::string("ngspice reltol 1e-6, tstep ") + step, {"ngspice", "-b", base + ".cir"}, [base] {
                           const peer::Waveforms w = peer::read_data(base + ".dat");
                           std::vector<std::pair<double, double>> points;
                           for (size_t k = 0; k < w.t.size(); ++k) points.emplace_back(w.t[k], w.s[k]);
                           return points;
                       }});
    }
    return out;
}

// Largest |w/D - exact| over a waveform's own time points.
double state_error(const Scenario& sc, const std::vector<std::pair<double, double>>& waveform)
{
    const memsim::Preset p = scenario_preset(sc);
    const closed::JoglekarGap exact{{p.parameter("R_off")->value, p.parameter("R_on")->value, p.parameter("u_v")->value,
                                     p.parameter("D")->value, p.parameter("w0")->value}};
    const closed::Drive drive{closed::Drive::Sine, sc.amp, 1.0};
    double worst = 0.0;
    for (const auto& [t, s] : waveform) worst = std::max(worst, std::fabs(s + std::expm1(exact.u(drive.flux(t)))));
    return worst;
}

std::vector<Contender> startup()
{
    // ngspice refuses a deck without elements: the smallest it runs is a
    // source and a resistor at the operating point.
    const std::string tiny = work_dir() + "/tiny.cir";
    std::ofstream(tiny) << "* tiny deck\nV1 1 0 1\nR1 1 0 1\n.op\n.end\n";
    std::vector<Contender> out = {{"memlab --help", {ML_MEMLAB, "--help"}, {}}};
    if (peer::ngspice_available()) out.push_back({"ngspice -b, a resistor's .op", {"ngspice", "-b", tiny}, {}});
    return out;
}

void BM_WholeProcess(benchmark::State& state, Contender c)
{
    for (auto _ : state) {
        if (peer::run_process(c.argv) != 0) {
            state.SkipWithError(("failed: " + c.argv[0]).c_str());
            return;
        }
    }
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

// Median wall time of each contender over `runs` rounds; each round runs
// every contender once, in turn, so that a change of the machine's load
// falls on all of them alike. NaN for one that failed.
std::vector<double> median_seconds(const std::vector<Contender>& all, int runs)
{
    std::vector<std::vector<double>> t(all.size());
    std::vector<bool> failed(all.size(), false);
    for (int k = 0; k < runs; ++k)
        for (size_t c = 0; c < all.size(); ++c) {
            double s = 0.0;
            if (failed[c] || peer::run_process(all[c].argv, &s) != 0) {
                failed[c] = true;
                continue;
            }
            t[c].push_back(s);
        }
    std::vector<double> out;
    for (size_t c = 0; c < all.size(); ++c) {
        std::sort(t[c].begin(), t[c].end());
        out.push_back(failed[c] || t[c].empty() ? NAN : t[c][t[c].size() / 2]);
    }
    return out;
}

// The table: median wall time of the whole process and the largest error of
// w/D against the exact solution; then each ngspice setting against the
// fastest memlab run at equal or better accuracy.
void compare()
{
    std::printf("\n%s in the test circuit, whole process (median wall time)\n", kDevice);
    std::printf("  %-28s %-40s %10s %14s\n", "run", "program and settings", "time [ms]", "max |w/D err|");
    for (size_t index = 0; index < scenarios().size(); ++index) {
        const Scenario& sc = scenarios()[index];
        const std::vector<Contender> all = contenders(sc, index);
        const std::vector<double> seconds = median_seconds(all, sc.runs);
        std::vector<double> errors;
        for (size_t c = 0; c < all.size(); ++c) {
            if (all[c].floor) {
                errors.push_back(NAN);
                std::printf("  %-28s %-40s %10.2f %14s\n", sc.name.c_str(), all[c].label.c_str(), seconds[c] * 1e3, "-");
                continue;
            }
            errors.push_back(state_error(sc, all[c].waveform()));
            std::printf("  %-28s %-40s %10.2f %14.3g\n", sc.name.c_str(), all[c].label.c_str(), seconds[c] * 1e3, errors.back());
        }
        // Each ngspice run against the fastest memlab run whose error is no
        // larger, and against the floor.
        for (size_t b = 0; b < all.size(); ++b) {
            if (all[b].memlab || all[b].floor) continue;
            for (size_t f = 0; f < all.size(); ++f)
                if (all[f].floor)
                    std::printf("  %-28s %-40s at most %.1fx for any memlab run (the floor)\n", sc.name.c_str(),
                                all[b].label.c_str(), seconds[b] / seconds[f]);
            size_t best = all.size();
            for (size_t a = 0; a < all.size(); ++a)
                if (all[a].memlab && errors[a] <= errors[b] && (best == all.size() || seconds[a] < seconds[best])) best = a;
            if (best == all.size())
                std::printf("  %-28s %-40s no memlab run here is as accurate\n", sc.name.c_str(), all[b].label.c_str());
            else
                std::printf("  %-28s %-40s %5.1fx faster: %s (error %.3g <= %.3g)\n", sc.name.c_str(), all[b].label.c_str(),
                            seconds[b] / seconds[best], all[best].label.c_str(), errors[best], errors[b]);
        }
    }
    const std::vector<Contender> start = startup();
    const std::vector<double> seconds = median_seconds(start, 41);
    for (size_t c = 0; c < start.size(); ++c)
        std::printf("  %-28s %-40s %10.2f\n", "start-up", start[c].label.c_str(), seconds[c] * 1e3);
    if (seconds.size() == 2) std::printf("  %-28s memlab %.1fx faster to start\n", "start-up", seconds[1] / seconds[0]);
}

} // namespace

static int bench(int argc, char** argv)
{
    for (size_t index = 0; index < scenarios().size(); ++index)
        for (const Contender& c : contenders(scenarios()[index], index))
            benchmark::RegisterBenchmark(("WholeProcess/" + scenarios()[index].name + "/" + c.label).c_str(), BM_WholeProcess, c)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    for (const Contender& c : startup())
        benchmark::RegisterBenchmark(("StartUp/" + c.label).c_str(), BM_WholeProcess, c)->UseRealTime()->Unit(benchmark::kMillisecond);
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

int main(int argc, char** argv)
{
    try {
        return bench(argc, argv);
    } catch (const std::exception& e) { // a missing preset or plug-in folder: one line, not an abort
        std::cerr << "sim_bench: " << e.what() << "\n";
        return 1;
    }
}

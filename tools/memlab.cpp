// memlab: lists, describes, checks, evaluates and simulates the plug-ins
// this build made, playing the host's part for one device at a time.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "layout.h"
#include "numbers.h"
#include "run_limits.h"

namespace {

// A whole number in [lo, hi] (scale suffixes allowed: "2k").
long whole(const std::string& text, const std::string& option, long lo, long hi)
{
    const double v = memsim::parse_number(text, option);
    if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        throw std::invalid_argument(option + " " + text + ": give a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi));
    return static_cast<long>(v);
}

// CLI11's messages can run over several lines; memlab's are one.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::pair<std::string, double>> pairs(const std::vector<std::string>& items, const std::string& option)
{
    std::vector<std::pair<std::string, double>> out;
    for (const std::string& s : items) out.push_back(memlab::key_value(s, option));
    return out;
}

// "--control WAVE" drives the device's one control input; "--control NAME=WAVE" a named one.
std::map<std::string, std::string> controls(const std::vector<std::string>& items)
{
    std::map<std::string, std::string> out;
    for (const std::string& s : items) {
        const size_t eq = s.find('=');
        const bool named = eq != std::string::npos && s.substr(0, eq).find(':') == std::string::npos;
        out[named ? s.substr(0, eq) : std::string()] = named ? s.substr(eq + 1) : s;
    }
    return out;
}

// Version and the targets whose variants this build or installation has.
std::string version_text()
{
    std::string text = std::string("memlab ") + ML_VERSION + "\n";
    try {
        std::vector<std::string> variants;
        for (const memlab::Entry& e : memlab::built())
            if (std::find(variants.begin(), variants.end(), e.variant) == variants.end()) variants.push_back(e.variant);
        std::string list;
        for (const std::string& v : variants) list += (list.empty() ? "" : " ") + v;
        text += "targets: " + (list.empty() ? std::string("none") : list) + " (plug-in list " + memhost::plugin_list_path() + ")";
    } catch (const std::exception& e) {
        text += "targets: unknown (" + std::string(e.what()) + ")";
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    memlab::set_current_command(memlab::command_line(argc, argv));
    CLI::App app{"memlab: describe, check, evaluate and simulate memristor plug-ins"};
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text, "Print the version and the targets of the plug-ins found, and exit");
    std::string what, target;
    auto plugin_arg = [&](CLI::App* cmd) {
        cmd->add_option("plugin", what, "Deliverable name (memlab list) or plug-in file")->required();
        cmd->add_option("--target", target, "Variant of a deliverable name: win32, win64 or maci64 (default: the first built)");
    };

    auto* list = app.add_subcommand("list", "The deliverables this build made, with their targets and files");

    auto* desc = app.add_subcommand("describe", "Inputs, parameters, equations, zero-crossings and modes of a plug-in");
    plugin_arg(desc);
    bool json = false;
    desc->add_flag("--json", json, "Print JSON");

    auto* chk = app.add_subcommand("check", "Conformance checks on one plug-in file; exit status 0 when it conforms");
    plugin_arg(chk);
    std::vector<std::string> params;
    chk->add_option("--param", params, "NAME=VALUE fixed instead of a sampled parameter value (repeatable)");
    std::vector<std::string> exceptions;
    chk->add_option("--derivative-exception", exceptions,
                    "EQ,INPUT: a derivative entry that differs from the finite difference on purpose (repeatable)");

    auto* ev = app.add_subcommand("eval", "Every method's output at one point");
    plugin_arg(ev);
    std::vector<std::string> inputs;
    memlab::EvalRequest eval;
    ev->add_option("--preset", eval.preset, "Parameters from this preset: a name in presets/<Name>.json, or FILE.json[:NAME] (default: default)");
    ev->add_flag("--no-preset", eval.no_preset, "Every parameter 0 unless given");
    ev->add_option("--param", params, "Parameter NAME=VALUE over the preset (repeatable); numbers may carry a scale and unit: 10nm, 16k");
    ev->add_option("--input", inputs, "Input NAME=VALUE (repeatable); the others are 0");
    ev->add_option("--modes", eval.modes, "auto (from eqn_mode) or one digit 0/1 per mode flag, e.g. 0110");

    auto* sim = app.add_subcommand("simulate", "Transient run of the device in the test circuit");
    plugin_arg(sim);
    memlab::SimulateRequest simulate;
    memsim::RunRequest& run = simulate.run;
    std::string drive;
    std::vector<std::string> control_items;
    // Numbers are read as text, by the one number reader, after parsing.
    std::string rs, t_end, rtol, atol, points, max_steps;
    sim->add_option("--preset", run.preset, "Preset name in presets/<Name>.json, or FILE.json[:NAME] (default: default)");
    sim->add_flag("--no-preset", run.no_preset, "Start from no preset: every parameter 0 unless given");
    sim->add_option("--param", params, "Parameter NAME=VALUE over the preset (repeatable)");
    auto* o_drive = sim->add_option("--drive", drive, "Source: sine:amp=A,freq=F[,offset,phase,delay] | triangle:... | "
                                                      "square:...[,duty,rise] | dc:value=V | pwl:FILE");
    sim->add_option("--control", control_items, "Control input waveform: WAVE, or NAME=WAVE");
    auto* o_rs = sim->add_option("--series-resistance", rs, "Resistor between the source and p [ohm], e.g. 1k");
    auto* o_tend = sim->add_option("--t-end", t_end, "End time [s], e.g. 2ms");
    auto* o_rtol = sim->add_option("--rtol", rtol, "Relative tolerance");
    auto* o_atol = sim->add_option("--atol", atol, "Absolute tolerance, in the units of each unknown");
    auto* o_points = sim->add_option("--points", points,
                                     "Evenly spaced output rows (1 to " + std::to_string(memsim::kMaxOutputRows) + ")");
    auto* o_max_steps = sim->add_option("--max-steps", max_steps, "Most solver steps between two stops: output rows, kinks, events (default 500000)");
    sim->add_option("--out", simulate.csv, "CSV file (- for standard output): one column per group input and an event marker, "
                                           "a comment line with the command, version and units");
    std::string progress = "auto";
    sim->add_option("--progress", progress, "Progress line on stderr: auto (on a terminal, for runs over a second), always, never")
        ->capture_default_str();
    sim->add_option("--noise", simulate.noise,
                    "Gaussian noise on the current written to --out, its standard deviation this fraction of the peak current");
    sim->add_option("--seed", simulate.seed, "Seed of the noise")->capture_default_str();
    sim->add_option("--plot", simulate.plot,
                    "Plot file, .svg, .png or .pdf (- for SVG on standard output): i-v loop and states against time");

    auto* gal = app.add_subcommand("gallery", "Every built deliverable with its default preset: plots and a table on an HTML page");
    std::string gallery_dir = "gallery";
    gal->add_option("--out", gallery_dir, "Folder of the page")->capture_default_str();

#ifdef ML_WITH_FIT
    auto* fitc = app.add_subcommand("fit", "Fit parameters to a measured current-voltage record (Levenberg-Marquardt)");
    memlab::FitCommand fitcmd;
    std::string compare;
    fitc->add_option("plugin", what, "Deliverable name (memlab list) or plug-in file");
    fitc->add_option("--target", target, "Variant of a deliverable name: win32, win64 or maci64 (default: the first built)");
    fitc->add_option("--compare", compare, "NAME1,NAME2,...: fit each to the same data and rank them by AIC and BIC");
    fitc->add_option("--data", fitcmd.data, "Measured record: a table with time, voltage and current columns")->required();
    fitc->add_option("--columns", fitcmd.columns, "T,V,I: names of the time, voltage and current columns (default: time/t, v/voltage, i/current)");
    fitc->add_option("--free", fitcmd.free, "K[=start][:lo:hi]: a parameter to fit (repeatable; start default: the preset's)");
    fitc->add_option("--fix", fitcmd.fix, "K=V: a parameter held at V (repeatable)");
    fitc->add_option("--weights", fitcmd.weights, "i (default) or log-i");
    fitc->add_option("--series-resistance", fitcmd.series_resistance, "Resistor between the measured voltage and the device [ohm]");
    fitc->add_option("--preset", fitcmd.preset, "Preset giving the parameters not fitted (default: default)");
    fitc->add_flag("--no-preset", fitcmd.no_preset, "Parameters not fitted or fixed are 0");
    fitc->add_option("--rtol", fitcmd.rtol, "Relative tolerance of the simulations (default: the preset's, at most 1e-7)");
    fitc->add_option("--max-iterations", fitcmd.max_iterations, "Levenberg-Marquardt iterations at most")->capture_default_str();
    fitc->add_option("--threads", fitcmd.threads, "Simulations run in parallel for the derivatives (0: one per core)")->capture_default_str();
    fitc->add_option("--out", fitcmd.out, "Result as a preset file (simulate --preset FILE:fit)");
    fitc->add_option("--plot", fitcmd.plot, "Plot (.svg or .png): measured and fitted loops, residual against time");
#endif

    // A closed pipe on an output is an error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e); // --help
        std::cerr << "memlab: " << one_line(e.what()) << " (see memlab --help)\n";
        return 1;
    }
    try {
        if (*list) {
            for (const memlab::Entry& e : memlab::built())
                std::cout << std::left << std::setw(32) << e.name << std::setw(16) << e.variant << e.file << "\n";
        } else if (*desc) {
            memlab::describe(memlab::resolve(what, target), json);
        } else if (*chk) {
            return memlab::check(memlab::resolve(what, target), pairs(params, "--param"), exceptions);
        } else if (*ev) {
            eval.params = pairs(params, "--param");
            eval.inputs = pairs(inputs, "--input");
            memlab::evaluate(memlab::resolve(what, target), eval);
        } else if (*sim) {
            run.params = pairs(params, "--param");
            if (*o_drive) run.drive = drive;
            run.controls = controls(control_items);
            if (*o_rs) run.series_resistance = memsim::parse_number(rs, "--series-resistance");
            if (*o_tend) run.t_end = memsim::parse_number(t_end, "--t-end");
            if (*o_rtol) run.rtol = memsim::check_rtol(memsim::parse_number(rtol, "--rtol"), "--rtol");
            if (*o_atol) run.atol = memsim::check_atol(memsim::parse_number(atol, "--atol"), "--atol");
            if (*o_points) run.points = static_cast<int>(whole(points, "--points", 1, memsim::kMaxOutputRows));
            if (*o_max_steps) simulate.max_steps = whole(max_steps, "--max-steps", 1, memsim::kMaxStepsLimit);
            simulate.progress = memlab::progress_mode(progress);
            memlab::simulate(memlab::resolve(what, target), simulate);
#ifdef ML_WITH_FIT
        } else if (*fitc) {
            if (!what.empty() && !compare.empty()) throw std::invalid_argument("fit: give a deliverable or --compare, not both");
            if (!what.empty()) fitcmd.models.push_back(what);
            std::istringstream names(compare);
            for (std::string name; std::getline(names, name, ',');)
                if (!name.empty()) fitcmd.models.push_back(name);
            fitcmd.target = target;
            return memlab::fit(fitcmd);
#endif
        } else if (*gal) {
            return memlab::gallery(gallery_dir);
        }
    } catch (const std::bad_alloc&) {
        std::cerr << "memlab: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "memlab: " << one_line(e.what()) << "\n";
        return 1;
    }
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "memlab: cannot write to standard output" << (errno ? std::string(": ") + std::strerror(errno) : "") << "\n";
        return 1;
    }
    return 0;
}

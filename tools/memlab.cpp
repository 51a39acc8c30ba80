// memlab: lists, describes, checks, evaluates, simulates and sweeps the plug-ins
// this build made, playing the host's part for one device at a time.
#include <CLI/CLI.hpp>

#include <iomanip>
#include <iostream>

#include "catalog.h"
#include "commands.h"

namespace {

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

// The run settings simulate and sweep share.
struct RunArgs {
    memsim::RunRequest run;
    std::vector<std::string> params, controls;
    std::string drive;
    double rs = 0, t_end = 0, rtol = 0, atol = 0;
    int points = 0;
    CLI::Option *o_drive = nullptr, *o_rs = nullptr, *o_tend = nullptr, *o_rtol = nullptr, *o_atol = nullptr, *o_points = nullptr;

    void add_to(CLI::App* cmd)
    {
        cmd->add_option("--preset", run.preset, "Preset name in presets/<Name>.json, or FILE.json[:NAME] (default: default)");
        cmd->add_flag("--no-preset", run.no_preset, "Start from no preset: every parameter 0 unless given");
        cmd->add_option("--param", params, "Parameter NAME=VALUE over the preset (repeatable)");
        o_drive = cmd->add_option("--drive", drive, "Source: sine:amp=A,freq=F[,offset,phase,delay] | triangle:... | "
                                                    "square:...[,duty,rise] | dc:value=V | pwl:FILE");
        cmd->add_option("--control", controls, "Control input waveform: WAVE, or NAME=WAVE");
        o_rs = cmd->add_option("--series-resistance", rs, "Resistor between the source and p [ohm]");
        o_tend = cmd->add_option("--t-end", t_end, "End time [s]");
        o_rtol = cmd->add_option("--rtol", rtol, "Relative tolerance");
        o_atol = cmd->add_option("--atol", atol, "Absolute tolerance, in the units of each unknown");
        o_points = cmd->add_option("--points", points, "Evenly spaced output rows");
    }

    memsim::RunRequest request() const
    {
        memsim::RunRequest r = run;
        r.params = pairs(params, "--param");
        if (*o_drive) r.drive = drive;
        r.controls = ::controls(controls);
        if (*o_rs) r.series_resistance = rs;
        if (*o_tend) r.t_end = t_end;
        if (*o_rtol) r.rtol = rtol;
        if (*o_atol) r.atol = atol;
        if (*o_points) r.points = points;
        return r;
    }
};

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"memlab: describe, check, evaluate and simulate memristor plug-ins"};
    app.require_subcommand(1);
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
    ev->add_option("--param", params, "Parameter NAME=VALUE (repeatable); the others read as 0");
    ev->add_option("--input", inputs, "Input NAME=VALUE (repeatable); the others are 0");
    ev->add_option("--modes", eval.modes, "auto (from eqn_mode) or one digit 0/1 per mode flag, e.g. 0110");

    auto* sim = app.add_subcommand("simulate", "Transient run of the device in the test circuit");
    plugin_arg(sim);
    memlab::SimulateRequest simulate;
    RunArgs sim_args;
    sim_args.add_to(sim);
    sim->add_option("--out", simulate.csv, "CSV file: one column per group input and an event marker");
    sim->add_option("--plot", simulate.plot, "Plot file (.svg or .png): i-v loop and states against time");

    auto* swp = app.add_subcommand("sweep", "Runs over a grid of values and random samples: one table row per run");
    plugin_arg(swp);
    memlab::SweepRequest sweep;
    RunArgs sweep_args;
    sweep_args.add_to(swp);
    std::vector<std::string> grid, samples;
    swp->add_option("--grid", grid, "NAME=FROM:TO:COUNT[,log]: a parameter, drive.KEY or series_resistance over a grid (repeatable)");
    swp->add_option("--sample", samples, "NAME=normal(MU,SIGMA) | lognormal(MEDIAN,SIGMA) | uniform(A,B) (repeatable)");
    swp->add_option("--runs", sweep.spec.runs, "Runs per grid point")->capture_default_str();
    swp->add_option("--seed", sweep.spec.seed, "Seed of the random samples")->capture_default_str();
    swp->add_option("--jobs", sweep.jobs, "Runs at a time (default: every core)");
    swp->add_option("--out", sweep.csv, "CSV table, one row per run (default: stdout)");
    swp->add_option("--waveforms", sweep.waveforms, "Folder for every run's trajectory, run_<index>.csv");
    swp->add_option("--plot", sweep.plot, "Plot file (.svg or .png) of --figure against the first grid key, or its histogram");
    swp->add_option("--figure", sweep.figure, "Summary figure to plot")->capture_default_str();

    auto* gal = app.add_subcommand("gallery", "Every built deliverable with its default preset: plots and a table on an HTML page");
    std::string gallery_dir = ML_GALLERY_DIR;
    gal->add_option("--out", gallery_dir, "Folder of the page")->capture_default_str();

    CLI11_PARSE(app, argc, argv);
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
            simulate.run = sim_args.request();
            memlab::simulate(memlab::resolve(what, target), simulate);
        } else if (*swp) {
            sweep.spec.base = sweep_args.request();
            for (const std::string& g : grid) sweep.spec.grid.push_back(memsim::GridAxis::parse(g));
            for (const std::string& d : samples) sweep.spec.samples.push_back(memsim::Distribution::parse(d));
            return memlab::sweep(memlab::resolve(what, target), sweep);
        } else if (*gal) {
            return memlab::gallery(gallery_dir);
        }
    } catch (const std::exception& e) {
        std::cerr << "memlab: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// memlab: lists, describes, checks, evaluates, simulates and sweeps the plug-ins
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
#include <optional>
#include <sstream>

#include "catalog.h"
#include "commands.h"
#include "layout.h"
#include "numbers.h"
#include "run_limits.h"

namespace {

// CLI11's messages can run over several lines; memlab's are one.
std::string one_line(std::string text)
{
    // Line breaks are turned into spaces before the end is trimmed, so a final newline goes away
    // with the other trailing blanks: "bad value\nsee help\n" becomes "bad value see help". A CR
    // LF pair inside the text leaves two spaces, and leading blanks stay.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Keeps the items in command-line order, duplicates included. A malformed item makes key_value
// throw with `option` in its message, so callers run this after parsing, inside main's second try
// block, which turns the exception into one line on stderr.
std::vector<std::pair<std::string, double>> pairs(const std::vector<std::string>& items, const std::string& option)
{
    std::vector<std::pair<std::string, double>> out;
    for (const std::string& s : items) out.push_back(memlab::key_value(s, option));
    return out;
}

// "--control WAVE" drives the device's one control input; "--control NAME=WAVE" a named one.
std::map<std::string, std::string> controls(const std::vector<std::string>& items)
{
    // Keyed by input name; the empty name stands for a waveform given without one. A repeated
    // name, or a second unnamed waveform, replaces the earlier entry.
    std::map<std::string, std::string> out;
    for (const std::string& s : items) {
        const size_t eq = s.find('=');
        // A waveform has '=' signs of its own, so the first one ends a name only when no colon
        // comes before it. "sine:amp=1,freq=50" has "sine:amp" before its first '=' and is taken
        // whole as an unnamed waveform; "g=dc:value=1" has "g" there and splits into the name "g"
        // and the waveform "dc:value=1". An item without '=', such as "pwl:FILE", is unnamed too.
        const bool named = eq != std::string::npos && s.substr(0, eq).find(':') == std::string::npos;
        out[named ? s.substr(0, eq) : std::string()] = named ? s.substr(eq + 1) : s;
    }
    return out;
}

// "LO:HI" of two numbers.
std::pair<double, double> range(const std::string& text, const std::string& option)
{
    // Splits at the first colon and returns the two numbers in the order written, without
    // comparing them: "0.2:0.8" gives {0.2, 0.8}. Both halves go through parse_number, so they are
    // read like the other numeric options that arrive as text.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw std::invalid_argument(option + ": \"" + text + "\" is not LO:HI");
    return {memsim::parse_number(text.substr(0, colon), option), memsim::parse_number(text.substr(colon + 1), option)};
}

// The run settings simulate and sweep share. Numbers are read as text, by
// the one number reader, after parsing.
struct RunArgs {
    // The preset options write straight into this record; the remaining settings are filled in by
    // request(), on a copy.
    memsim::RunRequest run;
    std::vector<std::string> params, control_items;
    // Raw option texts, turned into numbers by request() and steps(). An unreadable number is
    // therefore reported while the command runs, not as a parse error of CLI11.
    std::string drive, rs, t_end, rtol, atol, points, max_steps, max_step;
    // Null until add_to() has run. After parsing, an option converts to true when it was on the
    // command line, which tells "not given" from any value that was given. request() and steps()
    // dereference these pointers, so add_to() and the parse must both come first.
    CLI::Option *o_drive = nullptr, *o_rs = nullptr, *o_tend = nullptr, *o_rtol = nullptr, *o_atol = nullptr,
                *o_points = nullptr, *o_max_steps = nullptr, *o_max_step = nullptr;

    // CLI11 keeps references to the members bound here and writes to them during app.parse(), so
    // the object must stay alive and in place until then. That is why main declares its RunArgs
    // outside the blocks that call this.
    void add_to(CLI::App* cmd)
    {
        cmd->add_option("--preset", run.preset, "Preset name in presets/<Name>.json, or FILE.json[:NAME] (default: default)");
        cmd->add_flag("--no-preset", run.no_preset, "Start from no preset: every parameter 0 unless given");
        cmd->add_option("--param", params, "Parameter NAME=VALUE over the preset (repeatable)");
        o_drive = cmd->add_option("--drive", drive, "Source: sine:amp=A,freq=F[,offset,phase,delay] | triangle:... | "
                                                    "square:...[,duty,rise] | dc:value=V | pwl:FILE");
        cmd->add_option("--control", control_items, "Control input waveform: WAVE, or NAME=WAVE");
        o_rs = cmd->add_option("--series-resistance", rs, "Resistor between the source and p [ohm], e.g. 1k");
        o_tend = cmd->add_option("--t-end", t_end, "End time [s], e.g. 2ms");
        o_rtol = cmd->add_option("--rtol", rtol, "Relative tolerance");
        o_atol = cmd->add_option("--atol", atol, "Absolute tolerance, in the units of each unknown");
        // The help text takes its upper limit from the constant that request() passes to
        // parse_whole, so the two cannot drift apart.
        o_points = cmd->add_option("--points", points,
                                   "Evenly spaced output rows (1 to " + std::to_string(memsim::kMaxOutputRows) + ")");
        o_max_steps = cmd->add_option("--max-steps", max_steps, "Most solver steps of a run (default 500000)");
        o_max_step = cmd->add_option("--max-step", max_step, "Largest solver step [s] (default: 1/25 of the drive's time scale)");
    }

    // Overwrites a setting in the copy just when its option was given; otherwise the value
    // RunRequest started with remains. The members are not changed, so a second call gives the
    // same result.
    memsim::RunRequest request() const
    {
        memsim::RunRequest r = run;
        r.params = pairs(params, "--param");
        // Tests whether the option was present, not whether its text is empty.
        if (*o_drive) r.drive = drive;
        r.controls = controls(control_items);
        if (*o_rs) r.series_resistance = memsim::parse_number(rs, "--series-resistance");
        if (*o_tend) r.t_end = memsim::parse_number(t_end, "--t-end");
        // The text is first read as a number and then passed through check_rtol, whose result is
        // what gets stored; the next line does the same for the absolute tolerance.
        if (*o_rtol) r.rtol = memsim::check_rtol(memsim::parse_number(rtol, "--rtol"), "--rtol");
        if (*o_atol) r.atol = memsim::check_atol(memsim::parse_number(atol, "--atol"), "--atol");
        if (*o_points) r.points = static_cast<int>(memsim::parse_whole(points, "--points", 1, memsim::kMaxOutputRows));
        if (*o_max_step) r.max_step = memsim::parse_number(max_step, "--max-step");
        return r;
    }

    // Kept apart from request() because the step limit is no part of RunRequest: SimulateRequest
    // and the sweep plan each hold it in a field of their own. Without the option the result is
    // empty, and the default named in the help is not filled in here.
    std::optional<long> steps() const
    {
        if (!*o_max_steps) return std::nullopt;
        return memsim::parse_whole(max_steps, "--max-steps", 1, memsim::kMaxStepsLimit);
    }
};

// Version and the targets whose variants this build or installation has.
std::string version_text()
{
    // The version line is complete before the plug-in list is read, so an exception from built()
    // costs just the targets: its message takes their place and the version is still printed.
    std::string text = std::string("memlab ") + ML_VERSION + "\n";
    try {
        // A vector searched linearly, not a set, to keep the order in which variants first appear:
        // entries of win64, win32, win64 give "win64 win32".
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

// Works in two stages: the options are declared and parsed into local variables, then the chosen
// command converts those texts and runs. The exit status is 1 for a parse error, an exception from
// a command or failed standard output; check, sweep, fit and gallery can also supply their own.
int main(int argc, char** argv)
{
    memlab::set_current_command(memlab::command_line(argc, argv));
    CLI::App app{"memlab: describe, check, evaluate, simulate and sweep memristor plug-ins"};
    // Exactly one command has to be given. This is also why the commands below can share variables
    // such as `what`, `target` and `params`: a successful parse has filled them for one command.
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text, "Print the version and the targets of the plug-ins found, and exit");
    std::string what, target;
    auto plugin_arg = [&](CLI::App* cmd) {
        cmd->add_option("plugin", what, "Deliverable name (memlab list) or plug-in file")->required();
        cmd->add_option("--target", target, "Variant of a deliverable name: win32, win64 or maci64 (default: the first built)");
    };

    // A new command needs an entry here, a command() call with the same name, a wanted() block if
    // it has options, and a chosen() branch in the dispatch. The entry for fit is under the same
    // ML_WITH_FIT condition as its other three places.
    const struct {
        const char* name;
        const char* about;
    } commands[] = {
        {"list", "The deliverables this build made, with their targets and files"},
        {"describe", "Inputs, parameters, equations, zero-crossings and modes of a plug-in"},
        {"check", "Conformance checks on one plug-in file; exit status 0 when it conforms"},
        {"eval", "Every method's output at one point"},
        {"simulate", "Transient run of the device in the test circuit"},
        {"sweep", "Runs over a grid of values and random samples: one table row per run"},
        {"run", "Transient run of a SPICE-style netlist with plug-in devices"},
        {"crossbar", "Write the deck of a crossbar array of one device"},
        {"gallery", "Every built deliverable with its default preset: plots and a table on an HTML page"},
#ifdef ML_WITH_FIT
        {"fit", "Fit parameters to a measured current-voltage record (Levenberg-Marquardt)"},
#endif
    };
    auto is_command = [&](const char* word) {
        return std::any_of(std::begin(commands), std::end(commands), [&](const auto& c) { return std::strcmp(c.name, word) == 0; });
    };
    // Options are added to the command the command line names alone: the
    // others' are never parsed, and making them all costs a short run a
    // tenth of its time. The first word that is not an option names the
    // command (memlab itself has flags only); a word that names none (an
    // unknown command) gets every command's options, as before. A command
    // line that starts with a command's name makes that command alone (each
    // of the others took a short run about 20 thousand instructions to
    // make); an option before the command, as memlab's own help and
    // version, and an unknown command make them all.
    const char* named = nullptr;
    // Stops at the first argument that does not start with '-'. An empty argument counts as such a
    // word, and since it matches no command it is treated as an unknown one.
    for (int k = 1; k < argc && !named; ++k)
        if (argv[k][0] != '-') named = argv[k];
    const bool known = named && is_command(named);
    // Compares pointers, not text: it asks whether the word found is the very first argument.
    // "simulate X" sets `alone` to "simulate"; with "--strict simulate X" the word is argv[2], so
    // `alone` stays null and all commands are made.
    const char* alone = known && named == argv[1] ? named : nullptr;
    // Returns null for a command that is skipped because another one stands alone, so the pointers
    // below must go through wanted() or chosen() before use.
    auto command = [&](const char* name) -> CLI::App* {
        for (const auto& c : commands)
            if (std::strcmp(c.name, name) == 0 && (!alone || std::strcmp(alone, name) == 0)) return app.add_subcommand(c.name, c.about);
        return nullptr;
    };
    // Made in the table's order, which the help lists.
    auto* list = command("list");
    auto* desc = command("describe");
    auto* chk = command("check");
    auto* ev = command("eval");
    auto* sim = command("simulate");
    auto* swp = command("sweep");
    auto* runc = command("run");
    auto* xbar = command("crossbar");
    auto* gal = command("gallery");
#ifdef ML_WITH_FIT
    auto* fitc = command("fit");
#endif
    // Three cases: with no command word, as in "memlab --help", no command gets options; with a
    // known word, that command alone does; with an unknown word, all of them do. The name
    // comparison is by text, since get_name() returns a std::string.
    auto wanted = [&](const CLI::App* cmd) { return cmd && named && (!known || cmd->get_name() == named); };
    // Meaningful after app.parse() only; the null test covers commands that were never made.
    auto chosen = [](const CLI::App* cmd) { return cmd && cmd->parsed(); };

    // The variables bound to options are declared outside the wanted() blocks because CLI11 writes
    // to them later, in app.parse(), and the dispatch reads them after that.
    bool json = false;
    if (wanted(desc)) {
        plugin_arg(desc);
        desc->add_flag("--json", json, "Print JSON");
    }

    // Shared by check and eval, which both bind their --param to it.
    std::vector<std::string> params;
    std::vector<std::string> exceptions;
    if (wanted(chk)) {
        plugin_arg(chk);
        chk->add_option("--param", params, "NAME=VALUE fixed instead of a sampled parameter value (repeatable)");
        chk->add_option("--derivative-exception", exceptions,
                        "EQ,INPUT: a derivative entry that differs from the finite difference on purpose (repeatable)");
    }

    std::vector<std::string> inputs;
    memlab::EvalRequest eval;
    if (wanted(ev)) {
        plugin_arg(ev);
        ev->add_option("--preset", eval.preset, "Parameters from this preset: a name in presets/<Name>.json, or FILE.json[:NAME] (default: default)");
        ev->add_flag("--no-preset", eval.no_preset, "Every parameter 0 unless given");
        ev->add_option("--param", params, "Parameter NAME=VALUE over the preset (repeatable); numbers may carry a scale and unit: 10nm, 16k");
        ev->add_option("--input", inputs, "Input NAME=VALUE (repeatable); the others are 0");
        ev->add_option("--modes", eval.modes, "auto (from eqn_mode) or one digit 0/1 per mode flag, e.g. 0110");
    }

    memlab::SimulateRequest simulate;
    RunArgs sim_args;
    // Held as text until the dispatch passes it to progress_mode(). The initial value has to be
    // set before the option is added, because capture_default_str() copies it into the help at
    // that moment.
    std::string progress = "auto";
    if (wanted(sim)) {
        plugin_arg(sim);
        sim_args.add_to(sim);
        sim->add_flag("--strict", simulate.strict, "A state leaving its declared range is an error, not a warning");
        sim->add_option("--out", simulate.csv, "CSV file (- for standard output): one column per group input and an event marker, "
                                               "a comment line with the command, version and units");
        sim->add_option("--progress", progress, "Progress line on stderr: auto (on a terminal, for runs over a second), always, never")
            ->capture_default_str();
        sim->add_option("--noise", simulate.noise,
                        "Gaussian noise on the current written to --out, its standard deviation this fraction of the peak current");
        // Bound to an unsigned number, so CLI11 itself rejects a bad seed as a parse error; the
        // seed of sweep is held as text and checked in the dispatch instead.
        sim->add_option("--seed", simulate.seed, "Seed of the noise")->capture_default_str();
        sim->add_option("--plot", simulate.plot,
                        "Plot file, .svg, .png or .pdf (- for SVG on standard output): i-v loop and states against time");
    }

    memlab::SweepRequest sweep;
    RunArgs sweep_args;
    std::vector<std::string> grid, samples;
    // Whole numbers held as text, so that parse_whole can apply its bounds to them in the
    // dispatch. The initial texts are the values used when the options are absent.
    std::string runs = "1", seed = "1", jobs = "0";
    if (wanted(swp)) {
        plugin_arg(swp);
        sweep_args.add_to(swp);
        swp->add_option("--grid", grid, "NAME=FROM:TO:COUNT[,log]: a parameter, drive.KEY or series_resistance over a grid (repeatable)");
        swp->add_option("--sample", samples, "NAME=normal(MU,SIGMA) | lognormal(MEDIAN,SIGMA) | uniform(A,B) (repeatable)");
        swp->add_option("--runs", runs, "Runs per grid point")->capture_default_str();
        swp->add_option("--seed", seed, "Seed of the random samples")->capture_default_str();
        swp->add_option("--jobs", jobs, "Runs at a time (default 0: every core)");
        swp->add_option("--out", sweep.csv, "CSV table, one row per run (default and -: standard output)");
        swp->add_option("--waveforms", sweep.waveforms, "Folder for every run's trajectory, run_<index>.csv");
        swp->add_option("--plot", sweep.plot, "Plot file, .svg, .png or .pdf: --figure against a swept key, or its histogram");
        swp->add_option("--figure", sweep.figure, "Summary figure to plot")->capture_default_str();
        swp->add_option("--against", sweep.against, "Swept key on the plot's x axis (default: the first grid key)");
        swp->add_option("--save", sweep.saves, "Of a deck: vector to tabulate instead of the deck's .save (repeatable)");
    }

    memlab::RunRequest run_rq;
    // The zeros are placeholders: the dispatch copies a value on just when its option was given,
    // and otherwise leaves the optional in the request empty.
    double run_rtol = 0, run_atol = 0;
    CLI::Option *o_run_rtol = nullptr, *o_run_atol = nullptr;
    if (wanted(runc)) {
        runc->add_option("deck", run_rq.deck, "Netlist file")->required();
        runc->add_option("--out", run_rq.csv, "CSV file: time, one column per saved vector, and an event marker");
        runc->add_option("--save", run_rq.saves, "Vector to save instead of the deck's .save: v(node), v(a,b), i(vname), @nname[input]");
        o_run_rtol = runc->add_option("--rtol", run_rtol, "Relative tolerance (over .options reltol)");
        o_run_atol = runc->add_option("--atol", run_atol, "Absolute tolerance of the device states, in their units");
        runc->add_option("--plot", run_rq.plot, "Plot file (.svg, .png or .pdf) of the saved vectors against time");
    }

    memcircuit::CrossbarLayout plan;
    // LO:HI texts that range() splits in the dispatch. The first two start with usable defaults;
    // the state range is converted only if some text was given.
    std::string amp = "1:1", spread = "0.5:0.5", state_range, xbar_out, xbar_data;
    std::vector<std::string> xbar_params;
    bool ngspice = false;
    CLI::Option* o_xbar_rtol = nullptr;
    if (wanted(xbar)) {
        xbar->add_option("rows", plan.rows, "Rows")->required();
        xbar->add_option("cols", plan.cols, "Columns")->required();
        xbar->add_option("--device", plan.device, "Deliverable of the cells")->required();
        xbar->add_option("--param", xbar_params, "Device parameter NAME=VALUE over its default preset (repeatable)");
        xbar->add_option("--r-wire", plan.r_wire, "Wire segment between neighbouring cells [ohm]")->capture_default_str();
        xbar->add_option("--r-sense", plan.r_sense, "Sense resistor of each column [ohm]")->capture_default_str();
        xbar->add_option("--freq", plan.freq, "Frequency of the row sines [Hz]")->capture_default_str();
        xbar->add_option("--periods", plan.periods, "Periods to simulate")->capture_default_str();
        xbar->add_option("--amp", amp, "LO:HI amplitude of the first and the last row [V]")->capture_default_str();
        xbar->add_option("--state-spread", spread, "LO:HI start states as fractions of the state range, row-major")->capture_default_str();
        xbar->add_option("--state-range", state_range, "LO:HI range of the state (default: 0:D for a state w)");
        // The option pointer is kept because the default differs with --ngspice, and the number in
        // plan.rtol alone cannot tell whether the user chose it.
        o_xbar_rtol = xbar->add_option("--rtol", plan.rtol, "Relative tolerance written to the deck (default 1e-8; 1e-7 with --ngspice)");
        xbar->add_option("--max-step", plan.ngspice_max_step, "With --ngspice: TMAX of its .tran [s]")->capture_default_str();
        xbar->add_flag("--ngspice", ngspice, "Write the array for ngspice, each cell as behavioural sources");
        xbar->add_option("--data", xbar_data, "With --ngspice: the file its wrdata writes the sense currents to");
        xbar->add_option("--out", xbar_out, "Deck file (default: stdout)");
    }

    std::string gallery_dir = "gallery";
    if (wanted(gal)) gal->add_option("--out", gallery_dir, "Folder of the page")->capture_default_str();

#ifdef ML_WITH_FIT
    memlab::FitCommand fitcmd;
    std::string compare;
    if (wanted(fitc)) {
        // Declared here instead of through plugin_arg because the name is not required for this
        // command: --compare can supply the models.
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
    }
#endif

    // A closed pipe on an output is an error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    // This block handles parse errors alone, which end with a hint at the help. Errors from
    // running a command are caught by the second block and printed without that hint.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version requests as exceptions too, with exit code 0; app.exit()
        // prints their text and returns that code.
        if (e.get_exit_code() == 0) return app.exit(e); // --help
        // A first word that is no command is the likeliest slip: an option
        // memlab itself does not have, or a misspelt command (named with the
        // commands there are).
        if (argc > 1 && argv[1][0] == '-' && app.get_subcommands().empty()) {
            std::cerr << "memlab: unknown option \"" << one_line(argv[1]) << "\" before the command (see memlab --help)\n";
            return 1;
        }
        // get_subcommands() without an argument lists the commands that were parsed, so an empty
        // result means none was recognised.
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            std::string names;
            // With an empty filter, get_subcommands lists all commands that were made, parsed or
            // not. After an unknown first word `alone` is null, so that is the full table.
            for (const CLI::App* c : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + c->get_name();
            std::cerr << "memlab: unknown command \"" << one_line(argv[1]) << "\" (the commands: " << names << ")\n";
            return 1;
        }
        // Reached for the remaining mistakes, such as no arguments at all, a missing required
        // argument, or an unknown option after a valid command.
        std::cerr << "memlab: " << one_line(e.what()) << " (see memlab --help)\n";
        return 1;
    }
    // At most one branch can match, so their order does not matter. Values kept as text are
    // converted in here, and what their readers throw reaches the handlers below.
    try {
        if (chosen(list)) {
            for (const memlab::Entry& e : memlab::built())
                std::cout << std::left << std::setw(32) << e.name << std::setw(16) << e.variant << e.file << "\n";
        } else if (chosen(desc)) {
            memlab::describe(memlab::resolve(what, target), json);
        } else if (chosen(chk)) {
            return memlab::check(memlab::resolve(what, target), pairs(params, "--param"), exceptions);
        } else if (chosen(ev)) {
            eval.params = pairs(params, "--param");
            eval.inputs = pairs(inputs, "--input");
            memlab::evaluate(memlab::resolve(what, target), eval);
        } else if (chosen(sim)) {
            // The option texts are converted before the plug-in is resolved, so a bad number is
            // reported before any plug-in file is looked for.
            simulate.run = sim_args.request();
            simulate.max_steps = sim_args.steps();
            simulate.progress = memlab::progress_mode(progress);
            memlab::simulate(memlab::resolve(what, target), simulate);
        } else if (chosen(swp)) {
            sweep.plan.base = sweep_args.request();
            sweep.plan.max_steps = sweep_args.steps();
            sweep.plan.runs = memsim::parse_whole(runs, "--runs", 1, memsim::kMaxSweepRuns);
            // The upper bound is 2^53 = 9007199254740992; whole numbers up to there are exactly
            // representable as a double. The shift needs a 64-bit long.
            sweep.plan.seed = static_cast<uint64_t>(memsim::parse_whole(seed, "--seed", 0, 1L << 53));
            sweep.jobs = static_cast<unsigned>(memsim::parse_whole(jobs, "--jobs", 0, 4096));
            for (const std::string& g : grid) sweep.plan.grid.push_back(memsim::GridAxis::parse(g));
            for (const std::string& d : samples) sweep.plan.samples.push_back(memsim::Distribution::parse(d));
            // Decided before resolve(), because a deck is a netlist and not a deliverable or
            // plug-in file. The plan filled in above serves both kinds of sweep, while --target
            // plays no part for a deck.
            if (memlab::is_deck_path(what)) return memlab::sweep_deck_command(what, sweep);
            if (!sweep.saves.empty()) throw std::invalid_argument("--save: only a deck sweep has saved vectors");
            // A nonzero status ends the program at once; zero falls through to the check of
            // standard output at the end of main.
            if (const int status = memlab::sweep(memlab::resolve(what, target), sweep)) return status;
        } else if (chosen(runc)) {
            if (*o_run_rtol) run_rq.rtol = run_rtol;
            if (*o_run_atol) run_rq.atol = run_atol;
            memlab::run_netlist_command(run_rq);
        } else if (chosen(xbar)) {
            plan.params = pairs(xbar_params, "--param");
            // Assigns the two halves of the pair to separate fields: "1:3" sets amp_lo to 1 and
            // amp_hi to 3.
            std::tie(plan.amp_lo, plan.amp_hi) = range(amp, "--amp");
            std::tie(plan.spread_lo, plan.spread_hi) = range(spread, "--state-spread");
            if (!state_range.empty()) plan.state_range = range(state_range, "--state-range");
            // CLI11 has already written plan.rtol. The ngspice tolerance is set just when the user
            // gave one, which leaves the two defaults independent of each other.
            if (*o_xbar_rtol) plan.ngspice_rtol = plan.rtol;
            memlab::crossbar(plan, ngspice, xbar_out, xbar_data);
#ifdef ML_WITH_FIT
        } else if (chosen(fitc)) {
            if (!what.empty() && !compare.empty()) throw std::invalid_argument("fit: give a deliverable or --compare, not both");
            if (!what.empty()) fitcmd.models.push_back(what);
            std::istringstream names(compare);
            // Splits at commas and skips empty pieces, so "a,,b," adds a and b. Without --compare
            // the stream is empty and the loop does not run, leaving the single deliverable added
            // above.
            for (std::string name; std::getline(names, name, ',');)
                if (!name.empty()) fitcmd.models.push_back(name);
            fitcmd.target = target;
            // Passes on the status of the fit, including the 2 that marks a fit which did not
            // converge.
            return memlab::fit(fitcmd);
#endif
        } else if (chosen(gal)) {
            return memlab::gallery(gallery_dir);
        }
    } catch (const std::bad_alloc&) {
        // Must come before the std::exception handler, which would otherwise catch this type as
        // well. The message is a literal because one_line() builds a string and could need memory
        // again.
        std::cerr << "memlab: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "memlab: " << one_line(e.what()) << "\n";
        return 1;
    }
    // Output may still sit in buffers here, so a full disk or a closed pipe can first show up now.
    // The C++ stream is flushed before the C one, since std::cout by default passes its output on
    // to stdout. With SIGPIPE ignored, a closed pipe arrives as a write error and becomes exit
    // status 1.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The system's reason is added only when errno is nonzero; a stream can be in a failed
        // state without one.
        std::cerr << "memlab: cannot write to standard output" << (errno ? std::string(": ") + std::strerror(errno) : "") << "\n";
        return 1;
    }
    return 0;
}

// memlab's commands, one file each. Every command writes its result to
// stdout and throws std::exception with one clear message on failure.
#ifndef ML_TOOLS_COMMANDS_H
#define ML_TOOLS_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crossbar.h"
#include "output_file.h"
#include "run.h"
#include "run_record.h"
#include "sweep.h"

namespace memlab {

void describe(const std::string& file, bool json);
// Returns the exit status: 0 when the plug-in conforms, 1 otherwise.
// `exceptions` are "EQ,INPUT": a derivative entry that differs from the
// finite difference on purpose.
int check(const std::string& file, const std::vector<std::pair<std::string, double>>& params,
          const std::vector<std::string>& exceptions);

struct EvalRequest {
    std::string preset;                                         // as for simulate: a name, or FILE.json[:NAME]; "" for the default preset
    bool no_preset = false;                                     // every parameter 0 unless given
    std::vector<std::pair<std::string, double>> params, inputs; // over the preset's values
    std::string modes = "auto";                                 // "auto" or one 0/1 digit per mode flag
};
void evaluate(const std::string& file, const EvalRequest& request);

struct SimulateRequest {
    memsim::RunRequest run;
    std::string csv, plot; // "" for none, "-" for standard output
    std::optional<long> max_steps;
    bool strict = false; // a state leaving its range is an error
    ProgressMode progress = ProgressMode::Auto;
    // Gaussian noise added to the current written, with a standard
    // deviation of `noise` times the peak current (synthetic measurements).
    double noise = 0.0;
    unsigned seed = 1;
};
void simulate(const std::string& file, const SimulateRequest& request);
// Every file a run reads: an output must be none of them.
std::vector<NamedInput> inputs_of(const std::string& plugin_file, const memsim::PreparedRun& run);

struct SweepRequest {
    memsim::SweepPlan plan;
    unsigned jobs = 0; // 0: every core
    std::string csv, waveforms, plot;
    std::string figure = "peak_current";
    std::string against;            // swept key on the plot's x axis ("": the first grid key)
    std::vector<std::string> saves; // of a deck sweep, instead of the deck's .save vectors
};
// Returns the exit status: 0 when the sweep finished (failed runs are rows).
int sweep(const std::string& file, const SweepRequest& request);
// A netlist deck rather than a plug-in: by its extension (.cir, .sp, .net),
// or a file named by a path, not .so, that is no shared object.
bool is_deck_path(const std::string& path);
// A sweep of the deck's .param values: one row per run, each saved vector's peak |value|.
int sweep_deck_command(const std::string& deck, const SweepRequest& request);

struct RunRequest {
    std::string deck, csv, plot;
    std::vector<std::string> saves;
    std::optional<double> rtol, atol;
};
void run_netlist_command(const RunRequest& request);

// Writes the deck to `out` (stdout when empty); `data` is the ngspice deck's wrdata file.
void crossbar(const memcircuit::CrossbarLayout& plan, bool ngspice, const std::string& out, const std::string& data);

struct FitCommand {
    std::vector<std::string> models; // one deliverable, or several to compare
    std::string target, data, columns;
    std::vector<std::string> free, fix; // "K[=start][:lo:hi]", "K=V"
    std::string weights = "i";          // i or log-i
    std::string series_resistance, rtol;
    std::string preset;
    bool no_preset = false;
    std::string out, plot;
    int max_iterations = 100, threads = 0;
};
// Returns the exit status: 0 when every fit converged, 2 when one did not
// (its last estimate is still reported and written).
int fit(const FitCommand& command);

// Returns the exit status: 0 when every deliverable simulated.
int gallery(const std::string& dir);

// "K=V" with a finite number V (scale suffixes as in memsim::parse_number);
// throws std::invalid_argument naming `option`.
std::pair<std::string, double> key_value(const std::string& text, const std::string& option);
// Shortest text that reads back as the same double.
std::string exact(double v);

} // namespace memlab

#endif

// One simulation request: a plug-in, a preset and the user's overrides,
// turned into a test circuit and solver options.
#ifndef ML_SIM_RUN_H
#define ML_SIM_RUN_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "circuit.h"
#include "preset.h"
#include "simulator.h"

namespace memsim {

struct RunRequest {
    std::string preset; // name or file (see find_preset); "" for the default preset
    bool no_preset = false;
    std::vector<std::pair<std::string, double>> params; // overrides, applied in order
    std::optional<std::string> drive;
    std::map<std::string, std::string> controls; // waveform by control input name
    std::optional<double> series_resistance, t_end, rtol, atol;
    std::optional<int> points;
    std::optional<double> max_step;
};

struct PreparedRun {
    std::string deliverable;
    std::optional<Preset> preset;
    std::unique_ptr<TestCircuit> circuit;
    SolverOptions options;
    std::map<std::string, std::string> units; // variable units (preset's, plus the circuit's own)
};

// The file of a plug-in named by the user: a path (contains '/' or ends in
// ".so") is taken as it is; a deliverable name gives the first variant of
// this build, or the one of `target` (win32, win64, maci64). Throws
// std::runtime_error for an unknown name, and for a path that names
// something other than a regular file.
std::string resolve_plugin(const std::string& what, const std::string& target = "");

// Units of the test circuit's own variables: time, p.v, n.v, v, i.
const std::map<std::string, std::string>& circuit_units();

// The parameter values of a plug-in's preset (`which` as for find_preset;
// none with no_preset) and a line naming where they come from.
struct PresetParameters {
    memhost::ParamMap values;
    std::string from;
};
PresetParameters preset_parameters(const std::string& plugin_file, const std::string& which, bool no_preset);

// A plug-in file loaded once per process and shared while the file stays
// as it was (the same device, inode, size, modification and change times);
// a changed file is loaded again. Thread-safe; errors as Plugin::load.
std::shared_ptr<const memhost::Plugin> load_plugin_cached(const std::string& file);

// Makes the C library's allocator keep memory freed by one run for the
// next instead of handing it back to the kernel after every run: giving
// pages back from a thread's arena makes the kernel stop every core that
// runs one of the process's threads to flush its address cache, and the
// next run faults the pages in again. Process-wide and idempotent; a no-op
// on other C libraries.
void keep_freed_memory();

// Deliverable name of a plug-in file: its file name without ".so".
std::string deliverable_of(const std::string& file);

// Throws PresetError, WaveformError or SimError with one clear message.
PreparedRun prepare_run(std::shared_ptr<const memhost::Plugin> plugin, const RunRequest& request);

} // namespace memsim

#endif
